// Seeds of the randomised kernel tests: random unless VURO_TEST_SEED is
// set, and always printed so that a failure can be repeated.
#ifndef VURO_HELPER_SEED_H
#define VURO_HELPER_SEED_H

unsigned test_seed(const char* what);

#endif

/*
 * Reads the variable as decimal, so text that is no number gives seed 0.
 */
#include "helper_seed.h"

#include <cstdio>
#include <cstdlib>
#include <random>

unsigned test_seed(const char* what) {
  const char* env = std::getenv("VURO_TEST_SEED");
  unsigned seed = env ? (unsigned)std::strtoul(env, nullptr, 10) : std::random_device{}();
  std::printf("%s: seed %u (set VURO_TEST_SEED to repeat)\n", what, seed);
  return seed;
}

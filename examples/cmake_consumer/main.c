/*
 * Prints the library version and fails if it differs from the header's.
 */
#include <stdio.h>
#include <string.h>

#include <vuro/vuro.h>

int main(void) {
  printf("vuro %s\n", vuro_version());
  return strcmp(vuro_version(), VURO_VERSION_STRING) != 0;
}

/* version_check EXPECTED
 *
 * Compares the version the library reports with EXPECTED ("major.minor.patch",
 * the version the build or the installed package states): zorvik_get_version
 * must give those three numbers and zorvik_get_version_str must begin with
 * them. Prints the reported version; exit status 0 when they agree, 1 when
 * they do not, 2 for a wrong command line. */
#include <stdio.h>
#include <string.h>

#include "zorvik.h"

int main(int argc, char** argv) {
  zorvik_version_info info;
  char numbers[64];
  const char* text;
  if (argc != 2) {
    fprintf(stderr, "usage: version_check MAJOR.MINOR.PATCH\n");
    return 2;
  }
  memset(&info, 0, sizeof info);
  zorvik_get_version(&info);
  snprintf(numbers, sizeof numbers, "%u.%u.%u", (unsigned)info.major, (unsigned)info.minor, (unsigned)info.patch);
  text = zorvik_get_version_str();
  printf("library reports %s (%s)\n", numbers, text);
  if (strcmp(numbers, argv[1]) != 0) {
    fprintf(stderr, "version_check: the library reports %s, expected %s\n", numbers, argv[1]);
    return 1;
  }
  if (strncmp(text, numbers, strlen(numbers)) != 0 || text[strlen(numbers)] != '.') {
    fprintf(stderr, "version_check: the version text \"%s\" does not begin with %s.\n", text, numbers);
    return 1;
  }
  return 0;
}

/* The yardstick of the start-up benchmark: a C program that prints its version and exits. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts("1.5.0");
    return 0;
  }
  return 2;
}

// Writes the demo database: a few small tables with UTF-8 names, empty values, quotes and
// commas, and a picture in a container field.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.fmp12>\n", argv[0]);
    return 1;
  }
  return 0;
}

// The program entry: everything happens in the export front end.
#include "app/cli.h"

int main(int argc, char** argv) {
  return kelpsift::run_program(argc, argv);
}

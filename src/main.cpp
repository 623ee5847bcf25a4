// The program entry: the process's interrupt registry, then everything happens in the export
// front end.
#include "app/cli.h"
#include "output/interrupts.h"

int main(int argc, char** argv) {
  kelpsift::InterruptRegistry interrupts;
  return kelpsift::run_program(argc, argv, interrupts);
}

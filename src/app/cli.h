// Command line and run sequence of the program.
#pragma once

namespace kelpsift {

class InterruptRegistry;

// Parses the command line, runs the phases of a run in order and returns the exit status. Each
// run enters its temporaries and its log in interrupts.
int run_program(int argc, char** argv, InterruptRegistry& interrupts);

// Writes the usage text to standard error with program_name in place of its "%s".
void print_usage(const char* program_name);

}  // namespace kelpsift

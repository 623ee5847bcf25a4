// Command line and run sequence of the program.
#pragma once

namespace kelpsift {

// Parses the command line, runs the phases of a run in order and returns the exit status.
int run_program(int argc, char** argv);

// Writes the usage text to standard error with program_name in place of its "%s".
void print_usage(const char* program_name);

}  // namespace kelpsift

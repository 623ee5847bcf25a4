#include "export/cli.h"

namespace kelpsift {

int run_program(int, char**) { return 0; }
void print_usage(const char*) {}

}  // namespace kelpsift

// File: command_line.h
//
// The program's two informational options. The service itself takes no
// arguments: with none it serves; `--version` and `--help` print to
// standard output and end the program; anything else is a usage error.
#pragma once

#include <optional>

namespace bandstand {

// Handles argv. Returns the exit status when the program must end now (after
// printing the version, the help or a usage error), nothing when it must
// serve.
std::optional<int> handleArguments(int argc, char** argv);

}  // namespace bandstand

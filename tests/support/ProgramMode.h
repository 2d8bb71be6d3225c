// A test program can also serve as a second process of its own tests: a mode registered under a
// flag runs instead of the tests when the program is started with that flag, and its result is
// the program's exit code.
#pragma once

#include <string>
#include <vector>

namespace kqtest {

using ProgramMode = int (*)(const std::vector<std::string>& argumentsAfterFlag);

// Registers `mode` under `flag` ("--call-party"); returns true so it can initialise a static.
bool registerProgramMode(const char* flag, ProgramMode mode);

// Runs the mode named by the first registered flag found in argv; nullptr when none is.
const int* runProgramMode(int argc, char** argv);

}  // namespace kqtest

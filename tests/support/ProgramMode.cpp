/*
 * Keeps a table of flags and functions and runs the one whose flag comes first in argv.
 */
#include "support/ProgramMode.h"

#include <cstring>
#include <map>

namespace kqtest {
namespace {

std::map<std::string, ProgramMode>& modes() {
    // Built on first use, so static initialisers in other files can register in whatever order
    // they run.
    static std::map<std::string, ProgramMode> table;
    return table;
}

}  // namespace

bool registerProgramMode(const char* flag, ProgramMode mode) {
    modes()[flag] = mode;
    return true;
}

const int* runProgramMode(int argc, char** argv) {
    static int result = 0;
    for (int i = 1; i < argc; ++i) {
        auto found = modes().find(argv[i]);
        if (found == modes().end()) continue;
        result = found->second(std::vector<std::string>(argv + i + 1, argv + argc));
        return &result;
    }
    return nullptr;
}

}  // namespace kqtest

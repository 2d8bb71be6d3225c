/*
 * Points the process-wide home root at a new folder for the object's lifetime, so overlapping
 * instances must be destroyed in reverse order of creation.
 */
#include "support/TempHome.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"

namespace kqtest {

ScopedTempHome::ScopedTempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessavo-home-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so pattern then holds the real folder name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary home in " + pattern);
    path_ = pattern;
    previousRoot_ = platform::Home::root();
    platform::Home::setRoot(path_);
    platform::UserDefaults::resetStandardUserDefaults();
}

ScopedTempHome::~ScopedTempHome() {
    platform::UserDefaults::resetStandardUserDefaults();
    platform::Home::setRoot(previousRoot_);
    // With an error code, a failed removal is ignored instead of thrown from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kqtest

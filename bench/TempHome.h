#pragma once
// A fresh temporary folder as the platform's home for a benchmark program's life: the home
// root and the user defaults point into it, and it is removed at the end.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"

namespace bench {

class TempHome {
public:
    TempHome() : path_((std::filesystem::temp_directory_path() / "tessavo-bench-XXXXXX").string()) {
        made_ = ::mkdtemp(path_.data()) != nullptr;
        if (!made_) return;
        platform::Home::setRoot(path_);
        platform::UserDefaults::resetStandardUserDefaults();
    }
    ~TempHome() {
        if (!made_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

}  // namespace bench

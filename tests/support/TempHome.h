#pragma once
// A fresh home folder for one test: every test that touches files runs in its own.
#include <gtest/gtest.h>

#include <string>

namespace kqtest {

// Creates a new temporary folder, makes it the app's home root and starts the user defaults
// afresh; on destruction puts the previous root back, drops the defaults again and removes
// the folder with everything in it.
class ScopedTempHome {
public:
    ScopedTempHome();
    ~ScopedTempHome();
    ScopedTempHome(const ScopedTempHome&) = delete;
    ScopedTempHome& operator=(const ScopedTempHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previousRoot_;
};

// Fixture base: each test gets its own ScopedTempHome.
class TempHomeTest : public ::testing::Test {
protected:
    const std::string& homePath() const { return home_.path(); }

private:
    ScopedTempHome home_;
};

}  // namespace kqtest

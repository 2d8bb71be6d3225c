#pragma once
// Version texts as the app server and the bundle write them ("1.2.0"). Any thread.
#include <string>

// Whether `remote` is a newer version than `local`: dotted decimal components compared in
// turn (missing ones count as 0), so 1.10 is newer than 1.9.1. False when either is empty or
// has a component that is not a plain number.
bool isNewerVersion(const std::string& remote, const std::string& local);

#pragma once
// A system alert with no title, the message, no delegate and the single button "OK".
// Main thread.
#include <string>

void showPlainAlert(const std::string& message);

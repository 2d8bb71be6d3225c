#pragma once
// The text the contact search matches a buddy by: the profile cache's nickname, else the user
// name. Main thread.
#include <string>

class KQBuddy;

std::string showName(const KQBuddy& buddy);

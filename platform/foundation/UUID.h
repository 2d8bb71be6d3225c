#pragma once
// Random identifiers in the phone's text form.
#include <string>

namespace platform {

// A new random (version 4) UUID, upper-case with dashes:
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUUIDString();

}  // namespace platform

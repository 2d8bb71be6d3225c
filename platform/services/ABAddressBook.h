#pragma once
// The phone's address book stand-in: the persons of the vCard file "AddressBook.vcf" in the
// app's home (vCard 3.0 and 4.0; tests and scripts/run fill it), and the answer to the access
// request, which a test sets (granted when nobody set one). Any thread.
#include <optional>
#include <string>
#include <vector>

#include "platform/services/VCardReader.h"

namespace platform::services {

class ABAddressBook {
public:
    static constexpr const char* kFileName = "AddressBook.vcf";

    // <home>/AddressBook.vcf.
    static std::string filePath();
    // What requestAccess() answers from now on (nullopt: granted).
    static void setAccessAnswer(std::optional<bool> granted);
    static bool requestAccess();
    // The persons of the file, in its order; empty when it is missing.
    static std::vector<ABPerson> copyArrayOfAllPeople();
};

}  // namespace platform::services

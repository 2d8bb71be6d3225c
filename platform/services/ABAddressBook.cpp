/*
 * Answers the access request from one process-wide atomic and reads the persons afresh from the
 * vCard file on every call, so an edited file shows at the next call.
 */
#include "platform/services/ABAddressBook.h"

#include <atomic>
#include <fstream>
#include <iterator>

#include "platform/foundation/Home.h"

namespace platform::services {

namespace {

std::atomic<int> accessAnswer{-1};  // -1 not set, 0 refused, 1 granted

}  // namespace

std::string ABAddressBook::filePath() { return platform::Home::root() + "/" + kFileName; }

void ABAddressBook::setAccessAnswer(std::optional<bool> granted) { accessAnswer = granted ? (*granted ? 1 : 0) : -1; }

bool ABAddressBook::requestAccess() { return accessAnswer.load() != 0; }

std::vector<ABPerson> ABAddressBook::copyArrayOfAllPeople() {
    std::ifstream in(filePath(), std::ios::binary);
    if (!in) return {};
    std::string text;
    char chunk[1 << 16];
    // The size is checked before each read, so the text can pass kMaxVCardInput by less than one
    // chunk.
    while (text.size() < kMaxVCardInput && in.read(chunk, sizeof chunk).gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    return parseVCards(text);
}

}  // namespace platform::services

#pragma once
// The phone-contacts import: the address book becomes "Contacts.data" (27 letters "A" to "Z",
// "#" of {name, phoneNumber}), "SearchSource.data" (every record with firstElement and numName,
// stably sorted by the first UTF-16 unit of firstElement) and "Invitation.data" (the letters'
// records whose numbers the app server reports not registered). Then completed is set and
// "LoadContactsCompleted" posted (object: the caller's, no user info), from the import's
// queue.
//
// The address book is read and the first two archives written on the global queue; the
// registration check then asks phone_vos/is_register one non-empty letter at a time (the
// next only once the answer to the last has come), skipping letters while there is no
// network; a letter without a usable answer invites nobody. Each archive is written once, by
// atomic replace.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/services/ABAddressBook.h"

class AppSession;

struct QQContactsImportOptions {
    // Rewrite Contacts.data after every person, as the phone's import did (benchmark only).
    bool rewritePerPerson = false;
};

class QQContactsImport {
public:
    static constexpr const char* kCompletedNotification = "LoadContactsCompleted";
    static constexpr const char* kSectionLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ#";
    // A person with more numbers is left out.
    static constexpr std::size_t kMaxNumbers = 19;

    // The display name: "<last> <first>", the one present, or "无姓名".
    static std::string displayName(const platform::services::ABPerson& person);
    // The section letter of a firstElement: itself when "A" to "Z", else "#".
    static std::string sectionLetter(const std::string& firstElement);

    struct Archives {
        platform::Value contacts;      // 27 letters → arrays of coded records
        platform::Value searchSource;  // array of coded records
    };
    // `afterPerson` (benchmark) sees the section dictionary once per person.
    static Archives build(const std::vector<platform::services::ABPerson>& people,
                          const std::function<void(const platform::Value&)>& afterPerson = {});

    // Main thread, after access was granted: runs the import. `object` goes with the
    // notification (held weakly).
    static void start(std::shared_ptr<AppSession> session, std::weak_ptr<void> object, QQContactsImportOptions options = {});
};

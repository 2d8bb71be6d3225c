/*
 * Reads the address book on the global queue, writes the section and search archives there, then
 * hops to main to ask the server about one letter at a time. When no letter is left, a last hop to
 * the global queue writes the invitation archive, sets completed and posts the notification. One
 * shared Run carries the data between these stages; since each stage is queued after the one
 * before has filled its fields, it has no lock. The closures and the pending request hold the Run,
 * so it lives until the last stage ends.
 */
#include "phone/QQContactsImport.h"

#include <algorithm>
#include <cstring>

#include "api/AppClients.h"
#include "api/CallBackClient.h"
#include "base/AppSettings.h"
#include "base/ChechNetStatus.h"
#include "base/KeyedArchive.h"
#include "base/NSString+AdditionToPinyin.h"
#include "phone/QQContactModel.h"
#include "phone/QQFirstSectionHelper.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UTF16.h"
#include "session/AppSession.h"

using platform::Value;
using platform::services::ABPerson;

namespace {

// A section without contacts still gets its own empty array, so later code finds an array under
// each letter.
Value emptyLetters() {
    Value letters = Value::object();
    for (const char* c = QQContactsImport::kSectionLetters; *c; ++c) letters[std::string(1, *c)] = Value::array();
    return letters;
}

// The first UTF-16 unit, 0 for an empty text (before every letter).
char16_t firstUnit(const Value& coded) {
    const auto u16 = platform::utf8ToUTF16(coded.value("firstElement", ""));
    return u16.empty() ? 0 : u16.front();
}

struct Run : std::enable_shared_from_this<Run> {
    std::shared_ptr<AppSession> session;
    // Weak, so an import does not keep its caller alive; if the caller is gone by the end, the
    // notification is posted with a null object.
    std::weak_ptr<void> object;
    std::string storeId;
    Value contacts;
    Value invitation = emptyLetters();
    std::vector<std::string> letters;
    std::size_t next = 0;

    // Main queue: the next non-empty letter with the network up, or the end.
    void checkNextLetter() {
        // The index moves on before the letter is handled, so the callback can call this method
        // again and carry on with the following letter. If A and B are empty and C is not, one
        // call leaves next at 3, sends C's request and returns.
        while (next < letters.size()) {
            const std::string letter = letters[next++];
            const Value& records = contacts[letter];
            invitation[letter] = Value::array();
            if (records.empty()) continue;
            std::vector<std::string> numbers;
            // One number per record in the same order, since the answer is matched back by index.
            // A person with two numbers has two records here and so two answers.
            for (const auto& r : records) numbers.push_back(QQFilterPhoneNumber(r.value("phoneNumber", "")));
            if (ChechNetStatus::checkDreviceNetStatus() == 0) continue;
            auto self = shared_from_this();
            session->clients().callBack->isRegister(
                storeId, numbers, [self, letter](const api::Result<std::vector<bool>>& r) {
                    if (r.ok()) {
                        const Value& records = self->contacts[letter];
                        // Both sizes bound the loop, so a short answer is harmless: with three
                        // records and the answer {true, false}, the second is invited and the
                        // third is left out.
                        for (std::size_t i = 0; i < r.value.size() && i < records.size(); ++i)
                            if (!r.value[i]) self->invitation[letter].push_back(records[i]);
                    }
                    // Called after a failed answer too, or one bad reply would stop the import
                    // before completed is set.
                    self->checkNextLetter();
                });
            return;
        }
        auto self = shared_from_this();
        // The archive is written off the main queue to keep the interface responsive.
        platform::DispatchQueue::global()->async([self] { self->finish(); });
    }

    void finish() {
        auto& helper = QQFirstSectionHelper::sharedHelper();
        // The order matters: the file is in place before completed is set or observers hear of it.
        keyedarchive::archiveRootObject(invitation, helper.invitationPath());
        helper.setCompleted(true);
        platform::NotificationCenter::defaultCenter().post(QQContactsImport::kCompletedNotification, object.lock());
    }
};

}  // namespace

std::string QQContactsImport::displayName(const ABPerson& person) {
    if (person.lastName && person.firstName) return *person.lastName + " " + *person.firstName;
    if (person.lastName) return *person.lastName;
    if (person.firstName) return *person.firstName;
    return "无姓名";
}

// The size test sends lower-case, longer and empty texts to "#": "B" stays "B", while "b", "BC"
// and "" do not.
std::string QQContactsImport::sectionLetter(const std::string& firstElement) {
    if (firstElement.size() == 1 && firstElement[0] >= 'A' && firstElement[0] <= 'Z') return firstElement;
    return "#";
}

QQContactsImport::Archives QQContactsImport::build(const std::vector<ABPerson>& people,
                                                   const std::function<void(const Value&)>& afterPerson) {
    Archives out{emptyLetters(), Value::array()};
    for (const auto& person : people) {
        if (afterPerson) afterPerson(out.contacts);  // before this person: one write per person all the same
        const std::size_t count = person.phoneNumbers.size();
        // Zero numbers or more than the limit drop the whole person: 19 are kept, 20 are not.
        if (count == 0 || count > kMaxNumbers) continue;
        const std::string name = displayName(person);
        const std::string first = name.empty() ? "" : getFirstElement(name);
        const std::string digits = QQKeypadDigits(name);
        Value& section = out.contacts[sectionLetter(first)];
        for (const auto& number : person.phoneNumbers) {
            QQContactModel record;
            record.name = name;
            record.phoneNumber = number;
            // Encoded before firstElement and numName are set, so the section archive goes without
            // those two search fields.
            section.push_back(record.encode());
            record.firstElement = first;
            record.numName = digits;
            out.searchSource.push_back(record.encode());
        }
    }
    auto& list = out.searchSource.get_ref<Value::array_t&>();
    // Stability keeps address-book order among equal first units, and with it the numbers of one
    // person next to each other.
    std::stable_sort(list.begin(), list.end(), [](const Value& a, const Value& b) { return firstUnit(a) < firstUnit(b); });
    return out;
}

void QQContactsImport::start(std::shared_ptr<AppSession> session, std::weak_ptr<void> object, QQContactsImportOptions options) {
    auto run = std::make_shared<Run>();
    run->session = std::move(session);
    run->object = std::move(object);
    run->storeId = AppSettings::current()->storeId();
    for (const char* c = kSectionLetters; *c; ++c) run->letters.emplace_back(1, *c);
    platform::DispatchQueue::global()->async([run, options] {
        const auto people = platform::services::ABAddressBook::copyArrayOfAllPeople();
        auto& helper = QQFirstSectionHelper::sharedHelper();
        std::function<void(const Value&)> afterPerson;
        if (options.rewritePerPerson)
            afterPerson = [&helper](const Value& contacts) { keyedarchive::archiveRootObject(contacts, helper.contactsPath()); };
        auto archives = build(people, afterPerson);
        keyedarchive::archiveRootObject(archives.contacts, helper.contactsPath());
        keyedarchive::archiveRootObject(archives.searchSource, helper.searchSourcePath());
        // Moved out only after both archives are written, and before the hop to main that starts
        // the checks.
        run->contacts = std::move(archives.contacts);
        platform::DispatchQueue::main()->async([run] { run->checkNextLetter(); });
    });
}

#include "chat/ApplyEntity.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "chat/InvitationManager.h"
#include "platform/foundation/UserDefaults.h"

using platform::Value;

namespace {

constexpr std::array<std::string_view, 7> kTextKeys = {"applicantUsername", "applicantNick", "reason",
                                                      "receiverUsername",  "receiverNick",  "groupId",
                                                      "groupSubject"};
constexpr std::string_view kStyleKey = "style";

// The coded text fields in kTextKeys' order, of a record or of a const one.
template <class Entity>
auto textFields(Entity& e) {
    return std::array{&e.applicantUsername, &e.applicantNick, &e.reason,      &e.receiverUsername,
                      &e.receiverNick,      &e.groupId,       &e.groupSubject};
}

}  // namespace

bool ApplyEntity::sameRecord(const ApplyEntity& other) const {
    return styleValue() == other.styleValue() && groupId.value_or("") == other.groupId.value_or("") &&
           applicantUsername.value_or("") == other.applicantUsername.value_or("") &&
           receiverUsername.value_or("") == other.receiverUsername.value_or("");
}

Value ApplyEntity::encode() const {
    Value record = Value::object();
    // Entries are added to the object's list directly: the keys are distinct, so the look-up
    // operator[] makes before each insertion is not needed.
    auto& entries = static_cast<std::vector<Value::object_t::value_type>&>(record.get_ref<Value::object_t&>());
    entries.reserve(kTextKeys.size() + 1);
    const auto fields = textFields(*this);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i]->has_value()) entries.emplace_back(kTextKeys[i], **fields[i]);
    if (style) entries.emplace_back(kStyleKey, *style);
    return record;
}

std::optional<ApplyEntity> ApplyEntity::decode(const Value& record) {
    if (!record.is_object()) return std::nullopt;
    ApplyEntity e;
    const auto fields = textFields(e);
    // One pass over the record's entries; other keys are left alone.
    for (const auto& [key, item] : record.get_ref<const Value::object_t&>()) {
        if (key == kStyleKey) {
            if (!item.is_number_integer()) return std::nullopt;
            e.style = item.get<long>();
            continue;
        }
        const auto known = std::find(kTextKeys.begin(), kTextKeys.end(), key);
        if (known == kTextKeys.end()) continue;
        if (!item.is_string()) return std::nullopt;
        *fields[static_cast<std::size_t>(known - kTextKeys.begin())] = item.get_ref<const std::string&>();
    }
    return e;
}

InvitationManager& InvitationManager::sharedInstance() {
    static InvitationManager manager;
    return manager;
}

void InvitationManager::addInvitation(const ApplyEntity& entity, const std::string& loginUser) {
    auto records = applyEmtitiesWithloginUser(loginUser).value_or(std::vector<ApplyEntity>{});
    std::erase_if(records, [&](const ApplyEntity& r) { return r.sameRecord(entity); });
    records.push_back(entity);
    store(records, loginUser);
}

void InvitationManager::removeInvitation(const ApplyEntity& entity, const std::string& loginUser) {
    auto records = applyEmtitiesWithloginUser(loginUser).value_or(std::vector<ApplyEntity>{});
    std::erase_if(records, [&](const ApplyEntity& r) { return r.sameRecord(entity); });
    store(records, loginUser);
}

std::optional<std::vector<ApplyEntity>> InvitationManager::applyEmtitiesWithloginUser(
    const std::string& loginUser) const {
    if (loginUser.empty()) return std::nullopt;
    const auto stored = platform::UserDefaults::standardUserDefaults().arrayForKey(loginUser);
    if (!stored) return std::nullopt;
    std::vector<ApplyEntity> records;
    for (const auto& item : *stored)
        if (auto e = ApplyEntity::decode(item)) records.push_back(std::move(*e));
    return records;
}

void InvitationManager::store(const std::vector<ApplyEntity>& records, const std::string& loginUser) {
    if (loginUser.empty()) return;
    Value array = Value::array();
    for (const auto& r : records) array.push_back(r.encode());
    platform::UserDefaults::standardUserDefaults().setObject(loginUser, array);
}

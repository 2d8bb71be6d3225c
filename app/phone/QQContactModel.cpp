/*
 * Turns a contact into an archive value and back through one table of keys and fields, and derives
 * the keypad digits of a name.
 */
#include "phone/QQContactModel.h"

#include "base/NSString+AdditionToPinyin.h"

using platform::Value;

namespace {

// Entry i here names the field at entry i of kFields; a new field must be added to both at the
// same place.
const char* const kKeys[] = {"name", "phoneNumber", "firstElement", "numName", "attrName", "attrNumber"};

std::optional<std::string> QQContactModel::*const kFields[] = {
    &QQContactModel::name,    &QQContactModel::phoneNumber, &QQContactModel::firstElement,
    &QQContactModel::numName, &QQContactModel::attrName,    &QQContactModel::attrNumber};

}  // namespace

Value QQContactModel::encode() const {
    Value coded = Value::object();
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        const auto& field = this->*kFields[i];
        coded[kKeys[i]] = field ? Value(*field) : Value();
    }
    return coded;
}

// A value that is not an object gives a model with no field set.
QQContactModel QQContactModel::decode(const Value& coded) {
    QQContactModel model;
    if (!coded.is_object()) return model;
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        const auto it = coded.find(kKeys[i]);
        if (it != coded.end() && it->is_string()) model.*kFields[i] = it->get<std::string>();
    }
    return model;
}

std::string QQKeypadDigits(const std::string& displayName) {
    static constexpr char kKeypad[] = "22233344455566677778889999";  // A to Z
    std::string digits;
    // Each capital indexes the table: "Z" is 25 and gives 9, "S" is 18 and gives 7. Initials
    // outside A to Z add no digit.
    for (const char initial : QQEveryFirstElementPinyinWithString(displayName))
        if (initial >= 'A' && initial <= 'Z') digits += kKeypad[initial - 'A'];
    return digits;
}

#pragma once
// Values as the account database stores them, shared by the row codecs of DXDBManager.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Utility/database/KQDatabaseQueue.h"
#include "platform/Value.h"

namespace dxdb {

// A flag as 0 or 1.
inline DXSQLValue flag(bool value) { return std::int64_t(value ? 1 : 0); }
// A text, or NULL for none.
inline DXSQLValue text(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return *value;
}

// The stored extension text: compact JSON of a non-empty dictionary, "" for none or an empty
// one; nullopt for a value that is not a dictionary (the writer refuses it).
std::optional<std::string> extensionText(const std::optional<platform::Value>& ext);

// Names joined with ",". A name holding "," could not be split back: it is left out and
// logged with `what` (the column and the row it belongs to). nullopt when no name is left.
std::optional<std::string> joinNames(const std::vector<std::string>& names, std::string_view what);
// The stored text split on ","; "" gives one empty name.
std::vector<std::string> splitNames(const std::string& joined);

// An IN-list statement: `head`, one "?" per value joined with ",", then `tail`. Head and
// tail are literal SQL; the values are bound.
std::string withMarks(std::string_view head, std::size_t count, std::string_view tail);

}  // namespace dxdb

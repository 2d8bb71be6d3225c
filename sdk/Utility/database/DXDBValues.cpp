/*
 * Turns in-memory values into the text stored in columns and back, and builds SQL for IN lists.
 * What joinNames returns, splitNames takes apart into the same names in the same order, less those
 * left out.
 */
#include "Utility/database/DXDBValues.h"

#include "Utility/utils/KQLog.h"

namespace dxdb {

std::optional<std::string> extensionText(const std::optional<platform::Value>& ext) {
    if (!ext || ext->is_null()) return std::string();
    if (!ext->is_object()) return std::nullopt;
    if (ext->empty()) return std::string();
    return platform::toJSONString(*ext);
}

std::optional<std::string> joinNames(const std::vector<std::string>& names, std::string_view what) {
    std::optional<std::string> joined;
    for (const auto& name : names) {
        if (name.find(',') != std::string::npos) {
            KQLog("left out \"%s\" from %.*s: the name holds \",\"", name.c_str(), int(what.size()), what.data());
            continue;
        }
        // Tests whether a name was taken, not whether the text is empty: "" then "a" gives ",a".
        if (joined) {
            *joined += ',';
            *joined += name;
        } else {
            joined = name;
        }
    }
    return joined;
}

std::vector<std::string> splitNames(const std::string& joined) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = joined.find(',', start);
        // Neighbouring commas keep their empty name: "a,,b" gives "a", "" and "b".
        out.push_back(joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string withMarks(std::string_view head, std::size_t count, std::string_view tail) {
    std::string sql;
    // Three values need five characters, "?,?,?", so 2 * count is enough.
    sql.reserve(head.size() + 2 * count + tail.size());
    sql += head;
    for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
    sql += tail;
    return sql;
}

}  // namespace dxdb

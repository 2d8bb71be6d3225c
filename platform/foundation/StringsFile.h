#pragma once
// String tables (".strings" files): the phone's old-style property-list strings format.
//
//   /* comment */  // comment
//   "key" = "value";
//   simple_key = "value";
//   "key";                      (the key is its own value)
//
// Optionally wrapped in { }. Quoted texts take " or ' and the escapes \" \' \\ \n \t \r \a \b
// \f \v, \UXXXX / \uXXXX (UTF-16 units; a pair makes one character) and octal \ooo. The file
// is UTF-8, or UTF-16 (either byte order) with a byte-order mark.
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/Value.h"

namespace platform {

class StringsFile {
public:
    using Table = std::unordered_map<std::string, std::string>;

    // The table; nullopt when the text is malformed. A later duplicate key wins.
    static std::optional<Table> parse(const Data& bytes);
    // nullopt when the file cannot be read or is malformed.
    static std::optional<Table> readFile(const std::string& path);
};

}  // namespace platform

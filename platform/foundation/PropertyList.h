#pragma once
// Property lists (XML and binary) to and from Value.
//
// Mapping: dict <-> object (keys in the file's order), array <-> array, string <-> string,
// boolean <-> boolean, integer <-> integer (signed 64-bit; unsigned 64-bit beyond that),
// real <-> floating point, data <-> binary (Value::binary). A date is read as a real holding
// seconds since 1970; that is one-way: it is written back as a real, not as a date. A UID of
// a keyed archive is read as {"CF$UID": n}.
// A Value with no property-list form (null anywhere, NUL inside a string or key, nesting
// deeper than kMaxDepth) is not written: writers return empty data / false.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace platform {

class PropertyList {
public:
    enum class Format { xml, binary };

    // Deepest nesting of arrays and dictionaries read or written.
    static constexpr std::size_t kMaxDepth = 512;
    // Most objects one binary property list may expand to (shared references count each time).
    static constexpr std::size_t kMaxObjects = 1u << 20;

    // Reads an XML or binary property list (detected by its header); nullopt for anything else,
    // including truncated or hostile input.
    static std::optional<Value> fromData(const Data& data);
    static std::optional<Value> readFile(const std::string& path);

    // Serialisations; empty when the value has no property-list form.
    static Data toXML(const Value& value);
    static Data toBinary(const Value& value);

    // Writes atomically (temporary file, then rename); false when the value has no
    // property-list form or the file cannot be written.
    static bool writeFile(const std::string& path, const Value& value, Format format = Format::xml);

    // Whether the value can be written as a property list.
    static bool isPropertyList(const Value& value);

    // libplist alone. toXML and fromData write and read the usual XML themselves, byte for
    // byte as libplist does, and hand it everything else; these are what they are held to.
    static Data toXMLWithLibplist(const Value& value);
    static std::optional<Value> fromDataWithLibplist(const Data& data);
};

}  // namespace platform

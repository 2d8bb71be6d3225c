/*
 * Converts between Value and property lists, in XML and binary, along two routes. The usual XML is
 * read and written directly by a strict reader and writer; when either meets something outside its
 * subset, the whole document or value goes through libplist instead, so both routes have to agree.
 * On the libplist route the raw bytes are checked first, then parsed into a node tree, which is
 * turned recursively into a Value; writing builds such a tree from the Value. One depth limit runs
 * through all of it. Failure shows as nullopt on reading and as empty data on writing.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/UTF16.h"

namespace platform {

namespace {

// plist_free frees a node with everything below it, so a NodePtr may only hold a root or a node
// not yet attached to a parent.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// ---- Value -> plist -------------------------------------------------------------------------

// libplist 2.2 keeps every integer as 64 bits and writes it as signed; an unsigned integer
// above INT64_MAX only comes out of its parsers, so one is made by parsing it.
NodePtr makeUnsignedNode(std::uint64_t v) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>" +
                            std::to_string(v) + "</integer></plist>";
    plist_t node = nullptr;
    // If parsing fails, node stays null, and toNode's callers take that as a value that cannot be
    // written.
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    return NodePtr(node);
}

// A string for libplist: valid UTF-8 (invalid sequences replaced); nullopt when it holds NUL,
// which libplist's C strings would silently cut off.
std::optional<std::string> plistText(const std::string& s) {
    if (s.find('\0') != std::string::npos) return std::nullopt;
    return toValidUTF8(s);
}

// Builds the libplist tree for a value, depth first. Null means there is no property-list form,
// and one such item anywhere refuses the whole value: each level returns null in turn, and the
// NodePtrs free what was built so far. A container at depth kMaxDepth is refused, while a plain
// value may still stand there.
NodePtr toNode(const Value& v, std::size_t depth) {
    using T = Value::value_t;
    switch (v.type()) {
        case T::boolean:
            return NodePtr(plist_new_bool(v.get<bool>() ? 1 : 0));
        case T::number_integer:
            // A negative number travels as its 64-bit pattern: -1 goes in as 18446744073709551615
            // and is written as -1 again, because libplist writes the bits as signed.
            return NodePtr(plist_new_uint(static_cast<std::uint64_t>(v.get<std::int64_t>())));
        case T::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return NodePtr(plist_new_uint(u));
            // plist_new_uint would make this number come out negative, as the case above relies
            // on.
            return makeUnsignedNode(u);
        }
        case T::number_float:
            return NodePtr(plist_new_real(v.get<double>()));
        case T::string: {
            auto text = plistText(v.get_ref<const std::string&>());
            if (!text) return nullptr;
            return NodePtr(plist_new_string(text->c_str()));
        }
        case T::binary: {
            const auto& bytes = v.get_binary();
            return NodePtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case T::array: {
            if (depth >= PropertyList::kMaxDepth) return nullptr;
            NodePtr array(plist_new_array());
            for (const auto& item : v) {
                NodePtr child = toNode(item, depth + 1);
                if (!child) return nullptr;
                // The array takes ownership of the child, hence release(); keeping it in the
                // NodePtr as well would free it twice.
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case T::object: {
            if (depth >= PropertyList::kMaxDepth) return nullptr;
            NodePtr dict(plist_new_dict());
            for (const auto& [key, item] : v.items()) {
                auto k = plistText(key);
                if (!k) return nullptr;
                NodePtr child = toNode(item, depth + 1);
                if (!child) return nullptr;
                // Ownership of the child passes to the dictionary here, as with arrays. The key
                // text only has to last for the call.
                plist_dict_set_item(dict.get(), k->c_str(), child.release());
            }
            return dict;
        }
        case T::null:
        case T::discarded:
            break;
    }
    return nullptr;
}

// Answers whether toNode would accept the value, without building any nodes. It has to refuse the
// same things: null, a NUL in a text or key, and containers at depth kMaxDepth or deeper. Change
// the two together, or the answer will no longer match what the writers do.
bool hasPlistForm(const Value& v, std::size_t depth) {
    using T = Value::value_t;
    switch (v.type()) {
        case T::null:
        case T::discarded:
            return false;
        case T::string:
            return v.get_ref<const std::string&>().find('\0') == std::string::npos;
        case T::array:
            if (depth >= PropertyList::kMaxDepth) return false;
            return std::all_of(v.begin(), v.end(), [&](const Value& item) { return hasPlistForm(item, depth + 1); });
        case T::object:
            if (depth >= PropertyList::kMaxDepth) return false;
            for (const auto& [key, item] : v.items())
                if (key.find('\0') != std::string::npos || !hasPlistForm(item, depth + 1)) return false;
            return true;
        default:
            return true;
    }
}

// ---- plist -> Value -------------------------------------------------------------------------

// Whether an integer node above INT64_MAX (as unsigned) was read as unsigned rather than as a
// negative number: libplist 2.2 only shows that difference in what it writes.
bool isUnsignedNode(plist_t node) {
    // Writes a detached copy of the node as a document of its own and looks for a minus sign. A
    // node holding the bits of -1 shows "<integer>-1", one read as 18446744073709551615 shows no
    // sign.
    NodePtr copy(plist_copy(node));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    // Without any output the number counts as signed, and the caller then returns it as a negative
    // one.
    if (!xml) return false;
    const bool negative = std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
    plist_to_xml_free(xml);
    return !negative;
}

// Turns a libplist node and everything below it into a Value. A child that fails makes its parents
// fail too, so no partly filled container is returned. The node still belongs to the caller's
// tree; all contents are copied out of it.
std::optional<Value> fromNode(plist_t node, std::size_t depth) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The comparison comes first because isUnsignedNode copies and writes the node;
            // numbers up to INT64_MAX, which are the same either way, skip that cost.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && isUnsignedNode(node))
                return Value(u);
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return Value(text ? toValidUTF8(std::string_view(text, length)) : std::string());
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // libplist counts date seconds from 2001, the result counts from 1970: sec 0 and usec
            // 500000 give 978307200.5. The date becomes a plain number, so writing the Value back
            // gives a real and not a date.
            return Value(kSecondsFrom1970To2001 + sec + usec / 1e6);
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            Data data;
            // Empty data may come with a null pointer, which must not reach assign; the result is
            // then an empty binary value.
            if (bytes && length) data.assign(bytes, bytes + length);
            return Value::binary(std::move(data));
        }
        case PLIST_UID: {
            std::uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            Value v = Value::object();
            // A UID has no Value type of its own and becomes a dictionary with this single key.
            // Writing it back gives that dictionary, not a UID node.
            v["CF$UID"] = uid;
            return v;
        }
        case PLIST_ARRAY: {
            if (depth >= PropertyList::kMaxDepth) return std::nullopt;
            Value array = Value::array();
            const std::uint32_t n = plist_array_get_size(node);
            for (std::uint32_t i = 0; i < n; ++i) {
                plist_t item = plist_array_get_item(node, i);
                if (!item) return std::nullopt;
                auto v = fromNode(item, depth + 1);
                if (!v) return std::nullopt;
                array.push_back(std::move(*v));
            }
            return array;
        }
        case PLIST_DICT: {
            if (depth >= PropertyList::kMaxDepth) return std::nullopt;
            Value dict = Value::object();
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) return std::nullopt;
            bool ok = true;
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                // Each call hands over a newly allocated key, which has to be freed here, while
                // the item still belongs to the dictionary. A null item marks the end.
                plist_dict_next_item(node, it, &key, &item);
                if (!item) {
                    std::free(key);
                    break;
                }
                auto v = key ? fromNode(item, depth + 1) : std::nullopt;
                // The key is copied before it is freed below. If two keys become equal once
                // repaired, the later value replaces the earlier one.
                if (v) dict[toValidUTF8(key)] = std::move(*v);
                std::free(key);
                if (!v) {
                    ok = false;
                    break;
                }
            }
            // Both ways out of the loop lead here, so the iterator is freed on failure as well.
            // This is why a failed child sets ok instead of returning at once.
            std::free(it);
            if (!ok) return std::nullopt;
            return dict;
        }
        default:
            return std::nullopt;
    }
}

// ---- Guards run before libplist sees untrusted bytes ----------------------------------------
// libplist 2.2 recurses once per nesting level and re-reads an object each time it is
// referenced, so deep nesting overflows the stack and shared references can expand
// exponentially. These checks bound both before it parses.

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Checks the structure of a binary property list without building anything. run() reads the
// trailer and proves that the offset table lies inside the data; only then can parse() and
// scanKey() look up any object index below count_ without further checks. walk() then visits what
// the top object reaches. The data is held by reference and must outlive the check.
class BinaryCheck {
public:
    explicit BinaryCheck(const Data& d) : d_(d) {}

    bool run() {
        const std::size_t n = d_.size();
        // The smallest possible size: 8 bytes of header and 32 of trailer. Without this, the
        // trailer pointer below could fall before the data.
        if (n < 8 + 32) return false;
        const std::uint8_t* trailer = d_.data() + n - 32;
        offSize_ = trailer[6];
        refSize_ = trailer[7];
        count_ = readBigEndian(trailer + 8, 8);
        const std::uint64_t top = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        if (offSize_ < 1 || offSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        const std::uint64_t trailerStart = n - 32;
        if (tableOffset_ < 8 || tableOffset_ > trailerStart) return false;
        // Dividing avoids the overflow that count_ * offSize_ could have. With the table at 90,
        // the trailer at 100 and 2-byte offsets, at most 5 objects fit. This also ties the
        // per-object vectors made later to the size of the data.
        if (count_ == 0 || count_ > (trailerStart - tableOffset_) / offSize_ || top >= count_) return false;
        return walk(top);
    }

private:
    // One object on the path from the top to the current position, with its references and the
    // next one to visit. It stands in for a stack frame of a recursive walk.
    struct Frame {
        std::uint64_t object;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
        std::uint64_t total = 1;  // objects this one expands to, itself included
    };

    // Checks one object's header and extent; collects the objects it references.
    bool parse(std::uint64_t index, std::vector<std::uint64_t>& children) {
        children.clear();
        const std::uint64_t end = tableOffset_;
        const std::uint64_t offset = readBigEndian(d_.data() + tableOffset_ + index * offSize_, offSize_);
        // Objects lie between the 8-byte header and the offset table; an offset elsewhere would
        // read table or header bytes as an object.
        if (offset < 8 || offset >= end) return false;
        const unsigned type = d_[offset] >> 4;
        const unsigned info = d_[offset] & 0x0F;
        std::uint64_t pos = offset + 1;
        // Whether items of unit bytes each fit between pos and the table. pos never passes end, so
        // the subtraction cannot wrap, and dividing keeps a huge count from overflowing a product.
        const auto fits = [&](std::uint64_t items, std::uint64_t unit) { return items <= (end - pos) / unit; };
        // Reads an object's length. The low half of the marker holds it directly up to 14; 15
        // means that an integer object follows with the length. The bytes 0x5F 0x10 0x14 thus
        // start a text of 20 bytes: 0x10 announces one length byte, 0x14 is 20.
        const auto readCount = [&](std::uint64_t& c) {
            if (info != 0x0F) {
                c = info;
                return true;
            }
            if (pos >= end || (d_[pos] >> 4) != 0x1 || (d_[pos] & 0x0F) > 3) return false;
            const std::uint64_t size = 1u << (d_[pos] & 0x0F);
            ++pos;
            if (!fits(size, 1)) return false;
            c = readBigEndian(d_.data() + pos, size);
            pos += size;
            return true;
        };
        std::uint64_t c = 0;
        switch (type) {
            case 0x0: return info == 0x0 || info == 0x8 || info == 0x9 || info == 0xF;
            case 0x1: return info <= 4 && fits(1u << info, 1);
            case 0x2: return (info == 2 || info == 3) && fits(1u << info, 1);
            case 0x3: return info == 3 && fits(8, 1);
            case 0x4:
            case 0x5: return readCount(c) && fits(c, 1);
            case 0x6: return readCount(c) && fits(c, 2);
            // A UID takes one byte more than its low half says: 0x80 has 1 byte, 0x83 has 4.
            case 0x8: return fits(info + 1, 1);
            case 0xA:
            case 0xC:
            case 0xD: {
                if (!readCount(c)) return false;
                if (type == 0xD) {
                    // A dictionary stores c keys followed by c values, so it has 2 * c references;
                    // the test keeps the doubling from wrapping to a small count that would pass.
                    if (c > std::numeric_limits<std::uint64_t>::max() / 2) return false;
                    c *= 2;
                }
                // Must come before reserve: a count that fits in the data keeps the allocation in
                // proportion to the data, whatever number the length field claims.
                if (!fits(c, refSize_)) return false;
                children.reserve(c);
                for (std::uint64_t k = 0; k < c; ++k) {
                    const std::uint64_t ref = readBigEndian(d_.data() + pos + k * refSize_, refSize_);
                    // Every reference has to name an entry of the offset table, as both parse()
                    // and isKey() index by it without asking again.
                    if (ref >= count_) return false;
                    // The first half of a dictionary's references are its keys.
                    if (type == 0xD && k < c / 2 && !isKey(ref)) return false;
                    children.push_back(ref);
                }
                return true;
            }
            default: return false;
        }
    }

    // Whether the object can be a dictionary key: a text without NUL (libplist aborts on
    // a key whose length disagrees with its C string).
    bool isKey(std::uint64_t index) {
        // The table is made at the first key, so lists without dictionaries do without it.
        // Remembering the result means a long text used as a key by many dictionaries is scanned
        // only once.
        if (keyChecked_.empty()) keyChecked_.assign(count_, 0);
        if (keyChecked_[index] == 0) keyChecked_[index] = scanKey(index) ? 1 : 2;
        return keyChecked_[index] == 1;
    }

    // Repeats the offset and length checks of parse(), because a key is scanned while its
    // dictionary is being parsed, before the walk has reached the key itself.
    bool scanKey(std::uint64_t index) const {
        const std::uint64_t end = tableOffset_;
        const std::uint64_t offset = readBigEndian(d_.data() + tableOffset_ + index * offSize_, offSize_);
        if (offset < 8 || offset >= end) return false;
        const unsigned type = d_[offset] >> 4;
        if (type != 0x5 && type != 0x6) return false;
        std::uint64_t pos = offset + 1;
        std::uint64_t count = d_[offset] & 0x0F;
        if (count == 0x0F) {
            if (pos >= end || (d_[pos] >> 4) != 0x1 || (d_[pos] & 0x0F) > 3) return false;
            const std::uint64_t size = 1u << (d_[pos] & 0x0F);
            ++pos;
            if (size > end - pos) return false;
            count = readBigEndian(d_.data() + pos, size);
            pos += size;
        }
        // A UTF-16 text is compared in units of two bytes: the unit 0x0041 is the letter A and no
        // NUL, although its first byte is zero.
        const std::uint64_t unit = type == 0x6 ? 2 : 1;
        if (count > (end - pos) / unit) return false;
        for (std::uint64_t i = 0; i < count; ++i)
            if (readBigEndian(d_.data() + pos + i * unit, unit) == 0) return false;
        return true;
    }

    // Depth-first walk without recursion; each object is checked once, cycles are refused.
    bool walk(std::uint64_t top) {
        // An open object is on the stack, so meeting it again means that it contains itself. A
        // done object has been checked with everything below it and is only counted again.
        enum : std::uint8_t { kNew, kOpen, kDone };
        std::vector<std::uint8_t> state(count_, kNew);
        std::vector<std::uint64_t> expanded(count_, 0);
        std::vector<Frame> stack;
        const auto push = [&](std::uint64_t object) {
            // Lets the stack grow to kMaxDepth + 1 entries: kMaxDepth nested containers and one
            // plain value inside the innermost.
            if (stack.size() > PropertyList::kMaxDepth) return false;
            Frame f{object, {}};
            if (!parse(object, f.children)) return false;
            state[object] = kOpen;
            stack.push_back(std::move(f));
            return true;
        };
        if (!push(top)) return false;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.children.size()) {
                // next moves on before the child is pushed, so that the walk resumes with the
                // following child when it returns to this frame.
                const std::uint64_t child = f.children[f.next++];
                if (state[child] == kOpen) return false;
                if (state[child] == kDone) {
                    // Adds the child's full expansion without walking it again. If each array
                    // refers twice to the one below, a plain value counts 1, the arrays above it
                    // 3, 7, 15 and so on, so a few dozen small objects reach the limit quickly.
                    f.total += expanded[child];
                    if (f.total > PropertyList::kMaxObjects) return false;
                    continue;
                }
                // push may move the stack's storage and leave f dangling, so the loop starts over
                // and fetches it afresh.
                if (!push(child)) return false;
                continue;
            }
            // Copied because pop_back destroys the frame that f refers to, while its total still
            // has to be added to the parent.
            const std::uint64_t object = f.object;
            const std::uint64_t total = f.total;
            state[object] = kDone;
            expanded[object] = total;
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().total += total;
                if (stack.back().total > PropertyList::kMaxObjects) return false;
            }
        }
        return true;
    }

    const Data& d_;
    unsigned offSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::vector<std::uint8_t> keyChecked_;  // per object: 0 not yet, 1 a valid key, 2 not one
};

// Nesting depth of <array> and <dict> elements, skipping comments, CDATA and declarations.
// A NUL byte (never valid in XML) is refused too: libplist would cut keys at it.
bool xmlIsSafeToParse(std::string_view xml) {
    if (xml.find('\0') != std::string_view::npos) return false;
    std::size_t depth = 0;
    std::size_t i = 0;
    // Moves i behind the terminator. If there is none, i goes to the end of the text and the main
    // loop stops.
    const auto skipPast = [&](std::string_view terminator) {
        const std::size_t at = xml.find(terminator, i);
        i = at == std::string_view::npos ? xml.size() : at + terminator.size();
    };
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(i);
        // Comments and CDATA are tested before the general "<!" case, since they may hold ">" and
        // tags that must not count: "<!-- <array> -->" adds no depth.
        if (rest.starts_with("<!--")) {
            skipPast("-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
            continue;
        }
        if (rest.starts_with("<!") || rest.starts_with("<?")) {
            skipPast(">");
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == '/';
        std::size_t nameEnd = closing ? 2 : 1;
        while (nameEnd < rest.size() && std::isalpha(static_cast<unsigned char>(rest[nameEnd]))) ++nameEnd;
        const std::string_view name = rest.substr(closing ? 2 : 1, nameEnd - (closing ? 2 : 1));
        const std::size_t close = rest.find('>', nameEnd);
        if (close == std::string_view::npos) break;
        // "<array/>" opens nothing that would be closed later, so counting it would make the depth
        // drift upwards with every empty container.
        const bool selfClosing = rest[close - 1] == '/';
        if (name == "array" || name == "dict") {
            if (closing) {
                // A stray closing tag leaves the depth at zero; the unsigned counter would
                // otherwise wrap to a huge value and refuse the next container.
                if (depth > 0) --depth;
            } else if (!selfClosing && ++depth > PropertyList::kMaxDepth) {
                return false;
            }
        }
        // close counts from the start of the tag, so adding it to i lands just behind the ">".
        i += close + 1;
    }
    return true;
}

// ---- The usual XML, written and read without libplist ---------------------------------------

constexpr std::string_view kXMLHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kXMLFooter = "</plist>\n";

// Writes what libplist 2.2's plist_to_xml writes, byte for byte, for texts, integers,
// booleans, arrays and dictionaries: the header, a tab per level, only & < > escaped, empty
// containers closed in one tag. Reals and data (which libplist formats its own way) and a key
// that needs repair (two repaired keys could become one) are left to libplist.
class XMLWriter {
public:
    // Only written means that the buffer holds a finished document. The other two stop at the
    // first obstacle and leave a fragment: noPlistForm says that no route can write the value,
    // forLibplist that it has to be written again from the start by libplist.
    enum class Outcome { written, noPlistForm, forLibplist };

    Outcome write(const Value& value) {
        out_.clear();
        out_.reserve(4096);
        append(kXMLHeader);
        const Outcome outcome = node(value, 0);
        append(kXMLFooter);
        return outcome;
    }

    Data& data() { return out_; }

private:
    // Bytes to bytes, so that the insertion is one copy.
    void append(std::string_view s) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
        out_.insert(out_.end(), bytes, bytes + s.size());
    }
    void indent(std::size_t depth) { out_.insert(out_.end(), depth, '\t'); }

    // The text between its tags; false when it holds NUL.
    bool text(std::string_view s) {
        // run marks the start of the characters not copied yet, so plain stretches go out in one
        // piece. For "a&b" the loop writes "a" and "&amp;", sets run to 2, and the last append
        // writes "b".
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            std::string_view entity;
            switch (s[i]) {
                case '&': entity = "&amp;"; break;
                case '<': entity = "&lt;"; break;
                case '>': entity = "&gt;"; break;
                case '\0': return false;
                // Continues the for loop, not just the switch: an ordinary character stays in the
                // current run.
                default: continue;
            }
            append(s.substr(run, i - run));
            append(entity);
            run = i + 1;
        }
        append(s.substr(run));
        return true;
    }

    bool element(std::string_view tag, std::string_view s) {
        out_.push_back('<');
        append(tag);
        out_.push_back('>');
        if (!text(s)) return false;
        append("</");
        append(tag);
        out_.push_back('>');
        return true;
    }

    bool textElement(std::string_view tag, const std::string& s) {
        // Valid text, the usual case, is written straight from the value; only invalid text costs
        // a repaired copy.
        if (isValidUTF8(s)) return element(tag, s);
        return element(tag, toValidUTF8(s));
    }

    template <class Integer>
    void integer(Integer v) {
        // Enough for the longest results, "-9223372036854775808" and "18446744073709551615", with
        // 20 characters each. to_chars adds no NUL, so the length comes from the end pointer.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        append("<integer>");
        append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        append("</integer>");
    }

    // Writes one element with its indentation in front and a line break behind. Finished elements
    // leave the switch by break to reach that line break; each return inside the switch gives up
    // on the whole document.
    Outcome node(const Value& v, std::size_t depth) {
        using T = Value::value_t;
        indent(depth);
        switch (v.type()) {
            case T::boolean:
                append(v.get<bool>() ? "<true/>" : "<false/>");
                break;
            case T::number_integer:
                integer(v.get<std::int64_t>());
                break;
            case T::number_unsigned:
                integer(v.get<std::uint64_t>());
                break;
            case T::string:
                if (!textElement("string", v.get_ref<const std::string&>())) return Outcome::noPlistForm;
                break;
            case T::array: {
                // Tested before the empty case, so an empty container that is too deep is refused
                // as well, just as toNode refuses it.
                if (depth >= PropertyList::kMaxDepth) return Outcome::noPlistForm;
                if (v.empty()) {
                    append("<array/>");
                    break;
                }
                append("<array>\n");
                for (const auto& item : v) {
                    const Outcome o = node(item, depth + 1);
                    if (o != Outcome::written) return o;
                }
                indent(depth);
                append("</array>");
                break;
            }
            case T::object: {
                if (depth >= PropertyList::kMaxDepth) return Outcome::noPlistForm;
                if (v.empty()) {
                    append("<dict/>");
                    break;
                }
                append("<dict>\n");
                for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
                    if (key.find('\0') != std::string::npos) return Outcome::noPlistForm;
                    if (!isValidUTF8(key)) return Outcome::forLibplist;
                    indent(depth + 1);
                    // The result can be ignored: text() fails only on NUL, which was ruled out for
                    // this key above.
                    element("key", key);
                    out_.push_back('\n');
                    const Outcome o = node(item, depth + 1);
                    if (o != Outcome::written) return o;
                }
                indent(depth);
                append("</dict>");
                break;
            }
            case T::number_float:
            // Gives up at the first real or data, however much has been written. A null further on
            // is then found by toNode, so the value is still refused.
            case T::binary:
                return Outcome::forLibplist;
            case T::null:
            case T::discarded:
                return Outcome::noPlistForm;
        }
        out_.push_back('\n');
        return Outcome::written;
    }

    Data out_;
};

// Reads the XML XMLWriter writes, with any whitespace between elements: that header; then
// dictionaries, arrays, keys, texts with &amp; &lt; &gt;, integers in plain decimal and
// booleans. Anything else (other headers, comments, CDATA, other entities, reals, data,
// dates, repeated keys, numbers libplist reads its own way) gives nullopt, and the document
// goes to libplist, which reads what this reads to the same value.
class XMLReader {
public:
    // Keeps only a view, so the text must outlive the reader. i_ moves forward past what has been
    // recognised, and after a failure the reader is of no further use.
    explicit XMLReader(std::string_view xml) : s_(xml) {}

    std::optional<Value> read() {
        if (!s_.starts_with(kXMLHeader)) return std::nullopt;
        i_ = kXMLHeader.size();
        Value root;
        skipSpace();
        if (!node(root, 0)) return std::nullopt;
        skipSpace();
        if (!take("</plist>")) return std::nullopt;
        skipSpace();
        // Anything but white space behind the closing tag sends the document to libplist.
        if (i_ != s_.size()) return std::nullopt;
        return root;
    }

private:
    // Moves on only when the whole token matches, so callers can try one tag after another from
    // the same position. i_ never passes the end, which substr requires.
    bool take(std::string_view token) {
        if (s_.substr(i_, token.size()) != token) return false;
        i_ += token.size();
        return true;
    }

    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // The text up to its closing tag ("</string>" and the like), entities replaced, repaired
    // as UTF-8 the way the libplist path repairs it. NUL is refused, as libplist's path does.
    bool text(std::string_view closing, std::string& out) {
        // Stops at the first "<", so a comment, CDATA or nested tag inside the text fails at
        // take(closing) instead of being read as characters.
        std::size_t end = i_;
        bool entities = false;
        for (; end < s_.size() && s_[end] != '<'; ++end) {
            if (s_[end] == '&') entities = true;
            else if (s_[end] == '\0') return false;
        }
        const std::string_view raw = s_.substr(i_, end - i_);
        i_ = end;
        if (!take(closing)) return false;
        if (!entities) {
            if (isValidUTF8(raw)) out.assign(raw);
            else out = toValidUTF8(raw);
            return true;
        }
        std::string plain;
        plain.reserve(raw.size());
        // Replaces entities in a single pass and never looks at its own output: "&amp;lt;" gives
        // the text "&lt;" and not "<".
        for (std::size_t k = 0; k < raw.size();) {
            if (raw[k] != '&') {
                plain.push_back(raw[k++]);
                continue;
            }
            const std::string_view rest = raw.substr(k);
            if (rest.starts_with("&amp;")) {
                plain.push_back('&');
                k += 5;
            } else if (rest.starts_with("&lt;")) {
                plain.push_back('<');
                k += 4;
            } else if (rest.starts_with("&gt;")) {
                plain.push_back('>');
                k += 4;
            } else {
                return false;
            }
        }
        // Checked after the replacement, so that the test sees the bytes of the final text.
        out = isValidUTF8(plain) ? std::move(plain) : toValidUTF8(plain);
        return true;
    }

    // -?(0|[1-9][0-9]*) within what the libplist path gives the same value for.
    bool integer(Value& out) {
        const bool negative = i_ < s_.size() && s_[i_] == '-';
        const std::size_t start = negative ? i_ + 1 : i_;
        std::size_t end = start;
        while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9') ++end;
        // Refuses an empty number, a lone "-" and leading zeros such as "007"; "0" itself passes.
        if (end == start || (s_[start] == '0' && end - start > 1)) return false;
        std::uint64_t magnitude = 0;
        const auto [ptr, ec] = std::from_chars(s_.data() + start, s_.data() + end, magnitude);
        // A number above 18446744073709551615 is out of range for from_chars and fails here.
        if (ec != std::errc() || ptr != s_.data() + end) return false;
        i_ = end;
        if (!take("</integer>")) return false;
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!negative) {
            // Same choice of type as in fromNode: signed up to INT64_MAX, unsigned only above it,
            // so that a number has the same type whichever route read it.
            out = magnitude <= kMax ? Value(static_cast<std::int64_t>(magnitude)) : Value(magnitude);
        } else {
            // The negative range reaches one further than the positive, so kMax + 1 is allowed and
            // gives INT64_MIN.
            if (magnitude > kMax + 1) return false;
            // Negated while still unsigned, where wrapping is defined: 5 becomes 2^64 - 5, which
            // converts to -5. Negating 2^63 as a signed number would overflow.
            out = static_cast<std::int64_t>(0 - magnitude);
        }
        return true;
    }

    bool node(Value& out, std::size_t depth) {
        if (i_ + 1 >= s_.size() || s_[i_] != '<') return false;
        switch (s_[i_ + 1]) {  // the element's first letter
            case 's':
                if (take("<string>")) {
                    // Makes out a string first, so that get_ref is valid and text() can fill it in
                    // place.
                    out = std::string();
                    return text("</string>", out.get_ref<std::string&>());
                }
                if (!take("<string/>")) return false;
                out = std::string();
                return true;
            case 'i':
                return take("<integer>") && integer(out);
            case 't':
                if (!take("<true/>")) return false;
                out = true;
                return true;
            case 'f':
                if (!take("<false/>")) return false;
                out = false;
                return true;
            case 'a':
                return depth < PropertyList::kMaxDepth && array(out, depth);
            case 'd':
                // "<data>" and "<date>" share this first letter; they match neither tag that
                // dict() accepts and so fail there.
                return depth < PropertyList::kMaxDepth && dict(out, depth);
            default:
                return false;
        }
    }

    bool array(Value& out, std::size_t depth) {
        out = Value::array();
        if (take("<array/>")) return true;
        if (!take("<array>")) return false;
        auto& items = out.get_ref<Value::array_t&>();
        for (;;) {
            skipSpace();
            if (take("</array>")) return true;
            // The new item is filled in place. The reference stays valid, because nothing is added
            // to this array until node returns.
            if (!node(items.emplace_back(), depth + 1)) return false;
        }
    }

    bool dict(Value& out, std::size_t depth) {
        out = Value::object();
        if (take("<dict/>")) return true;
        if (!take("<dict>")) return false;
        // The object's entries as a plain list: keys are checked for repeats here.
        auto& entries = static_cast<std::vector<Value::object_t::value_type>&>(out.get_ref<Value::object_t&>());
        std::string key;
        for (;;) {
            skipSpace();
            if (take("</dict>")) return true;
            if (!take("<key>") || !text("</key>", key)) return false;
            // Compares keys after entity replacement and repair, so two spellings of one key count
            // as a repeat. Appending straight to the list would otherwise leave two entries with
            // the same key.
            for (const auto& entry : entries)
                if (entry.first == key) return false;
            skipSpace();
            // The key is moved into the entry; text() gives it a wholly new value before the next
            // use. item stays valid while nested nodes are read, as they only add to containers of
            // their own.
            Value& item = entries.emplace_back(std::move(key), Value()).second;
            if (!node(item, depth + 1)) return false;
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Writes a value through libplist in either format. Empty data means that the value has no
// property-list form or that libplist produced nothing.
Data serialise(const Value& value, PropertyList::Format format) {
    NodePtr root = toNode(value, 0);
    if (!root) return {};
    char* out = nullptr;
    std::uint32_t length = 0;
    Data data;
    if (format == PropertyList::Format::xml) {
        plist_to_xml(root.get(), &out, &length);
        // The buffer belongs to libplist, so its bytes are copied out before the matching free
        // function releases it.
        if (out) data.assign(out, out + length);
        plist_to_xml_free(out);
    } else {
        plist_to_bin(root.get(), &out, &length);
        if (out) data.assign(out, out + length);
        plist_to_bin_free(out);
    }
    return data;
}

}  // namespace

std::optional<Value> PropertyList::fromData(const Data& data) {
    // libplist takes lengths as 32 bits. Testing here as well gives both routes the same size
    // limit.
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // Binary lists and other headers fail at the reader's first comparison, so trying it costs
    // them next to nothing.
    if (auto usual = XMLReader(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())).read())
        return usual;
    return fromDataWithLibplist(data);
}

std::optional<Value> PropertyList::fromDataWithLibplist(const Data& data) {
    if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const char* bytes = reinterpret_cast<const char*>(data.data());
    const auto length = static_cast<std::uint32_t>(data.size());
    plist_t node = nullptr;
    // The min keeps the view inside data shorter than 6 bytes, which then counts as XML.
    if (std::string_view(bytes, std::min<std::size_t>(length, 6)) == "bplist") {
        // The check has to come before plist_from_bin, which would otherwise follow the references
        // of the data with no bound on depth or expansion.
        if (!plist_is_binary(bytes, length) || !BinaryCheck(data).run()) return std::nullopt;
        plist_from_bin(bytes, length, &node);
    } else {
        if (!xmlIsSafeToParse(std::string_view(bytes, length))) return std::nullopt;
        plist_from_xml(bytes, length, &node);
    }
    // Takes ownership at once, so the tree is freed on each return below, after fromNode has
    // copied what it needs.
    NodePtr root(node);
    if (!root) return std::nullopt;
    return fromNode(root.get(), 0);
}

std::optional<Value> PropertyList::readFile(const std::string& path) {
    auto data = readFileData(path);
    if (!data) return std::nullopt;
    return fromData(*data);
}

Data PropertyList::toXML(const Value& value) {
    XMLWriter writer;
    switch (writer.write(value)) {
        // data() returns a reference, so the move is spelled out; without it the whole document
        // would be copied.
        case XMLWriter::Outcome::written: return std::move(writer.data());
        case XMLWriter::Outcome::noPlistForm: return {};
        case XMLWriter::Outcome::forLibplist: break;
    }
    return toXMLWithLibplist(value);
}

Data PropertyList::toXMLWithLibplist(const Value& value) { return serialise(value, Format::xml); }

Data PropertyList::toBinary(const Value& value) { return serialise(value, Format::binary); }

bool PropertyList::writeFile(const std::string& path, const Value& value, Format format) {
    const Data data = format == Format::xml ? toXML(value) : toBinary(value);
    // A finished document is never empty, so empty data stands for a value that cannot be written.
    // Returning here keeps it from being written out as an empty file.
    if (data.empty()) return false;
    return writeFileAtomically(path, data);
}

bool PropertyList::isPropertyList(const Value& value) { return hasPlistForm(value, 0); }

}  // namespace platform

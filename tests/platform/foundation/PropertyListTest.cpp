/*
 * Checks PropertyList in both directions and both formats: round trips, exact XML output,
 * tolerance of damaged input and the way files are written. The XML writer and reader are compared
 * with their libplist counterparts on the same inputs, with typed turning each result into a text
 * that also shows the kinds of the values. The helpers build those inputs: everyKind and
 * storedDefaults give valid values, valuesToWrite adds awkward ones, and binaryPlist assembles
 * binary files by hand, including ones no writer would produce. Random changes use fixed seeds, so
 * a failure repeats.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/PropertyList.h"
#include "support/TempHome.h"

using namespace platform;
using Format = PropertyList::Format;

namespace {

// The keys in stored order. Tests compare them separately so that a reordered dictionary is
// reported as such.
std::vector<std::string> keysOf(const Value& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

// One value of every kind, nested, with keys out of alphabetical order.
Value everyKind() {
    Data bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    Value v = Value::object();
    // Mixes multi-byte characters, one of them four bytes long, with the characters XML must
    // escape and with white space that must not be trimmed.
    v["zeta"] = "中文 \xF0\x9F\x98\x80 <&> \"q\" \t\n";
    v["alpha"] = "";
    v["yes"] = true;
    v["no"] = false;
    v["ints"] = Value::array({0, -1, 42, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max()});
    // Both numbers, 2^64-1 and 2^63, are too large for a signed 64-bit integer, so a reader that
    // loses the sign information would turn them negative.
    v["unsigned"] = Value::array({std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63});
    v["reals"] = Value::array({1.5, -0.25, 1e-10, 1e300, 0.1});
    v["data"] = Value::binary(bytes);
    v["empty data"] = Value::binary({});
    v["nested"] = {{"m", Value::array({Value::object(), Value::array(), Value::array({{{"deep", 1}}})})},
                   {"b", "x"},
                   {"a", Value::array({"y", 2})}};
    return v;
}

// The folder of this source file as the compiler was given its path. With a relative path,
// StoredDefaults.plist is found only when the test runs from the matching folder.
std::string sourceDir() { return std::filesystem::path(__FILE__).parent_path().string(); }

// A user-defaults file as the store keeps it: an apply list (records as plain dictionaries,
// fields left out) under the member's name, beside settings of the other kinds it writes.
Value storedDefaults() {
    Value applies = Value::array();
    // Appends one record to applies. A null nick leaves out applicantNick, and a null group leaves
    // out both groupId and groupSubject; an empty text is still stored. The order of the
    // assignments is the key order in the file, so moving one changes the expected bytes.
    const auto record = [&](const char* applicant, const char* nick, const char* reason, long style,
                            const char* group) {
        Value r = Value::object();
        r["applicantUsername"] = applicant;
        if (nick) r["applicantNick"] = nick;
        r["reason"] = reason;
        r["receiverUsername"] = "13800138000abc";
        if (group) {
            r["groupId"] = group;
            r["groupSubject"] = "周末 & <徒步>";
        }
        r["style"] = style;
        applies.push_back(std::move(r));
    };
    record("13910000000abc", "小明", "加个好友", 0, nullptr);
    record("13910000001abc", nullptr, "你好，我是 \"Ann\" \U0001F600\n\tsecond line\r", 2, "g140000001");
    record("13910000002abc", "b&b", "", 1, "g140000002");
    Value v = Value::object();
    v["13800138000abc"] = applies;
    v["lastLogin"] = "13800138000abc";
    v["soundOn"] = true;
    v["vibrate"] = false;
    v["launches"] = 42;
    v["offset"] = -7;
    v["limits"] = Value::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::uint64_t>::max()});
    // Holds control characters, both quotes, the end mark of a CDATA section and a text that
    // already looks escaped, which must come back as "&amp;" and not as "&".
    v["controls"] = std::string("\x01\x1f\x7f ' \" > ]]> &amp;");
    v["empty"] = {{"text", ""}, {"list", Value::array()}, {"dict", Value::object()}, {"", "no key"}};
    return v;
}

// The value with every kind spelled out: == alone takes 1 and 1u for the same number.
void describe(const Value& v, std::string& out) {
    out += std::to_string(static_cast<int>(v.type()));
    if (v.is_array()) {
        out += '[';
        for (const auto& item : v) describe(item, out), out += ',';
        out += ']';
    } else if (v.is_object()) {
        out += '{';
        for (const auto& [key, item] : v.items()) {
            out += toJSONString(Value(key)) + ':';
            describe(item, out);
            out += ',';
        }
        out += '}';
    } else {
        out += toJSONString(v);
    }
}

// An absent value becomes "nullopt". It cannot be mistaken for a described value, since those
// begin with the digits of their type.
std::string typed(const std::optional<Value>& v) {
    std::string out = v ? "" : "nullopt";
    if (v) describe(*v, out);
    return out;
}

// Ends just after the opening plist tag, so a test adds only the body and the closing tag.
const std::string kXMLHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)";

// Values the writer meets: texts with every byte and broken UTF-8, integers at their limits,
// empty and nested containers, and the kinds it leaves to libplist.
std::vector<Value> valuesToWrite() {
    Value bytes = Value::array();
    // Puts every byte from 1 to 255 between two letters. Byte 0 is left out because a text with
    // NUL has no property list form, and one such text would make the whole array unwritable.
    for (int b = 1; b < 256; ++b) bytes.push_back("a" + std::string(1, static_cast<char>(b)) + "b");
    // An overlong form, an encoded surrogate, a code point above U+10FFFF and a sequence cut
    // short; the last text holds a valid U+FFFD, which must pass unchanged.
    Value broken = Value::array({"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "ok \xEF\xBF\xBD"});
    Value deep = Value::array();
    // Starts from one array and wraps it kMaxDepth - 1 times, which makes kMaxDepth arrays in all;
    // tooDeep has one more.
    for (std::size_t i = 0; i + 1 < PropertyList::kMaxDepth; ++i) deep = Value::array({deep});
    Value tooDeep = Value::array({deep});
    return {storedDefaults(),
            everyKind(),
            bytes,
            broken,
            {{"k\xFF", 1}, {"k\xFE", 2}},  // two keys repaired into one
            {{"a&<>b", Value::object()}, {"", Value::array()}},
            "top-level text",
            std::uint64_t{1} << 63,
            Value::array({1.5, "real first"}),
            Value::array({"null last", nullptr}),
            Value::array({nullptr, 1.5}),
            {{"k", std::string("a\0b", 3)}},
            deep,
            tooDeep};
}

// A binary property list made of the given objects (their bytes, references `refSize` wide).
Data binaryPlist(const std::vector<Data>& objects, std::uint64_t top = 0, std::uint8_t refSize = 1) {
    // The layout is an 8-byte header, the objects, a table of 4-byte offsets and a 32-byte
    // trailer, with numbers stored high byte first. A single one-byte object sits at offset 8, its
    // table starts at 9 and the file is 45 bytes long. Nothing is checked here: top may point past
    // the objects, and references inside the objects must already be refSize bytes wide.
    Data d = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(d.size());
        d.insert(d.end(), o.begin(), o.end());
    }
    const std::uint64_t table = d.size();
    for (auto o : offsets)
        for (int b = 3; b >= 0; --b) d.push_back(static_cast<std::uint8_t>(o >> (8 * b)));
    for (int i = 0; i < 6; ++i) d.push_back(0);
    d.push_back(4);  // offset size
    d.push_back(refSize);
    // The trailer ends with the number of objects, the index of the top object and the offset of
    // the table, eight bytes each.
    for (std::uint64_t v : {std::uint64_t(objects.size()), top, table})
        for (int b = 7; b >= 0; --b) d.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    return d;
}

}  // namespace

TEST(PropertyList, RoundTripsEveryKindInBothFormatsKeepingKeyOrder) {
    const Value original = everyKind();
    for (Format format : {Format::xml, Format::binary}) {
        SCOPED_TRACE(format == Format::xml ? "xml" : "binary");
        const Data data = format == Format::xml ? PropertyList::toXML(original) : PropertyList::toBinary(original);
        // Must stop the test on empty data, because the next line reads the first eight bytes.
        ASSERT_FALSE(data.empty());
        const std::string head(data.begin(), data.begin() + 8);
        // Compares two conditions, so it also fails if XML output begins with the binary header.
        EXPECT_EQ(head == "bplist00", format == Format::binary);

        const auto back = PropertyList::fromData(data);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, original);
        EXPECT_EQ(keysOf(*back), keysOf(original));
        // Checked on an inner dictionary too, with an order that is neither alphabetical nor
        // reversed by accident of the top level.
        EXPECT_EQ(keysOf((*back)["nested"]), (std::vector<std::string>{"m", "b", "a"}));
        // Signedness survives: 2^64-1 is not read back as -1, nor -1 as 2^64-1.
        EXPECT_TRUE((*back)["unsigned"][0].is_number_unsigned());
        EXPECT_EQ((*back)["unsigned"][0].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ((*back)["ints"][1].get<std::int64_t>(), -1);
        EXPECT_TRUE((*back)["data"].is_binary());
        EXPECT_TRUE((*back)["empty data"].is_binary());
    }
}

// The file was written by the libplist writer: whichever writer is in use, the same settings
// come out byte for byte and the file reads back to them, kinds and key order included.
TEST(PropertyList, StoredDefaultsFileIsWrittenAndReadAsBefore) {
    const std::string path = sourceDir() + "/StoredDefaults.plist";
    const Value expected = storedDefaults();
    const auto file = readFileData(path);
    ASSERT_TRUE(file);
    // Compares the whole file, so any change in indentation, escaping or key order shows up here.
    EXPECT_EQ(stringFromData(PropertyList::toXML(expected)), stringFromData(*file));
    const auto back = PropertyList::fromData(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, expected);
    EXPECT_EQ(keysOf(*back), keysOf(expected));
    // The second record was made with a null nick, so applicantNick has to be absent and not
    // empty.
    EXPECT_EQ(keysOf((*back)["13800138000abc"][1]),
              (std::vector<std::string>{"applicantUsername", "reason", "receiverUsername", "groupId", "groupSubject", "style"}));
    // The kinds need checks of their own, because == treats a signed and an unsigned integer of
    // the same value as equal.
    EXPECT_TRUE((*back)["launches"].is_number_integer());
    EXPECT_TRUE((*back)["limits"][2].is_number_unsigned());
    EXPECT_TRUE((*back)["limits"][0].is_number_integer());
}

TEST(PropertyList, WritesXMLByteForByteAsLibplist) {
    for (const auto& v : valuesToWrite()) {
        // The trace is cut to 120 bytes, since some of these values are very long.
        SCOPED_TRACE(typed(v).substr(0, 120));
        const Data ours = PropertyList::toXML(v);
        EXPECT_EQ(stringFromData(ours), stringFromData(PropertyList::toXMLWithLibplist(v)));
        // An empty result is the writer's sign of refusal, and it must occur for exactly those
        // values that isPropertyList rejects.
        EXPECT_EQ(ours.empty(), !PropertyList::isPropertyList(v));
    }
}

TEST(PropertyList, ReadsXMLToWhatLibplistReads) {
    std::vector<std::string> documents;
    // Values that cannot be written add an empty document here, which both readers also have to
    // treat alike.
    for (const auto& v : valuesToWrite()) documents.push_back(stringFromData(PropertyList::toXML(v)));
    // Bodies for places where two XML readers easily differ: white space between and inside
    // elements, entities known and unknown, CDATA, line endings, broken UTF-8, repeated keys, keys
    // without values and missing end tags. No expected result is listed, as the libplist reader
    // supplies it.
    const std::string body[] = {
        "<dict>\n</dict>",
        " \r\n<array>  <string>a</string>\r\n\t<true/><false/></array>\n",
        "<array><string/><string></string><dict/><array/></array>",
        "<array><string>&amp;&lt;&gt;</string><string>&amp;amp;</string></array>",
        "<string>&quot;&apos;</string>",
        "<string>&#65;&#x42;</string>",
        "<string>&bogus;</string>",
        "<string>a &amp b</string>",
        "<string>a\r\nb\rc\n</string>",
        "<string>  spaced  </string>",
        "<array><string>a>b</string><string>]]></string><key>k</key></array>",
        "<string><![CDATA[<raw>]]></string>",
        "<string>\xFF\xC0 broken</string>",
        "<dict><key>k\xFF</key><integer>1</integer><key>k\xFE</key><integer>2</integer></dict>",
        "<dict><key>&lt;k&gt;</key><true/></dict>",
        "<dict><key>a</key><string>1</string><key>a</key><string>2</string></dict>",
        "<dict><key>a</key></dict>",
        "<dict><string>a</string></dict>",
        "<key>a</key>",
        "<array><!-- note --><integer>1</integer></array>",
        "<true></true>",
        "<real>1.5</real>",
        "<data>AAEC</data>",
        "<date>2020-01-01T00:00:00Z</date>",
        "<array><string>a</array>",
        "<string>unclosed",
        "",
    };
    for (const auto& b : body) documents.push_back(kXMLHead + b + "\n</plist>\n");
    // Besides odd spellings, these sit on both sides of the integer limits: 2^63-1 and 2^63,
    // 2^64-1 and 2^64, -2^63 and the number below it.
    for (const char* n : {"0", "-0", "7", "007", "010", "0x10", "+5", " 5", "5 ", "-", "", "1e3", "9223372036854775807",
                          "9223372036854775808", "18446744073709551615", "18446744073709551616",
                          "-9223372036854775808", "-9223372036854775809", "99999999999999999999999"})
        documents.push_back(kXMLHead + "<integer>" + n + "</integer>\n</plist>\n");
    // The innermost empty array adds a level, so these documents hold kMaxDepth and kMaxDepth + 1
    // nested arrays.
    for (std::size_t levels : {PropertyList::kMaxDepth - 1, PropertyList::kMaxDepth}) {
        std::string nested;
        for (std::size_t i = 0; i < levels; ++i) nested += "<array>";
        nested += "<array/>";
        for (std::size_t i = 0; i < levels; ++i) nested += "</array>";
        documents.push_back(kXMLHead + nested + "</plist>");
    }
    documents.push_back(kXMLHead + "<true/>\n</plist>\ntrailing");
    documents.push_back(kXMLHead + "<true/>\n");
    documents.push_back("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>no doctype</string></plist>");
    // Only the first line break, the one after the XML declaration, becomes CR LF.
    documents.push_back(std::string(kXMLHead).replace(kXMLHead.find('\n'), 1, "\r\n") + "<true/></plist>");

    // Every cut of the stored file, and bytes of it changed at random to what matters in XML.
    const std::string stored = documents.front();
    for (std::size_t n = 0; n < stored.size(); n += 3) documents.push_back(stored.substr(0, n));
    std::mt19937 random(57);
    const std::string significant("<>/&;\0 \n-0123456789akdisty\xFF\xC3", 27);
    for (int round = 0; round < 2000; ++round) {
        std::string mutated = stored;
        // One to three bytes are replaced, depending on the round, each at a random place.
        for (int f = 0; f <= round % 3; ++f)
            mutated[random() % mutated.size()] = significant[random() % significant.size()];
        documents.push_back(std::move(mutated));
    }

    for (const auto& d : documents) {
        const Data data = dataFromString(d);
        // Stops at the first difference. Both readers must agree on refusing a document as well as
        // on its values, kinds and key order.
        ASSERT_EQ(typed(PropertyList::fromData(data)), typed(PropertyList::fromDataWithLibplist(data)))
            << d.substr(0, 400);
    }
}

TEST(PropertyList, ReadsHandWrittenXMLWithDatesAsSecondsSince1970) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>when</key><date>2020-01-01T00:00:00Z</date>
	<key>b</key><string>two &amp; &lt;three&gt;</string>
	<key>a</key><integer>-7</integer>
	<!-- a comment -->
	<key>c</key><data>AAEC/w==</data>
	<key>d</key><real>2.5</real>
	<key>e</key><true/>
</dict>
</plist>)";
    const auto v = PropertyList::fromData(dataFromString(xml));
    ASSERT_TRUE(v);
    EXPECT_EQ(keysOf(*v), (std::vector<std::string>{"when", "b", "a", "c", "d", "e"}));
    // 2020-01-01 is 18262 days after the start of 1970, and 18262 * 86400 gives 1577836800. The
    // date is read as a plain number, so nothing marks it as a date afterwards.
    EXPECT_DOUBLE_EQ((*v)["when"].get<double>(), 1577836800.0);
    EXPECT_EQ((*v)["b"], "two & <three>");
    EXPECT_EQ((*v)["a"], -7);
    // The base64 text AAEC/w== stands for the four bytes 0, 1, 2 and 255.
    EXPECT_EQ((*v)["c"], Value::binary({0, 1, 2, 255}));
    EXPECT_EQ((*v)["d"], 2.5);
    EXPECT_EQ((*v)["e"], true);
}

TEST(PropertyList, ValuesWithoutAPlistFormAreNotWritten) {
    struct Case {
        const char* what;
        Value value;
    };
    // The NUL cases pass an explicit length, as a string built from the bare literal would end
    // before the NUL.
    const Case cases[] = {
        {"null", Value()},
        {"null in a dictionary", {{"a", 1}, {"b", nullptr}}},
        {"null deep in an array", Value::array({1, Value::array({nullptr})})},
        {"NUL inside a text", std::string("a\0b", 3)},
        {"NUL inside a key", {{std::string("k\0", 2), 1}}},
    };
    kqtest::ScopedTempHome home;
    const std::string path = home.path() + "/out.plist";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(PropertyList::isPropertyList(c.value));
        EXPECT_TRUE(PropertyList::toXML(c.value).empty());
        EXPECT_TRUE(PropertyList::toBinary(c.value).empty());
        EXPECT_FALSE(PropertyList::writeFile(path, c.value, Format::binary));
        // All cases share one path, so a file left by any refused write would be noticed here.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Nesting is bounded both ways.
    Value deep = Value::array();
    // Wrapping the first array kMaxDepth + 1 times gives kMaxDepth + 2 levels, which is beyond the
    // limit.
    for (std::size_t i = 0; i < PropertyList::kMaxDepth + 1; ++i) deep = Value::array({deep});
    EXPECT_FALSE(PropertyList::isPropertyList(deep));
    EXPECT_TRUE(PropertyList::toBinary(deep).empty());
}

TEST(PropertyList, InvalidUTF8IsWrittenWithReplacements) {
    // The literal is split before "b" because a hexadecimal escape would otherwise take the letter
    // as a further digit. Each bad byte becomes the three bytes of U+FFFD, in keys as well as in
    // texts.
    const Value v = {{"k\xFF", "a\xC0" "b"}};
    const auto back = PropertyList::fromData(PropertyList::toBinary(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Value{{"k\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b"}}));
}

TEST(PropertyList, GarbageAndHostileInputGiveNullopt) {
    // 100000 levels could exhaust the stack of a reader that recurses without a limit, so the
    // refusal has to come from the depth check.
    std::string deepXML = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deepXML += "<array>";
    for (int i = 0; i < 100000; ++i) deepXML += "</array>";
    deepXML += "</plist>";

    // Nested one-element arrays, each referencing the next (two-byte references).
    const auto nested = [](std::size_t levels) {
        // Object i - 1 is an array whose single reference is i, high byte first, and the last
        // object is an empty array. nested(3) thus gives four arrays inside each other. One-byte
        // references would end at 255, too few for the 20000 levels used below.
        std::vector<Data> objects;
        for (std::size_t i = 1; i <= levels; ++i)
            objects.push_back({0xA1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)});
        objects.push_back({0xA0});
        return binaryPlist(objects, 0, 2);
    };
    // Each level of a binary "ladder" references the next one twice: 60 levels expand to 2^60
    // objects although the file is tiny.
    std::vector<Data> ladder;
    // Object i holds two references to object i + 1, so object 59 points twice at the final one.
    // There is no cycle and the depth is only about 60, so a reader has to bound the number of
    // expanded objects as well.
    for (std::uint8_t i = 0; i < 60; ++i)
        ladder.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    ladder.push_back({0x08});

    struct Case {
        const char* what;
        Data data;
    };
    // In the cycle case object 0 is an array that contains itself. The out-of-range cases have a
    // single object but refer to number 5, or name number 3 as the top. The oversized string and
    // array announce lengths far beyond the bytes present, which must be refused before anything
    // is reserved or read for them.
    const Case cases[] = {
        {"empty", {}},
        {"plain text", dataFromString("hello, world")},
        {"JSON", dataFromString(R"({"a":1})")},
        {"binary header only", dataFromString("bplist00")},
        {"unknown binary version", dataFromString("bplist15" + std::string(40, '\0'))},
        {"binary header and junk", dataFromString("bplist00" + std::string(64, '\x7f'))},
        {"unclosed XML", dataFromString("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>")},
        {"XML mismatched tags", dataFromString("<plist version=\"1.0\"><array><string>a</dict></array></plist>")},
        {"XML value without key", dataFromString("<plist version=\"1.0\"><dict><string>a</string><true/></dict></plist>")},
        {"XML unknown element", dataFromString("<plist version=\"1.0\"><bogus/></plist>")},
        {"XML with a NUL byte", dataFromString(std::string("<plist version=\"1.0\"><string>a\0b</string></plist>", 49))},
        {"XML nested beyond the limit", dataFromString(deepXML)},
        {"binary nested beyond the limit", nested(20000)},
        {"binary cycle", binaryPlist({{0xA1, 0x00}})},
        {"binary reference out of range", binaryPlist({{0xA1, 0x05}})},
        {"binary string longer than the file", binaryPlist({{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}})},
        {"binary array count beyond the file", binaryPlist({{0xAF, 0x12, 0x40, 0x00, 0x00, 0x00}})},
        {"binary top object out of range", binaryPlist({{0x08}}, 3)},
        {"binary shared references expanding exponentially", binaryPlist(ladder)},
    };
    for (const auto& c : cases) EXPECT_FALSE(PropertyList::fromData(c.data)) << c.what;

    // Nesting within the limit is still read.
    const auto within = PropertyList::fromData(nested(PropertyList::kMaxDepth - 2));
    ASSERT_TRUE(within);
    EXPECT_TRUE(within->is_array());
}

TEST(PropertyList, TruncatedAndCorruptedFilesNeverCrash) {
    const Value original = everyKind();
    const Data binary = PropertyList::toBinary(original);
    const Data xml = PropertyList::toXML(original);
    // The binary trailer sits at the end, so every cut-off copy is refused.
    for (std::size_t n = 0; n < binary.size(); ++n)
        EXPECT_FALSE(PropertyList::fromData(Data(binary.begin(), binary.begin() + n))) << n;
    // A cut anywhere before the closing tags leaves the XML incomplete.
    const std::string text(xml.begin(), xml.end());
    // The top value is a dictionary, so the last </dict> is its own end tag, and each shorter copy
    // lacks it.
    const std::size_t closing = text.rfind("</dict>");
    // Steps by 7 bytes, which still cuts inside tags, texts and entities at many different places.
    for (std::size_t n = 0; n < closing; n += 7)
        EXPECT_FALSE(PropertyList::fromData(Data(xml.begin(), xml.begin() + n))) << n;

    // Random byte flips: whatever is accepted is a plain value; when it has a plist form it
    // reads back the same from its own serialisation.
    std::mt19937 random(20240611);
    for (const Data* source : {&binary, &xml}) {
        for (int round = 0; round < 3000; ++round) {
            // Each round starts from the intact file, so damage does not add up; one to four bytes
            // are then overwritten.
            Data mutated = *source;
            const int flips = 1 + round % 4;
            for (int f = 0; f < flips; ++f)
                mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
            const auto v = PropertyList::fromData(mutated);
            if (!v || !PropertyList::isPropertyList(*v)) continue;  // texts may hold NUL
            // The check goes through the binary format for both sources, so values accepted from
            // damaged XML also have to survive the binary writer and reader.
            const auto again = PropertyList::fromData(PropertyList::toBinary(*v));
            ASSERT_TRUE(again);
            EXPECT_EQ(toJSONString(*again), toJSONString(*v));  // text form: NaN never equals itself
        }
    }
}

TEST(PropertyList, WritesFilesAtomicallyAndPrivately) {
    kqtest::ScopedTempHome home;
    const std::string path = home.path() + "/settings.plist";
    ASSERT_TRUE(PropertyList::writeFile(path, {{"v", 1}}, Format::xml));
    // Writes over the existing file in the other format. Reading back needs no format argument, as
    // the reader tells them apart by the data.
    ASSERT_TRUE(PropertyList::writeFile(path, {{"v", 2}, {"w", "x"}}, Format::binary));
    EXPECT_EQ(PropertyList::readFile(path), (Value{{"v", 2}, {"w", "x"}}));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits: the owner may read and write, group and others have
    // no access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the file itself is left in the folder: no temporary copies.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.plist"});

    // A missing parent folder makes the write fail; it is not created on the way.
    EXPECT_FALSE(PropertyList::writeFile(home.path() + "/missing/folder/x.plist", {{"v", 1}}));
    EXPECT_FALSE(PropertyList::readFile(home.path() + "/absent.plist"));
    EXPECT_FALSE(PropertyList::readFile(home.path()));  // a folder is not a file
}

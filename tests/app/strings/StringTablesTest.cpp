// The shipped string tables hold every key the code looks up with a literal key: the app's
// keys in both Localizable tables, the messaging library's in both of its bundle's tables.
// The sources are read as they are: each lookup helper's calls, a key taken where the argument
// is a literal (or a branch of a ?: of literals).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/StringsFile.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = fs::path(__FILE__).parent_path() / ".." / ".." / "..";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text with its comments blanked (string and character literals kept).
std::string withoutComments(const std::string& src) {
    std::string out = src;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '"' || c == '\'') {
            for (++i; i < out.size() && out[i] != c; ++i)
                if (out[i] == '\\') ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            const auto end = out.find("*/", i + 2);
            const auto stop = end == std::string::npos ? out.size() : end + 2;
            for (; i < stop; ++i)
                if (out[i] != '\n') out[i] = ' ';
            --i;
        }
    }
    return out;
}

struct Token {
    std::string text;  // a string literal's contents, a number, or one punctuation character
    bool literal = false, number = false;
};

// The tokens of one call's arguments, split at its top-level commas; `end` ends past ")".
std::vector<std::vector<Token>> arguments(const std::string& src, std::size_t open, std::size_t& end) {
    std::vector<std::vector<Token>> args(1);
    int depth = 0;
    for (std::size_t i = open; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '"') {
            std::string text;
            for (++i; i < src.size() && src[i] != '"'; ++i) {
                if (src[i] == '\\' && i + 1 < src.size()) ++i;
                text += src[i];
            }
            args.back().push_back({text, true, false});
        } else if (c == '\'') {
            for (++i; i < src.size() && src[i] != '\''; ++i)
                if (src[i] == '\\') ++i;
            args.back().push_back({"'", false, false});
        } else if (c == '(' || c == '[' || c == '{') {
            if (depth++ > 0) args.back().push_back({std::string(1, c)});
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                end = i + 1;
                return args;
            }
            args.back().push_back({std::string(1, c)});
        } else if (c == ',' && depth == 1) {
            args.emplace_back();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::string word;
            for (; i < src.size() && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_'); ++i) word += src[i];
            --i;
            args.back().push_back({word, false, std::isdigit(static_cast<unsigned char>(word[0])) != 0});
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            args.back().push_back({std::string(1, c)});
        }
    }
    end = src.size();
    return args;
}

// The values an argument may take: a literal (string, or number when `numbers`) standing alone
// or as a branch of a ?:. Nothing for an argument computed otherwise.
std::vector<std::string> values(const std::vector<Token>& arg, bool numbers) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const bool wanted = numbers ? arg[i].number : arg[i].literal;
        if (!wanted) continue;
        const bool before = i == 0 || arg[i - 1].text == "?" || arg[i - 1].text == ":";
        const bool after = i + 1 == arg.size() || arg[i + 1].text == "?" || arg[i + 1].text == ":";
        if (before && after) out.push_back(arg[i].text);
    }
    return out;
}

// A function that looks a key up: its name, which argument is the key, the files it is
// seen from ("" for every file), for a helper taking a number the key's prefix, and whether
// it is a member called on an object (bundle->localizedStringForKey).
struct Helper {
    std::string name;
    std::size_t keyArgument;
    std::string file;
    std::string numberedPrefix;
    bool member = false;
    // A variable the key is given to ("key = ...;") and then looked up with.
    bool assigned = false;
};

struct Source {
    std::string path;  // below the tree's root
    std::string text;
};

std::vector<Source> sources(const std::string& folder) {
    std::vector<Source> out;
    for (const auto& e : fs::recursive_directory_iterator(kRoot / folder)) {
        const auto ext = e.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        out.push_back({fs::relative(e.path(), kRoot).generic_string(), withoutComments(readAll(e.path()))});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

struct Call {
    std::string file;
    std::vector<std::string> keys;  // none: the key is computed (a wrapper passing its own on)
};

// Every call of the helper in the sources it is seen from.
std::vector<Call> calls(const std::vector<Source>& all, const Helper& helper) {
    std::vector<Call> out;
    for (const auto& src : all) {
        if (!helper.file.empty() && src.path != helper.file) continue;
        const std::string& t = src.text;
        for (std::size_t at = t.find(helper.name); at != std::string::npos; at = t.find(helper.name, at + 1)) {
            const auto word = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_'; };
            if (at > 0 && word(at - 1)) continue;
            if (at + helper.name.size() < t.size() && word(at + helper.name.size())) continue;
            // x.text(, x->text( and ns::text( are other functions, but for a member helper; a
            // helper of every file may be named with its scope (KQError::errorWithCodeAndKey).
            const std::string before = t.substr(at >= 2 ? at - 2 : 0, at >= 2 ? 2 : at);
            const bool ofObject = before.ends_with('.') || before == "->";
            if (!helper.member && (ofObject || (!helper.file.empty() && before == "::"))) continue;
            std::size_t open = at + helper.name.size();
            while (open < t.size() && std::isspace(static_cast<unsigned char>(t[open]))) ++open;
            if (helper.assigned) {
                if (open + 1 >= t.size() || t[open] != '=' || t[open + 1] == '=') continue;
                // The right-hand side up to its ";", read as one argument.
                std::size_t end = 0;
                const std::string rhs = "(" + t.substr(open + 1, t.find(';', open) - open - 1) + ")";
                out.push_back({src.path, values(arguments(rhs, 0, end).front(), false)});
                continue;
            }
            if (open >= t.size() || t[open] != '(') continue;
            std::size_t end = 0;
            const auto args = arguments(t, open, end);
            if (args.size() <= helper.keyArgument) continue;  // another overload
            const auto& arg = args[helper.keyArgument];
            // A definition or declaration: the key argument is a parameter.
            if (std::any_of(arg.begin(), arg.end(), [](const Token& k) { return k.text == "&" || k.text == "*" || k.text == "string"; }))
                continue;
            Call call{src.path, {}};
            if (helper.numberedPrefix.empty()) {
                call.keys = values(arg, false);
            } else {
                for (const auto& n : values(arg, true)) call.keys.push_back(helper.numberedPrefix + n);
            }
            out.push_back(std::move(call));
        }
    }
    return out;
}

platform::StringsFile::Table table(const std::string& path) {
    auto t = platform::StringsFile::readFile((kRoot / path).string());
    EXPECT_TRUE(t) << path;
    return t.value_or(platform::StringsFile::Table{});
}

struct Check {
    std::string what;
    std::vector<std::string> folders;
    // The table's lookup by the bundle (a key's call here is a wrapper's own when the key is
    // not a literal) and the other helpers over it.
    std::string base;
    std::size_t baseKeyArgument;
    std::vector<Helper> helpers;
    // The files whose calls may pass a computed key on: the wrappers above and the places
    // that hand a caller's key through a variable.
    std::set<std::string> forwarding;
    std::vector<std::string> tables;
};

std::vector<Check> checks() {
    return {
        {"app",
         {"app"},
         "localizedStringForKey",
         0,
         {{"localized", 0, ""},
          {"appString", 0, ""},
          {"appFormat", 0, ""},
          {"kqDeviceError", 1, ""},
          {"profileText", 0, "app/accounts/AccountMaterialViewController.cpp"},
          {"text", 0, "app/accounts/LoginViewController.cpp"},
          {"conversationText", 0, "app/chatkit/lists/VelkConversationListViewController.cpp"},
          {"chooseText", 0, "app/chatkit/lists/KQChooseViewController.cpp"},
          {"text", 0, "app/chatkit/util/NSDate+Category.cpp", "NSDateCategory.text"},
          {"showAlert", 0, "app/chatkit/helper/VelkSDKHelper.cpp"},
          {"signedOut", 0, "app/session/AppMessagingEvents.cpp"},
          {"fail", 0, "app/chatkit/device/KQAudioPlayerUtil.cpp"}},
         {"app/base/AppStrings.cpp", "app/chatkit/util/Localized.h", "app/chatkit/device/KQDeviceError.cpp",
          "app/accounts/AccountMaterialViewController.cpp", "app/accounts/LoginViewController.cpp",
          "app/chatkit/lists/VelkConversationListViewController.cpp", "app/chatkit/lists/KQChooseViewController.cpp",
          "app/chatkit/util/NSDate+Category.cpp", "app/chatkit/helper/VelkSDKHelper.cpp",
          "app/session/AppMessagingEvents.cpp", "app/chatkit/device/KQAudioPlayerUtil.cpp"},
         {"resources/en.lproj/Localizable.strings", "resources/zh-Hans.lproj/Localizable.strings"}},
        {"messaging library",
         {"sdk", "app"},
         "errorWithCodeAndKey",
         1,
         {{"localizedDescriptionForKey", 0, ""},
          {"errorWith", 1, "sdk/ChatService/KQChatManager/KQChatManager+Login.cpp"},
          {"errorWith", 1, "sdk/ChatService/KQChatManager/KQChatManager+GroupQueries.cpp"},
          {"errorWithKey", 1, "sdk/ChatService/KQChatManager/KQChatManager+Group.cpp"},
          {"errorWithKey", 1, "sdk/ChatService/KQChatManager/KQChatManager+GroupOperations.cpp"},
          {"errorWithKey", 1, "sdk/ChatService/KQChatManager/KQGroupInternal+Room.cpp"},
          {"error", 1, "sdk/ChatService/KQChatManager/KQChatManager+Download.cpp"},
          {"error", 1, "sdk/ChatService/KQChatManager/KQChatManager+BlockedList.cpp"},
          {"errorWith", 1, "sdk/ChatService/KQChatManager/KQChatManager+Chatroom.cpp"},
          {"error", 1, "sdk/Utility/IMCommon/XMPPManager/XMPPManager+Privacy.cpp"},
          {"callError", 1, "sdk/CallService/KQCallManager/KQCallManager+Call.cpp"},
          {"fail", 1, "sdk/CallService/xmpp_extension/XMPPManager/XMPPCallSignalling.cpp"},
          {"key", 0, "sdk/Utility/DNS/KQConfigManager.cpp", "", false, true}},
         {"sdk/ChatService/KQChatManager/types/KQError.cpp", "sdk/ChatService/KQChatManager/KQChatManager+Login.cpp",
          "sdk/ChatService/KQChatManager/KQChatManager+GroupQueries.cpp",
          "sdk/ChatService/KQChatManager/KQChatManager+Group.cpp",
          "sdk/ChatService/KQChatManager/KQChatManager+GroupOperations.cpp",
          "sdk/ChatService/KQChatManager/KQGroupInternal+Room.cpp",
          "sdk/ChatService/KQChatManager/KQChatManager+Download.cpp",
          "sdk/ChatService/KQChatManager/KQChatManager+BlockedList.cpp",
          "sdk/ChatService/KQChatManager/KQChatManager+Chatroom.cpp",
          "sdk/Utility/IMCommon/XMPPManager/XMPPManager+Privacy.cpp",
          "sdk/CallService/KQCallManager/KQCallManager+Call.cpp",
          "sdk/CallService/xmpp_extension/XMPPManager/XMPPCallSignalling.cpp", "sdk/Utility/DNS/KQConfigManager.cpp"},
         {"resources/TessaVo.bundle/en.lproj/KQInternationalization.strings",
          "resources/TessaVo.bundle/zh-Hans.lproj/KQInternationalization.strings"}},
    };
}

TEST(StringTables, EveryLiteralKeyTheCodeLooksUpIsInEveryShippedTable) {
    for (const auto& check : checks()) {
        SCOPED_TRACE(check.what);
        std::vector<Source> all;
        for (const auto& folder : check.folders) {
            auto some = sources(folder);
            all.insert(all.end(), some.begin(), some.end());
        }
        std::map<std::string, std::set<std::string>> keys;  // key → files looking it up
        auto take = [&](const std::vector<Call>& found) {
            for (const auto& c : found) {
                if (c.keys.empty())
                    EXPECT_TRUE(check.forwarding.contains(c.file))
                        << c.file << " looks a computed key up: a wrapper this test must list";
                for (const auto& k : c.keys) keys[k].insert(c.file);
            }
        };
        take(calls(all, {check.base, check.baseKeyArgument, "", "", true}));
        for (const auto& h : check.helpers) {
            const auto found = calls(all, h);
            EXPECT_FALSE(found.empty()) << h.name << " in " << (h.file.empty() ? "the sources" : h.file) << " is called nowhere";
            take(found);
        }
        ASSERT_FALSE(keys.empty());
        for (const auto& path : check.tables) {
            const auto t = table(path);
            for (const auto& [key, files] : keys)
                EXPECT_TRUE(t.contains(key)) << path << " lacks \"" << key << "\" (looked up in " << *files.begin() << ")";
        }
    }
}

// The scanner itself: what it takes for a key and what it leaves.
TEST(StringTables, TheScannerTakesLiteralsAndBranchesOnly) {
    const std::string src = withoutComments(R"(
        localized("a");                    // localized("commented")
        /* localized("blocked") */
        localized(flag ? "b" : "c");
        localized("d" + suffix);
        localized(key);
        x.localized("member");
        relocalized("other");
        kqDeviceError(-1, "e");
        text(h <= 6 ? 9 : 10);
        std::string localized(const std::string& key) { return key; }
    )");
    const std::vector<Source> all{{"f.cpp", src}};
    std::vector<std::vector<std::string>> got;
    for (const auto& c : calls(all, {"localized", 0, ""})) got.push_back(c.keys);
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"a"}, {"b", "c"}, {}, {}}));
    const auto device = calls(all, {"kqDeviceError", 1, ""});
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0].keys, std::vector<std::string>{"e"});
    const auto assigned = calls({{"g.cpp", "const char* key; key = \"k\"; if (key == other) {}"}}, {"key", 0, "g.cpp", "", false, true});
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned[0].keys, std::vector<std::string>{"k"});
    const auto numbered = calls(all, {"text", 0, "f.cpp", "T"});
    ASSERT_EQ(numbered.size(), 1u);
    EXPECT_EQ(numbered[0].keys, (std::vector<std::string>{"T9", "T10"}));
}

}  // namespace

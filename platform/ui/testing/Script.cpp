/*
 * Runs text scripts against a live Driver, one verb per line. runScript() reads the lines, and
 * runScriptLine() cuts each into a verb and its arguments and calls the matching Driver method;
 * gestures on a particular view go through scrollVerb(). Failure travels back as false, and a
 * number that does not parse throws and is caught in runScriptLine(), so it fails its line like
 * any other error. installScriptHost() registers the function that picks the interactive loop or a
 * script file and turns the outcome into a status.
 */
#include "platform/ui/testing/Script.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/ui/UIApplication.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/Driver.h"

namespace ui::test {

namespace {

// The verb and up to `count` arguments, the last taking the rest of the line.
std::vector<std::string> split(const std::string& line, std::size_t count) {
    // With count 1, "tap   Sign in" gives "tap" and "Sign in": spaces before a piece are skipped,
    // those inside the last piece stay. No piece is ever empty, so callers may look at its first
    // character.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() <= count) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        if (out.size() == count) {
            out.push_back(line.substr(i));
            break;
        }
        const std::size_t end = line.find(' ', i);
        out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? line.size() : end;
    }
    return out;
}

// stod throws when s does not start with a number, and runScriptLine() reports that as bad
// arguments. Fractions of a millisecond are cut off: "1.5" is 1500 ms, "0.0004" is 0.
std::chrono::milliseconds secondsArg(const std::string& s) {
    return std::chrono::milliseconds(static_cast<long long>(std::stod(s) * 1000));
}

// Gesture verbs on a view found by identifier or text: "swipe ID left", "drag ID dx dy",
// "pull-to-refresh ID", "pull-up ID", "select-row ID section row".
bool scrollVerb(Driver& drv, const std::string& verb, const std::string& id, const std::string& rest) {
    auto view = drv.findByIdOrText(id);
    if (!view) {
        std::fprintf(stderr, "ui script: nothing on screen is named or reads \"%s\"\n", id.c_str());
        return false;
    }
    if (verb == "swipe") return drv.swipe(view, rest);
    // A missing or unreadable number counts as 0, so "select-row list" means section 0, row 0.
    std::istringstream numbers(rest);
    double a = 0, b = 0;
    numbers >> a >> b;
    if (verb == "drag") return drv.drag(view, a, b);
    auto scroll = std::dynamic_pointer_cast<UIScrollView>(view);
    auto table = std::dynamic_pointer_cast<UITableView>(view);
    // The script names the section first, but indexPathForRow takes the row first, hence b before
    // a.
    if (verb == "select-row" && table) return drv.selectRow(table, NSIndexPath::indexPathForRow(long(b), long(a)));
    if (verb == "pull-to-refresh" && scroll) return drv.pullToRefresh(scroll);
    if (verb == "pull-up" && scroll) return drv.pullUp(scroll);
    std::fprintf(stderr, "ui script: \"%s\" is no %s\n", id.c_str(), verb == "select-row" ? "table" : "scroll view");
    return false;
}

}  // namespace

bool runScriptLine(Driver& drv, const std::string& raw) {
    // On a line of nothing but blanks find_last_not_of gives npos, and npos + 1 wraps to 0, which
    // leaves an empty line.
    const std::string line = raw.substr(0, raw.find_last_not_of(" \r\t") + 1);
    const auto words = split(line, 1);
    if (words.empty() || words[0][0] == '#') return true;
    const std::string& verb = words[0];
    const std::string arg = words.size() > 1 ? words[1] : "";
    const auto two = split(arg, 1);  // for verbs with two arguments
    const std::string first = two.size() > 0 ? two[0] : "", second = two.size() > 1 ? two[1] : "";
    try {
        if (verb == "tap") return drv.tap(arg);
        if (verb == "type") return drv.type(first, second);
        if (verb == "press-return") return drv.pressReturn();
        if (verb == "tap-alert") return drv.tapAlertButton(arg);
        if (verb == "type-in-alert") return drv.typeInAlert(std::stol(first), second);
        if (verb == "tap-bar") return drv.tapBarButton(arg);
        if (verb == "tap-back") return drv.tapBack();
        if (verb == "tap-tab") return drv.tapTab(std::stoul(arg));
        if (verb == "swipe-back") return drv.swipeFromLeftEdge();
        if (verb == "long-press") {
            if (second.empty()) return drv.longPress(first);
            return drv.longPress(first, std::stod(second));
        }
        if (verb == "swipe" || verb == "drag" || verb == "pull-to-refresh" || verb == "pull-up" || verb == "select-row")
            return scrollVerb(drv, verb, first, second);
        // The comma makes the line succeed once the call returns; settle, dump, background and
        // foreground do the same.
        if (verb == "advance") return drv.advance(std::stod(arg)), true;
        if (verb == "settle") return drv.settle(), true;
        if (verb == "wait-root")
            return drv.waitUntil([&] { return drv.rootViewController() && drv.rootViewController()->className() == first; },
                                 secondsArg(second));
        if (verb == "wait-text") {
            // The last word is the time, so the text may hold spaces: "wait-text Signed in 5"
            // waits 5 s for "Signed in". A single word waits 10 s. Text of several words needs the
            // time, or its last word is taken for one and fails to parse.
            const auto cut = arg.rfind(' ');
            const std::string text = cut == std::string::npos ? arg : arg.substr(0, cut);
            const std::string secs = cut == std::string::npos ? "10" : arg.substr(cut + 1);
            return drv.waitUntil([&] { return drv.findByText(text) != nullptr; }, secondsArg(secs));
        }
        if (verb == "snap") return drv.snapshot(arg);
        if (verb == "dump") return std::fputs(drv.dumpTree().c_str(), stdout), true;
        if (verb == "tap-outside-sheet") return drv.tapOutsideSheet();
        if (verb == "toggle") return drv.toggle(arg);
        if (verb == "pick-row") return drv.pickRow(first, std::stol(second));
        if (verb == "open-url") return drv.openURLIntoApp(arg);
        if (verb == "background") return drv.enterBackground(), true;
        if (verb == "foreground") return drv.enterForeground(), true;
    } catch (const std::exception&) {
        // Reached when a number is missing, unreadable or out of range, and also for any other
        // std::exception thrown while the verb runs.
        std::fprintf(stderr, "ui script: bad arguments in \"%s\"\n", line.c_str());
        return false;
    }
    std::fprintf(stderr, "ui script: unknown verb \"%s\"\n", verb.c_str());
    return false;
}

int runScript(Driver& drv, std::istream& in, bool interactive) {
    std::string line;
    // Once 1 it stays 1: an interactive session goes on after a failed line but still returns 1 at
    // the end of input.
    int status = 0;
    while (true) {
        if (interactive) std::fputs("ui> ", stdout), std::fflush(stdout);
        if (!std::getline(in, line)) break;
        if (runScriptLine(drv, line)) continue;
        status = 1;
        if (!interactive) break;
    }
    return status;
}

void installScriptHost() {
    setScriptHost([](const UIScriptOptions& options) {
        Driver drv;
        drv.setSnapDir(options.snapDir);
        if (options.repl) return runScript(drv, std::cin, true);
        std::ifstream file(options.scriptPath);
        if (!file) {
            // Status 2 tells an unreadable file from a script that ran and failed, which gives 1.
            std::fprintf(stderr, "ui script: cannot read %s\n", options.scriptPath.c_str());
            return 2;
        }
        const int status = runScript(drv, file, false);
        if (!options.snapDir.empty()) std::printf("pictures: %s\n", options.snapDir.c_str());
        return status;
    });
}

}  // namespace ui::test

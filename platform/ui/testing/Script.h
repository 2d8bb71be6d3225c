#pragma once
// UI scripts: Driver verbs, one per line ("#" starts a comment; arguments after the verb are
// separated by spaces, the last one takes the rest of the line):
//   tap ID|TEXT            type ID|TEXT TEXT       press-return
//   tap-alert TITLE        type-in-alert I TEXT    tap-bar left|right|TITLE
//   tap-back               tap-tab I               swipe-back
//   advance SECS           settle                  wait-root CLASS SECS
//   wait-text TEXT SECS    snap NAME               dump
//   background             foreground              tap-outside-sheet
//   toggle ID|TEXT         pick-row ID ROW         open-url URL
// Main thread.
#include <istream>
#include <string>

namespace ui::test {

class Driver;

// Runs the lines; a script stops at the first failure (status 1), a read-eval loop goes on.
int runScript(Driver& driver, std::istream& in, bool interactive);
// Runs one line; false on failure or an unknown verb.
bool runScriptLine(Driver& driver, const std::string& line);
// Lets UIApplicationMain run --ui-script FILE and --ui-repl through a live Driver.
void installScriptHost();

}  // namespace ui::test

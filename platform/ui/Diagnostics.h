#pragma once
// Misuse of the UI layer never throws: it is recorded here (presenting while presenting, a
// missing image, a tap blocked by another view, typing into a field that is not editing) and
// tests may require the list to be empty. Any thread.
#include <string>
#include <vector>

namespace ui {

struct Diagnostic {
    std::string kind;  // short key, e.g. "missing image"
    std::string text;  // what happened, with the names involved
};

std::vector<Diagnostic> diagnostics();
void diagnose(std::string kind, std::string text);
void clearDiagnostics();

// Debug builds abort when called off the main thread; release builds do nothing.
void assertMainThread(const char* where);

}  // namespace ui

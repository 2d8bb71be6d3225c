#pragma once
// WebKitGTK (4.1, JavaScriptCore inside) as the web views' page engine: each web view's pages
// in a WebKitWebView in an off-screen GTK window, on the X display in $DISPLAY (Xvfb under
// the tests), with GLib's main context pumped by the app's run loop. Page pixels reach the view
// as its layer's contents (a snapshot when a load finishes and when the size changes); the
// web view's should-start is WebKit's navigation-policy decision; page functions for the app
// come through a script-message handler in a script world of their own, given only to main
// frames of their origin. Pages stay loopback only: loads of other hosts fail before any
// connection, and every request to another host goes to a proxy that does not exist.
// Main thread.
#include <string>

namespace ui::web {

// Starts GTK and WebKit and installs the engine (WebEngine::install) and the run loop's GLib
// pump. False, with the reason, when there is no display or GTK cannot open it; nothing is
// installed then and web views keep running without an engine. Once per process: later calls
// give the first answer.
bool startWebKitEngine(std::string* error = nullptr);

}  // namespace ui::web

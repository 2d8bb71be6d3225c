#pragma once
// The app on a desktop screen (SDL2): a window of the UI screen's size showing what the
// renderer draws, redrawn after any main-queue work that changed the picture, at most 60 times
// a second. The mouse is the finger: press, moves and release go through the same hit-testing
// and gesture path as the test Driver's touches (TouchSequence); the wheel scrolls the scroll
// view under the pointer. Keyboard text (an input method's too) goes to the first responder,
// with the editing keys of HardwareKeys.h: return, backspace, delete, the arrows, home, end,
// tab / shift-tab between fields, and paste of the desktop's clipboard (ctrl-V, shift-insert);
// closing the window ends the app as SIGTERM does.
//
// Idle costs nothing: a thread waits on the display connection and hands new events to the
// main queue; the window draws only after the main queue ran something. Main thread.
#include <memory>

#include "platform/ui/UIApplication.h"

namespace ui::display {

class DesktopWindow;

// Opens the window (SDL's video driver picks the display); null with the reason on stderr.
std::shared_ptr<DesktopWindow> open(const UIDisplayOptions& options);

// Lets UIApplicationMain open the window for --ui-window.
void installDisplayHost();

}  // namespace ui::display

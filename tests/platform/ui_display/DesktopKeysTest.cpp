// The desktop window's keyboard: key and text events pushed into SDL (its dummy video driver,
// no display needed) reach the first responder as a person's keys would: text at the caret,
// the arrows, Home / End, Delete, Backspace, Tab / Shift-Tab between fields, paste of the
// clipboard with Ctrl-V and Shift-Insert, and Return.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/display/DesktopWindow.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

void pushKey(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

void pushText(const std::string& text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::strncpy(event.text.text, text.c_str(), sizeof(event.text.text) - 1);
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

bool until(const std::function<bool()>& pred) { return platform::RunLoop::main().runUntil(pred, 10s); }

struct Returns : NSObject {
    int count = 0;
    void returned() { ++count; }
};

}  // namespace

TEST(DesktopWindow, KeysEditTheFirstRespondersTextAtItsCaretAndTabMovesBetweenFields) {
    test::App app;
    test::Driver drv(app);
    auto screen = std::make_shared<UIViewController>();
    auto phone = UITextField::initWithFrame(CGRectMake(20, 100, 280, 30));
    auto password = UITextField::initWithFrame(CGRectMake(20, 150, 280, 30));
    auto returns = std::make_shared<Returns>();
    password->addTarget(returns, &Returns::returned, UIControlEventEditingDidEndOnExit);
    screen->view()->addSubview(password);
    screen->view()->addSubview(phone);
    drv.setRoot(screen);
    ASSERT_TRUE(drv.tap(phone));

    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto window = display::open(UIDisplayOptions{1, ""});
    ASSERT_TRUE(window);

    // Typed text goes in at the caret; Left moves it back over one character.
    pushText("ac");
    pushKey(SDLK_LEFT);
    pushText("b");
    EXPECT_TRUE(until([&] { return phone->text() == "abc"; })) << phone->text();
    // Home and Delete take the first character; End and Backspace the last.
    pushKey(SDLK_HOME);
    pushKey(SDLK_DELETE);
    pushKey(SDLK_END);
    pushKey(SDLK_BACKSPACE);
    EXPECT_TRUE(until([&] { return phone->text() == "b"; })) << phone->text();
    // Paste from the clipboard, both ways; Ctrl-V types no "v".
    ASSERT_EQ(SDL_SetClipboardText("138"), 0) << SDL_GetError();
    pushKey(SDLK_HOME);
    pushKey(SDLK_v, KMOD_LCTRL);
    pushKey(SDLK_END);
    pushKey(SDLK_INSERT, KMOD_LSHIFT);
    EXPECT_TRUE(until([&] { return phone->text() == "138b138"; })) << phone->text();
    pushKey(SDLK_v);  // a plain V pastes nothing: its text comes as text input
    pushText("!");
    EXPECT_TRUE(until([&] { return phone->text() == "138b138!"; })) << phone->text();

    // Tab to the field below, whatever order the fields were added in; Shift-Tab back.
    pushKey(SDLK_TAB);
    pushText("pw");
    EXPECT_TRUE(until([&] { return password->text() == "pw"; })) << password->text();
    pushKey(SDLK_TAB, KMOD_RSHIFT);
    pushText("?");
    EXPECT_TRUE(until([&] { return phone->isEditing() && phone->text() == "138b138!?"; })) << phone->text();

    // Return is the return key of the field editing.
    pushKey(SDLK_TAB);
    pushKey(SDLK_RETURN);
    EXPECT_TRUE(until([&] { return returns->count == 1; }));
    EXPECT_EQ(password->text(), "pw");
}

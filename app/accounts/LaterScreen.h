#pragma once
// A titled stand-in for a screen of a later subsystem that the member's own screens open
// (friend circle, wallet top-up and promotion, QR code, the shop's pages): it names the screen
// it stands for and keeps the arguments the opener handed over. Each is replaced by its real
// screen when that subsystem is built. Main thread.
#include <memory>
#include <string>

#include "platform/Value.h"
#include "base/BaseViewController.h"

class LaterScreen : public BaseViewController {
public:
    static std::shared_ptr<LaterScreen> make(std::string screenClass, std::string title,
                                             platform::Value arguments = platform::Value::object()) {
        auto screen = ui::makeController<LaterScreen>();
        screen->screenClass = std::move(screenClass);
        screen->arguments = std::move(arguments);
        screen->setTitle(std::move(title));
        return screen;
    }
    std::string screenClass;
    platform::Value arguments;
};

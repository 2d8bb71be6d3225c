#pragma once
// Named events passed up the responder chain. A responder that handles events adopts Router and
// overrides routerEventWithName; to let an event go on it calls the base, which passes the same
// name and dictionary to its next responder. Responders that do not adopt Router pass events on
// unchanged; past the end of the chain an event is dropped. Main thread.
#include <any>
#include <map>
#include <memory>
#include <string>

namespace ui {
class UIResponder;
}

using RouterUserInfo = std::map<std::string, std::any>;

class Router {
public:
    virtual ~Router() = default;
    // The base: passes the event to this responder's next responder.
    virtual void routerEventWithName(const std::string& eventName, const RouterUserInfo& userInfo);
};

// The base behaviour for any responder: the event goes to its next responder (which handles it
// when it adopts Router, else passes it on).
void routerEventWithName(const ui::UIResponder& responder, const std::string& eventName, const RouterUserInfo& userInfo);

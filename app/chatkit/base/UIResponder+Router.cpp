/*
 * Walks up from the sender's next responder and stops at the first Router; the event goes further
 * only if that handler calls the base, which resumes the walk above it.
 */
#include "chatkit/base/UIResponder+Router.h"

#include "platform/ui/UIResponder.h"

void routerEventWithName(const ui::UIResponder& responder, const std::string& eventName,
                         const RouterUserInfo& userInfo) {
    for (auto next = responder.nextResponder(); next; next = next->nextResponder()) {
        if (auto* handler = dynamic_cast<Router*>(next.get())) {
            handler->routerEventWithName(eventName, userInfo);
            return;
        }
    }
}

void Router::routerEventWithName(const std::string& eventName, const RouterUserInfo& userInfo) {
    // Without a responder behind this Router there is no chain to follow.
    if (const auto* responder = dynamic_cast<const ui::UIResponder*>(this))
        ::routerEventWithName(*responder, eventName, userInfo);
}

#pragma once
// The call screen in its plain form (the chat screens bring the full one): the other party's
// name, "接听" (answer, incoming calls only) and "挂断" (hang up). Hanging up ends the call
// with reason hang-up, dismisses the screen and posts "callControllerClose". Main thread.
#include <memory>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"
#include "session/CallCenter.h"

class CallViewController : public ui::UIViewController {
public:
    static std::shared_ptr<CallViewController> initWithSession(const CallSession& session, bool isIncoming);
    // The camera may be used for a video call.
    static bool canVideo();

    const CallSession& session() const { return session_; }
    bool isIncoming() const { return incoming_; }
    std::shared_ptr<ui::UILabel> nameLabel, statusLabel;
    std::shared_ptr<ui::UIButton> answerButton, hangupButton;

    void loadView() override;
    void answer();
    void hangup();

private:
    CallSession session_;
    bool incoming_ = false;
};

#pragma once
// The text-message composer stand-in: a screen the app presents with recipients and a body.
// Whether the device can send texts is set by tests (yes when nobody set it). On screen: a bar
// with "取消" and "发送", the recipients and the body. "发送" records the message in the service
// call log ("MFMessageComposeViewController.send": {"recipients", "body"}) and tells the
// delegate Sent; "取消" tells it Cancelled; a send a test marked to fail (setNextSendFails)
// records nothing and tells it Failed. Nothing leaves the process. As on the phone, the
// composer does not dismiss itself: the delegate does. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIViewController.h"

namespace ui {

class MFMessageComposeViewController;
class UILabel;

enum MessageComposeResult { MessageComposeResultCancelled, MessageComposeResultSent, MessageComposeResultFailed };

class MFMessageComposeViewControllerDelegate {
public:
    virtual ~MFMessageComposeViewControllerDelegate() = default;
    virtual void messageComposeViewController(const std::shared_ptr<MFMessageComposeViewController>&,
                                              MessageComposeResult) {}
};

class MFMessageComposeViewController : public UIViewController {
public:
    static constexpr const char* kSendCall = "MFMessageComposeViewController.send";

    static bool canSendText();
    // Tests: what canSendText answers from now on (nullopt: yes).
    static void setCanSendText(std::optional<bool> can);
    // Tests: the next "发送" fails (once).
    static void setNextSendFails(bool fails);

    std::vector<std::string> recipients;
    std::string body;
    std::weak_ptr<MFMessageComposeViewControllerDelegate> messageComposeDelegate;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    // The member's choice: what the two bar buttons do.
    void send();
    void cancel();

private:
    void finish(MessageComposeResult result);
    std::weak_ptr<UILabel> recipientsLabel_, bodyLabel_;
    bool finished_ = false;
};

}  // namespace ui

// The text-message composer stand-in: what it shows, the member's choices through its two
// buttons, the one end it reports, a marked send failing once, and what it records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/services/ServiceCallLog.h"
#include "platform/ui/MFMessageComposeViewController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using platform::services::ServiceCallLog;

namespace {

// Taps the message composer's send and cancel buttons and compares what comes out on three sides:
// the results given to the delegate, the calls kept in ServiceCallLog and the labels on screen.
// One log object is the delegate of four composers in turn, so its vector grows through the whole
// test and the last comparison covers the full history. The call log and the composer's switches
// are static, so the log is cleared before the first composer and the canSendText override is
// lifted at the end.
struct ComposeLog : MFMessageComposeViewControllerDelegate {
    std::vector<MessageComposeResult> results;
    void messageComposeViewController(const std::shared_ptr<MFMessageComposeViewController>&,
                                      MessageComposeResult result) override {
        results.push_back(result);
    }
};

TEST(MessageComposer, ShowsTheMessageAndReportsOneEndPerComposer) {
    test::App app{{.screen = {320, 568}}};
    test::Driver drv{app};
    auto root = makeController<UIViewController>();
    drv.setRoot(root);
    drv.settle();
    auto log = std::make_shared<ComposeLog>();
    // Presents a fresh composer with the same message. The delegate is set before presenting, and
    // the clock moves one second on so that the animated presentation is over before a button is
    // tapped.
    auto compose = [&] {
        auto c = makeController<MFMessageComposeViewController>();
        c->recipients = {"138 0013 8000"};
        c->body = "hello\nhttp://x.cn";
        c->messageComposeDelegate = log;
        root->presentViewController(c, true);
        drv.settle();
        drv.advance(1);
        return c;
    };
    ServiceCallLog::clear();

    auto c = compose();
    EXPECT_EQ(drv.top<MFMessageComposeViewController>(), c);
    const auto to = std::dynamic_pointer_cast<UILabel>(drv.find("composerRecipients"));
    const auto body = std::dynamic_pointer_cast<UILabel>(drv.find("composerBody"));
    ASSERT_TRUE(to && body);
    EXPECT_EQ(to->text(), "收件人: 138 0013 8000");
    EXPECT_EQ(body->text(), "hello\nhttp://x.cn");
    ASSERT_TRUE(drv.tap("composerSendBtn"));
    // It does not dismiss itself: a second tap reports nothing more.
    ASSERT_TRUE(drv.tap("composerSendBtn"));
    EXPECT_EQ(log->results, std::vector<MessageComposeResult>{MessageComposeResultSent});
    // An assert rather than an expect, because the next lines index the first call.
    ASSERT_EQ(ServiceCallLog::calls().size(), 1u);
    EXPECT_EQ(ServiceCallLog::calls()[0].name, MFMessageComposeViewController::kSendCall);
    EXPECT_EQ(ServiceCallLog::calls()[0].arguments,
              (platform::Value{{"recipients", platform::Value::array({"138 0013 8000"})}, {"body", "hello\nhttp://x.cn"}}));
    c->dismissViewControllerAnimated(false);
    drv.settle();

    // A marked send fails once and records nothing; the next composer sends again.
    MFMessageComposeViewController::setNextSendFails(true);
    c = compose();
    ASSERT_TRUE(drv.tap("composerSendBtn"));
    c->dismissViewControllerAnimated(false);
    drv.settle();
    c = compose();
    ASSERT_TRUE(drv.tap("composerCancelBtn"));
    c->dismissViewControllerAnimated(false);
    drv.settle();
    c = compose();
    ASSERT_TRUE(drv.tap("composerSendBtn"));
    // Four composers give four results, so the first one's second tap added none. Only the two
    // Sent results have a logged call, which makes the count below 2.
    EXPECT_EQ(log->results, (std::vector<MessageComposeResult>{MessageComposeResultSent, MessageComposeResultFailed,
                                                               MessageComposeResultCancelled, MessageComposeResultSent}));
    EXPECT_EQ(ServiceCallLog::calls().size(), 2u);

    EXPECT_TRUE(MFMessageComposeViewController::canSendText());
    MFMessageComposeViewController::setCanSendText(false);
    EXPECT_FALSE(MFMessageComposeViewController::canSendText());
    // nullopt drops the forced answer, and the default, true, is back for code that runs later in
    // this process.
    MFMessageComposeViewController::setCanSendText(std::nullopt);
    EXPECT_TRUE(MFMessageComposeViewController::canSendText());
}

}  // namespace

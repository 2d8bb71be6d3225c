// The message builders with nobody signed in: the message still comes back at once, and the
// failure reaches the chat-manager delegates as a send error.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "app/chatkit/KitFixtures.h"
#include "chatkit/helper/VelkSDKHelper.h"
#include "platform/dispatch/RunLoop.h"
#include "support/ChatEventRecorder.h"

namespace {

using namespace std::chrono_literals;

TEST(MessageBuilder, SignedOutSendsComeBackAndFailWithNotSignedIn) {
    kit::KitApp kitApp;
    auto chat = TessaVo::sharedInstance()->chatManager();
    auto events = kqtest::ChatEventRecorder::answeringAll({KQChatManagerChatDelegate::kDidSendMessage});
    // Registered before the sends, so no failure can be reported before the recorder listens.
    chat->addDelegate(events, nullptr);
    const std::shared_ptr<KQMessage> sent[] = {
        VelkSDKHelper::sendTextMessage(chat, "hello", "Bob", 0, false, std::nullopt),
        VelkSDKHelper::sendLocationMessageWithLatitude(chat, 1.5, 2.5, "here", "bob", 0, false, std::nullopt),
    };
    for (const auto& m : sent) {
        ASSERT_TRUE(m);
        // The text message was addressed to "Bob": the receiver's name is lowercased on the way.
        EXPECT_EQ(m->to(), "bob");
        EXPECT_EQ(m->messageBodies().size(), 1u);
    }
    // The sends have returned by now; their failures arrive while the main loop runs. The wait
    // ends at the second event, and the 30 seconds are only a limit.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return events->events().size() >= 2; }, 30s));
    for (const auto& e : events->events()) {
        EXPECT_EQ(e.code, 1002) << e.line();
        // Either message is accepted, as the order of the two failures is not fixed.
        EXPECT_TRUE(e.message == sent[0] || e.message == sent[1]);
    }
    // The manager comes from a shared instance that outlives this test, so the recorder is taken
    // off again.
    chat->removeDelegate(events.get());
}

}  // namespace

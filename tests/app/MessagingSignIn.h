#pragma once
// Signing the app's chat engine in and off against a suite's messaging service.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "app/ClockSteps.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/testing/Driver.h"
#include "support/AppSettingsFile.h"

namespace kqtest {

// Points the engine at the service (its certificate trusted) and signs `name` in; false, with
// the engine's error as a test failure, when it cannot. `forgetStoredLogin` first drops the
// login an earlier sign-in kept.
inline bool signInToMessaging(const peers::MessagingService& service, const std::string& name,
                              const std::string& password, bool forgetStoredLogin = false) {
    auto facade = TessaVo::sharedInstance();
    platform::Value params = service.clientServerParams();
    params[TessaVo::kAppkey] = kTestMessagingAppKey;
    if (facade->registerPrivateServerWithParams(params)) return false;
    XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
    if (forgetStoredLogin) KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
    std::shared_ptr<KQError> error;
    const auto info = facade->chatManager()->loginWithUsername(name, password, &error);
    if (error) ADD_FAILURE() << error->description();
    return info && !error;
}

// Signs the engine off when it is signed in. Its sign-off waits on the manual clock, which the
// driver moves in 0.1 s steps (30 s at the most) while the main loop runs; whether it ended.
inline bool signOffMessaging(ui::test::Driver& drv) {
    auto chat = TessaVo::sharedInstance()->chatManager();
    if (chat->loginState() == KQChatManager::kLoginStateIdle) return true;
    bool done = false;
    chat->asyncLogoffWithUnbindDeviceToken(
        false, [&](const std::optional<platform::Value>&, std::shared_ptr<KQError>) { done = true; },
        platform::DispatchQueue::main());
    return stepClockUntil(drv, [&] { return done; });
}

}  // namespace kqtest

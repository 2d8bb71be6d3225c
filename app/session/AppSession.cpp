#include "session/AppSession.h"

#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "api/AppClients.h"
#include "base/AppSettings.h"
#include "session/AppMessagingEvents.h"
#include "session/DatabaseManager.h"

AppSession::AppSession(Parts parts) : parts_(std::move(parts)) {}

std::shared_ptr<AppSession> AppSession::make() {
    return std::make_shared<AppSession>(Parts{TessaVo::sharedInstance(), api::AppClients::make(),
                                              DatabaseManager::defaultManager()});
}

std::shared_ptr<KQChatManager> AppSession::chatManager() const { return parts_.engine->chatManager(); }
std::shared_ptr<KQCallManager> AppSession::callManager() const { return parts_.engine->callManager(); }
std::shared_ptr<KQDeviceManager> AppSession::deviceManager() const { return parts_.engine->deviceManager(); }
std::shared_ptr<KQPushManager> AppSession::pushManager() const { return parts_.engine->pushManager(); }
std::string AppSession::sdkVersion() const { return parts_.engine->sdkVersion(); }

void AppSession::uploadLog(std::function<void(const std::optional<std::string>&)> completion) const {
    parts_.engine->asyncUploadLogToServerWithCompletion([completion = std::move(completion)](const std::shared_ptr<KQError>& error) {
        if (completion) completion(error ? std::optional<std::string>(error->description()) : std::nullopt);
    });
}
std::shared_ptr<const AppSettings> AppSession::settings() const { return AppSettings::current(); }

const std::shared_ptr<AppMessagingEvents>& AppSession::events() {
    if (!events_) events_ = std::make_shared<AppMessagingEvents>(chatManager());
    return events_;
}

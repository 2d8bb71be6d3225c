#include "chatkit/helper/NSObject+TessaVo.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"

void registerTessaVoLiteNotification(const std::shared_ptr<KQChatManagerDelegate>& object) {
    if (!object) return;
    auto chat = TessaVo::sharedInstance()->chatManager();
    chat->removeDelegate(object.get());
    chat->addDelegate(object, nullptr);
}

void unregisterTessaVoLiteNotification(const KQChatManagerDelegate* object) {
    TessaVo::sharedInstance()->chatManager()->removeDelegate(object);
}

void registerTessaVoNotification(const std::shared_ptr<KQChatManagerDelegate>& object) {
    registerTessaVoLiteNotification(object);
}

void unregisterTessaVoNotification(const KQChatManagerDelegate* object) {
    unregisterTessaVoLiteNotification(object);
}

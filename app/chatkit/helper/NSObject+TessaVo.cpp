/*
 * Adds and removes chat-manager delegates behind null checks. The functions without Lite in their
 * name forward to the Lite ones, so both kinds share one registration and undoing either undoes
 * both.
 */
#include "chatkit/helper/NSObject+TessaVo.h"

#include "ChatService/KQChatManager/KQChatManager.h"

void registerTessaVoLiteNotification(const std::shared_ptr<KQChatManager>& chatManager,
                                     const std::shared_ptr<KQChatManagerDelegate>& object) {
    if (!object || !chatManager) return;
    chatManager->removeDelegate(object.get());
    chatManager->addDelegate(object, nullptr);
}

// Takes a raw pointer, so an object can pass itself from its destructor, when no shared_ptr to it
// is left.
void unregisterTessaVoLiteNotification(const std::shared_ptr<KQChatManager>& chatManager,
                                       const KQChatManagerDelegate* object) {
    if (chatManager) chatManager->removeDelegate(object);
}

void registerTessaVoNotification(const std::shared_ptr<KQChatManager>& chatManager,
                                 const std::shared_ptr<KQChatManagerDelegate>& object) {
    registerTessaVoLiteNotification(chatManager, object);
}

void unregisterTessaVoNotification(const std::shared_ptr<KQChatManager>& chatManager,
                                   const KQChatManagerDelegate* object) {
    unregisterTessaVoLiteNotification(chatManager, object);
}

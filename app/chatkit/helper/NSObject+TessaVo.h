#pragma once
// Registering an object with the messaging client's managers (the member's session's) as their
// delegate. Each registration removes the object first, so registering twice leaves it
// registered once. Delegates are held weakly and called on the main queue. Main thread.
#include <memory>

class KQChatManager;
class KQChatManagerDelegate;

// With the chat manager only.
void registerTessaVoLiteNotification(const std::shared_ptr<KQChatManager>& chatManager,
                                     const std::shared_ptr<KQChatManagerDelegate>& object);
void unregisterTessaVoLiteNotification(const std::shared_ptr<KQChatManager>& chatManager,
                                       const KQChatManagerDelegate* object);
// With the chat manager, then the call manager. The call engine offers no call manager with
// delegates yet: until it does, these reach the chat manager alone.
void registerTessaVoNotification(const std::shared_ptr<KQChatManager>& chatManager,
                                 const std::shared_ptr<KQChatManagerDelegate>& object);
void unregisterTessaVoNotification(const std::shared_ptr<KQChatManager>& chatManager,
                                   const KQChatManagerDelegate* object);

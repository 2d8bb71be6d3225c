#pragma once
// Remote-debug commands: the chat engine hands it every received command message first.
#include <memory>

class KQMessage;

class DXAdvancedDebugManager {
public:
    // nullptr when the message is consumed: no message, a first body that is no command body,
    // or a command body whose action is no text. Otherwise the message, to be handled as usual.
    static std::shared_ptr<KQMessage> receiveDebugCMDMessage(const std::shared_ptr<KQMessage>& message);
};

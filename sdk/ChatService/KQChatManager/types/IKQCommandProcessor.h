#pragma once
// A processor of received command messages.
#include <memory>

class KQMessage;

class IKQCommandProcessor {
public:
    virtual ~IKQCommandProcessor() = default;
    virtual bool process(const std::shared_ptr<KQMessage>& message) = 0;
    virtual bool canProcess(const std::shared_ptr<KQMessage>& message) = 0;
};

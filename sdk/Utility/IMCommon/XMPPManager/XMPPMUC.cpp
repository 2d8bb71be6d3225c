#include "Utility/IMCommon/XMPPManager/XMPPMUC.h"

XMPPMUC::XMPPMUC(std::shared_ptr<platform::DispatchQueue> queue) : XMPPModule(std::move(queue)) {}

std::shared_ptr<XMPPMUC> XMPPMUC::initWithDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    return std::make_shared<XMPPMUC>(std::move(queue));
}

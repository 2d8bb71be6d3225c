#include "Utility/IMCommon/XMPPManager/XMPPPrivacy.h"

XMPPPrivacy::XMPPPrivacy(std::shared_ptr<platform::DispatchQueue> queue) : XMPPModule(std::move(queue)) {}

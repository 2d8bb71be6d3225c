#pragma once
// The client's resource bundle "TessaVo.bundle" beside the app's main bundle.
#include <memory>

#include "platform/foundation/Bundle.h"

// nullptr when the main bundle holds no "TessaVo.bundle".
std::shared_ptr<platform::Bundle> kq_sdkBundle();

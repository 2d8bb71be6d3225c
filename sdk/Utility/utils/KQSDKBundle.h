#pragma once
// The client's resource bundle, the one accessor of error texts, the built-in key, prompts
// and the configuration file: the bundle set with kq_setSdkBundle, else "TessaVo.bundle"
// beside the app's main bundle.
#include <memory>

#include "platform/foundation/Bundle.h"

// nullptr when none was set and the main bundle holds no "TessaVo.bundle".
std::shared_ptr<platform::Bundle> kq_sdkBundle();
// nullptr returns to the main bundle's "TessaVo.bundle".
void kq_setSdkBundle(std::shared_ptr<platform::Bundle> bundle);

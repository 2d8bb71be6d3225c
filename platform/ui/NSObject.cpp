/*
 * Derives a short readable class name from an object's runtime type, falling back to the mangled
 * name when demangling fails.
 */
#include "platform/ui/NSObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace ui {

std::string NSObject::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    // The demangler's buffer comes from malloc; name already holds a copy, and freeing null is
    // allowed.
    std::free(demangled);
    // Drop namespaces, but not those inside template arguments.
    const auto open = name.find('<');
    const auto colon = name.rfind("::", open == std::string::npos ? std::string::npos : open);
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

}  // namespace ui

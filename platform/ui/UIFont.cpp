/*
 * Makes font values whose weight is fixed at creation; resizing carries it over.
 */
#include "platform/ui/UIFont.h"

namespace ui {

UIFont UIFont::systemFontOfSize(double size) { return UIFont(".SFUIText", size, false); }
UIFont UIFont::boldSystemFontOfSize(double size) { return UIFont(".SFUIText-Bold", size, true); }
UIFont UIFont::fontWithName(const std::string& name, double size) {
    // The match is case-sensitive: "Arial-BoldMT" is bold, "arial-bold" is not.
    return UIFont(name, size, name.find("Bold") != std::string::npos);
}
UIFont UIFont::fontWithSize(double size) const { return UIFont(name_, size, bold_); }

}  // namespace ui

/*
 * Keeps one process-wide pasteboard, made on first use and shared by callers.
 */
#include "platform/ui/UIPasteboard.h"

#include "platform/NeverDestroyed.h"

namespace ui {

UIPasteboard& UIPasteboard::generalPasteboard() {
    static platform::NeverDestroyed<UIPasteboard> board;
    return *board;
}

}  // namespace ui

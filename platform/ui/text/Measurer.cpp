/*
 * Holds the process-wide choice of text measurer behind measurer(), and gives ScriptedMeasurer its
 * lookup by exact string with the MetricModel as fallback.
 */
#include "platform/ui/text/Measurer.h"

#include <atomic>

#include "platform/ui/NSAttributedString.h"
#include "platform/ui/text/MetricModel.h"

namespace ui::text {

namespace {

const MetricModel model;
std::atomic<const Measurer*> current{&model};
std::shared_ptr<Measurer> installed;  // keeps the installed measurer alive

}  // namespace

const Measurer& measurer() { return *current.load(std::memory_order_acquire); }

void setMeasurer(std::shared_ptr<Measurer> m) {
    // Stored before the old measurer is let go below, so current never points at a freed one; m
    // must also be read before the move empties it.
    current.store(m ? m.get() : &model, std::memory_order_release);
    installed = std::move(m);
}

CGSize ScriptedMeasurer::measure(std::string_view text, const Style& style, const Layout& layout) const {
    const auto it = sizes_.find(text);
    return it != sizes_.end() ? it->second : model.measure(text, style, layout);
}

CGSize ScriptedMeasurer::measure(const NSAttributedString& text, const Layout& layout) const {
    const auto it = sizes_.find(text.string());
    return it != sizes_.end() ? it->second : model.measure(text, layout);
}

}  // namespace ui::text

/*
 * Stores text as UTF-8 bytes with attribute runs over byte offsets, while callers give positions
 * in UTF-16 units that are converted on entry. Attribute edits split runs at the range's edges,
 * change whole runs and then join equal neighbours; text edits rebuild the run list around the
 * replaced bytes. Both must leave the runs in order, without gaps or empty runs, since lookups and
 * equality read them directly. Measuring is left to the shared measurer.
 */
#include "platform/ui/NSAttributedString.h"

#include <algorithm>

#include "platform/foundation/UTF16.h"
#include "platform/ui/text/Measurer.h"

namespace ui {

// An unset field is skipped, so merging can add or replace an attribute but cannot remove one;
// setAttributes does that by assigning the whole set.
void TextAttributes::merge(const TextAttributes& o) {
    if (o.font) font = o.font;
    if (o.foregroundColor) foregroundColor = o.foregroundColor;
    if (o.backgroundColor) backgroundColor = o.backgroundColor;
    if (o.kern) kern = o.kern;
    if (o.paragraphStyle) paragraphStyle = o.paragraphStyle;
    if (o.underlineStyle) underlineStyle = o.underlineStyle;
    if (o.underlineColor) underlineColor = o.underlineColor;
    if (o.link) link = o.link;
    if (o.attachment) attachment = o.attachment;
}

UIFont defaultAttributedStringFont() { return UIFont::fontWithName("Helvetica", 12); }

NSAttributedString::NSAttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    // Empty text gets no run, which keeps the rule that none is empty; the attributes passed with
    // it are dropped.
    if (!text_.empty()) runs_.push_back({0, text_.size(), std::move(attributes)});
}

NSAttributedString NSAttributedString::attributedStringWithAttachment(std::shared_ptr<NSTextAttachment> attachment) {
    TextAttributes attributes;
    attributes.attachment = std::move(attachment);
    // These are three UTF-8 bytes but one UTF-16 unit, so an attachment adds 1 to the length.
    return NSAttributedString("\xEF\xBF\xBC", std::move(attributes));
}

NSUInteger NSAttributedString::length() const { return platform::utf16Length(text_); }

TextAttributes NSAttributedString::attributesAtIndex(NSUInteger index, NSRange* effectiveRange) const {
    const std::size_t byte = utf8OffsetOfUTF16Index(text_, index);
    for (const Run& run : runs_) {
        // The end is exclusive, so an index on a border belongs to the later run.
        if (byte >= run.begin && byte < run.end) {
            if (effectiveRange) {
                // The range goes back to UTF-16 units by measuring the text before the run: in
                // "éab" a run over bytes 2 to 4 gives location 1, length 2.
                const std::string_view text(text_);
                const NSUInteger from = platform::utf16Length(text.substr(0, run.begin));
                *effectiveRange = {from, platform::utf16Length(text.substr(run.begin, run.end - run.begin))};
            }
            return run.attributes;
        }
    }
    if (effectiveRange) *effectiveRange = {index, 0};
    return {};
}

NSAttributedString NSAttributedString::attributedSubstringFromRange(NSRange range) const {
    const std::size_t b = utf8OffsetOfUTF16Index(text_, range.location);
    // The end is never below the start, otherwise e - b would wrap round to a huge length.
    const std::size_t e = std::max(b, utf8OffsetOfUTF16Index(text_, NSMaxRange(range)));
    NSAttributedString out;
    out.text_ = text_.substr(b, e - b);
    for (const Run& run : runs_) {
        // Runs are clipped to the cut and moved to start from it: a run over 2 to 6, cut from 4 to
        // 9, becomes 0 to 2. Clipping cannot make two equal runs meet, so no normalising is
        // needed.
        const std::size_t rb = std::max(run.begin, b), re = std::min(run.end, e);
        if (rb < re) out.runs_.push_back({rb - b, re - b, run.attributes});
    }
    return out;
}

CGRect NSAttributedString::boundingRectWithSize(CGSize size, unsigned options) const {
    text::Layout layout;
    layout.multiline = (options & NSStringDrawingUsesLineFragmentOrigin) != 0;
    // A width or height of zero or less sets no limit, and the layout keeps its default.
    if (size.width > 0) layout.width = size.width;
    if (size.height > 0) layout.height = size.height;
    const CGSize measured = text::measurer().measure(*this, layout);
    return {CGPointZero, measured};
}

CGSize NSAttributedString::size() const {
    text::Layout layout;
    layout.multiline = false;
    return text::measurer().measure(*this, layout);
}

void NSAttributedString::splitAt(std::size_t byte) {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        // Both comparisons are strict, so a byte already on a run's border changes nothing and no
        // empty run appears. A run 0 to 5 split at 2 becomes 0 to 2 and 2 to 5.
        if (runs_[i].begin < byte && byte < runs_[i].end) {
            Run tail = runs_[i];
            tail.begin = byte;
            runs_[i].end = byte;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return;
        }
    }
}

// Splitting at both ends first makes a run lie wholly inside or wholly outside the range, so
// `change` cannot spill over. Normalising afterwards joins runs that the change made equal.
template <class F>
void NSAttributedString::editAttributes(std::size_t begin, std::size_t end, F change) {
    if (begin >= end) return;
    splitAt(begin);
    splitAt(end);
    for (Run& run : runs_)
        if (run.begin >= begin && run.end <= end) change(run.attributes);
    normalise();
}

void NSAttributedString::normalise() {
    std::vector<Run> out;
    for (Run& run : runs_) {
        if (run.begin >= run.end) continue;
        // Runs are joined only if they touch and their attributes are equal; attachments compare
        // by pointer, so two distinct attachment objects stay apart.
        if (!out.empty() && out.back().end == run.begin && out.back().attributes == run.attributes)
            out.back().end = run.end;
        else
            out.push_back(std::move(run));
    }
    runs_ = std::move(out);
}

// Rebuilds the runs in three parts: what lies before the bytes, the new text, and what lies after,
// moved by the change in length. With runs 0 to 4 and 4 to 8, replacing 2 to 6 by three bytes
// gives delta -1 and the runs 0 to 2, 2 to 5 and 5 to 7.
void NSAttributedString::replaceBytes(std::size_t begin, std::size_t end, const std::string& with,
                                      const TextAttributes& attributes) {
    // Signed, because the new text may be shorter than the old.
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(with.size()) - static_cast<std::ptrdiff_t>(end - begin);
    std::vector<Run> out;
    bool inserted = with.empty();
    for (const Run& run : runs_) {
        if (run.begin < begin) out.push_back({run.begin, std::min(run.end, begin), run.attributes});
        // The new run goes in at the first run that reaches past `begin`, which keeps the list in
        // order even when an insertion cuts one run in two.
        if (!inserted && run.end > begin) {
            out.push_back({begin, begin + with.size(), attributes});
            inserted = true;
        }
        if (run.end > end) {
            const std::size_t b = std::max(run.begin, end);
            out.push_back({static_cast<std::size_t>(static_cast<std::ptrdiff_t>(b) + delta),
                           static_cast<std::size_t>(static_cast<std::ptrdiff_t>(run.end) + delta), run.attributes});
        }
    }
    // Reached when no run extends past `begin`: text added at the very end, or to an empty string.
    if (!inserted) out.push_back({begin, begin + with.size(), attributes});
    text_.replace(begin, end - begin, with);
    runs_ = std::move(out);
    normalise();
}

void NSMutableAttributedString::appendAttributedString(const NSAttributedString& other) {
    // At the end: the runs are copied over, so a long series of appends stays linear.
    const std::size_t at = text_.size();
    text_ += other.string();
    for (const Run& run : other.runs()) {
        // Equal runs can meet only at the joint, so this check replaces a full normalising pass.
        if (!runs_.empty() && runs_.back().end == at + run.begin && runs_.back().attributes == run.attributes)
            runs_.back().end = at + run.end;
        else
            runs_.push_back({at + run.begin, at + run.end, run.attributes});
    }
}

void NSMutableAttributedString::insertAttributedString(const NSAttributedString& other, NSUInteger index) {
    const std::size_t at = utf8OffsetOfUTF16Index(text_, index);
    // The text goes in without attributes, then the inserted string's own runs are laid over it,
    // so nothing is taken from the neighbours.
    replaceBytes(at, at, other.string(), {});
    for (const Run& run : other.runs())
        editAttributes(at + run.begin, at + run.end, [&](TextAttributes& a) { a = run.attributes; });
}

void NSMutableAttributedString::addAttributes(const TextAttributes& attributes, NSRange range) {
    editAttributes(utf8OffsetOfUTF16Index(text_, range.location), utf8OffsetOfUTF16Index(text_, NSMaxRange(range)),
                   [&](TextAttributes& a) { a.merge(attributes); });
}

void NSMutableAttributedString::setAttributes(const TextAttributes& attributes, NSRange range) {
    editAttributes(utf8OffsetOfUTF16Index(text_, range.location), utf8OffsetOfUTF16Index(text_, NSMaxRange(range)),
                   [&](TextAttributes& a) { a = attributes; });
}

void NSMutableAttributedString::replaceCharactersInRange(NSRange range, const std::string& text) {
    const std::size_t b = utf8OffsetOfUTF16Index(text_, range.location);
    const std::size_t e = std::max(b, utf8OffsetOfUTF16Index(text_, NSMaxRange(range)));
    // An insertion takes the attributes of the unit before it, else of the one after.
    const std::size_t probe = (b == e && b > 0) ? b - 1 : b;
    // Stays empty if no run covers the probe, as in an empty string.
    TextAttributes attributes;
    for (const Run& run : runs_)
        if (run.begin <= probe && probe < run.end) attributes = run.attributes;
    replaceBytes(b, e, text, attributes);
}

}  // namespace ui

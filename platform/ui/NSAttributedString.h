#pragma once
// Text with attribute runs (font, colours, kern, paragraph style, underline, link,
// attachment). Values; indices and ranges count UTF-16 units. Measuring goes through the one
// ui::text::Measurer. Any thread (measuring reads the installed measurer).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSParagraphStyle.h"
#include "platform/ui/NSRange.h"
#include "platform/ui/NSTextAttachment.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

namespace ui {

// The attributes dictionary; an unset field is a missing key.
struct TextAttributes {
    std::optional<UIFont> font;
    std::optional<UIColor> foregroundColor;
    std::optional<UIColor> backgroundColor;
    std::optional<double> kern;
    std::optional<NSParagraphStyle> paragraphStyle;
    std::optional<int> underlineStyle;
    std::optional<UIColor> underlineColor;
    std::optional<std::string> link;
    std::shared_ptr<NSTextAttachment> attachment;

    // The fields set in `other` replace these.
    void merge(const TextAttributes& other);
    bool operator==(const TextAttributes&) const = default;
};

enum NSStringDrawingOptions : unsigned {
    NSStringDrawingTruncatesLastVisibleLine = 1 << 5,
    NSStringDrawingUsesLineFragmentOrigin = 1 << 0,
    NSStringDrawingUsesFontLeading = 1 << 1,
    NSStringDrawingUsesDeviceMetrics = 1 << 3,
};

// Attributed text without a font is measured in this one, as on the phone.
UIFont defaultAttributedStringFont();

class NSAttributedString {
public:
    struct Run {
        std::size_t begin = 0;  // byte offsets in string()
        std::size_t end = 0;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    NSAttributedString() = default;
    explicit NSAttributedString(std::string text, TextAttributes attributes = {});
    // The object replacement character U+FFFC carrying the attachment.
    static NSAttributedString attributedStringWithAttachment(std::shared_ptr<NSTextAttachment> attachment);

    const std::string& string() const { return text_; }
    NSUInteger length() const;
    // Runs cover the text in order, none empty, neighbours differ.
    const std::vector<Run>& runs() const { return runs_; }
    // Attributes of the unit at `index` (empty past the end); the run's range when asked.
    TextAttributes attributesAtIndex(NSUInteger index, NSRange* effectiveRange = nullptr) const;
    NSAttributedString attributedSubstringFromRange(NSRange range) const;

    // Measured by the installed measurer: several lines with the line-fragment origin option,
    // else one line. The origin is zero.
    CGRect boundingRectWithSize(CGSize size, unsigned options) const;
    CGSize size() const;

    bool operator==(const NSAttributedString&) const = default;

protected:
    void replaceBytes(std::size_t begin, std::size_t end, const std::string& with, const TextAttributes& attributes);
    // Applies `change` to the attributes over the bytes [begin, end).
    template <class F>
    void editAttributes(std::size_t begin, std::size_t end, F change);
    void splitAt(std::size_t byte);
    void normalise();

    std::string text_;
    std::vector<Run> runs_;
};

class NSMutableAttributedString : public NSAttributedString {
public:
    using NSAttributedString::NSAttributedString;
    NSMutableAttributedString(const NSAttributedString& other) : NSAttributedString(other) {}

    void appendAttributedString(const NSAttributedString& other);
    // The fields set in `attributes` are set over the range (clamped to the text).
    void addAttributes(const TextAttributes& attributes, NSRange range);
    // The range gets exactly these attributes.
    void setAttributes(const TextAttributes& attributes, NSRange range);
    // The new text takes the attributes of the first replaced unit; an insertion those of the
    // unit before it, else of the one after.
    void replaceCharactersInRange(NSRange range, const std::string& text);
    void insertAttributedString(const NSAttributedString& other, NSUInteger index);
    void deleteCharactersInRange(NSRange range) { replaceCharactersInRange(range, ""); }
};

}  // namespace ui

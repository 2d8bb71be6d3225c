#pragma once
// Paragraph attributes of attributed text, as a value. Any thread.

namespace ui {

enum NSLineBreakMode {
    NSLineBreakByWordWrapping = 0,
    NSLineBreakByCharWrapping,
    NSLineBreakByClipping,
    NSLineBreakByTruncatingHead,
    NSLineBreakByTruncatingTail,
    NSLineBreakByTruncatingMiddle,
};

enum NSTextAlignment {
    NSTextAlignmentLeft = 0,
    NSTextAlignmentCenter = 1,
    NSTextAlignmentRight = 2,
    NSTextAlignmentJustified = 3,
    NSTextAlignmentNatural = 4,
};

struct NSParagraphStyle {
    double lineSpacing = 0;
    double paragraphSpacing = 0;
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double minimumLineHeight = 0;
    double maximumLineHeight = 0;
    NSTextAlignment alignment = NSTextAlignmentNatural;
    NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping;
    bool operator==(const NSParagraphStyle&) const = default;
};

// The mutable form is the same value.
using NSMutableParagraphStyle = NSParagraphStyle;

}  // namespace ui

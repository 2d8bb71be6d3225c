#pragma once
// A font as a value: name, point size and weight. Its metrics come from the text model
// (ui::text::MetricModel): line height 1.2·size, ascender 0.95·size, descender −0.25·size,
// leading 0. Any thread.
#include <string>

namespace ui {

class UIFont {
public:
    static UIFont systemFontOfSize(double size);
    static UIFont boldSystemFontOfSize(double size);
    // Any name is accepted; a name containing "Bold" is bold.
    static UIFont fontWithName(const std::string& name, double size);

    UIFont() : UIFont(systemFontOfSize(17)) {}

    const std::string& fontName() const { return name_; }
    double pointSize() const { return size_; }
    bool isBold() const { return bold_; }
    UIFont fontWithSize(double size) const;

    double lineHeight() const { return 1.2 * size_; }
    double ascender() const { return 0.95 * size_; }
    double descender() const { return -0.25 * size_; }
    double leading() const { return 0; }
    double capHeight() const { return 0.7 * size_; }

    bool operator==(const UIFont&) const = default;

private:
    UIFont(std::string name, double size, bool bold) : name_(std::move(name)), size_(size), bold_(bold) {}
    std::string name_;
    double size_;
    bool bold_;
};

}  // namespace ui

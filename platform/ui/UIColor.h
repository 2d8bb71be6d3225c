#pragma once
// A colour as a value in the grey or the RGB space (components 0...1); the space is kept, as
// the phone keeps it (white and black are grey, red is RGB). Any thread.
#include <string>

namespace ui {

class UIColor {
public:
    enum class Space { Grey, RGB };

    static UIColor colorWithRed(double red, double green, double blue, double alpha);
    static UIColor colorWithWhite(double white, double alpha);
    static UIColor blackColor() { return colorWithWhite(0, 1); }
    static UIColor darkGrayColor() { return colorWithWhite(1.0 / 3, 1); }
    static UIColor lightGrayColor() { return colorWithWhite(2.0 / 3, 1); }
    static UIColor whiteColor() { return colorWithWhite(1, 1); }
    static UIColor grayColor() { return colorWithWhite(0.5, 1); }
    static UIColor clearColor() { return colorWithWhite(0, 0); }
    static UIColor redColor() { return colorWithRed(1, 0, 0, 1); }
    static UIColor greenColor() { return colorWithRed(0, 1, 0, 1); }
    static UIColor blueColor() { return colorWithRed(0, 0, 1, 1); }
    static UIColor cyanColor() { return colorWithRed(0, 1, 1, 1); }
    static UIColor yellowColor() { return colorWithRed(1, 1, 0, 1); }
    static UIColor magentaColor() { return colorWithRed(1, 0, 1, 1); }
    static UIColor orangeColor() { return colorWithRed(1, 0.5, 0, 1); }
    static UIColor purpleColor() { return colorWithRed(0.5, 0, 0.5, 1); }
    static UIColor brownColor() { return colorWithRed(0.6, 0.4, 0.2, 1); }

    Space space() const { return space_; }
    // 2 for grey (white, alpha), 4 for RGB (red, green, blue, alpha).
    int numberOfComponents() const { return space_ == Space::Grey ? 2 : 4; }
    // Any colour converts to RGB; only a grey colour answers getWhite.
    bool getRed(double* red, double* green, double* blue, double* alpha) const;
    bool getWhite(double* white, double* alpha) const;
    double alpha() const { return a_; }
    UIColor colorWithAlphaComponent(double alpha) const;

    // "UIExtendedGrayColorSpace 1 1" / "UIExtendedSRGBColorSpace 1 0 0 1", as the phone prints.
    std::string description() const;

    bool operator==(const UIColor&) const = default;

private:
    UIColor() = default;
    Space space_ = Space::Grey;
    double r_ = 0, g_ = 0, b_ = 0, a_ = 1;  // grey keeps its white in r_
};

}  // namespace ui

#pragma once
// The one text measurer: every measuring call of the UI layer (string sizes, bounding rects,
// label and text view sizes) goes through measurer(). The default is the deterministic
// MetricModel; tests may install another (scripted sizes per string) with setMeasurer().
// measure() is callable from any thread; setMeasurer() only while nothing measures.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSParagraphStyle.h"
#include "platform/ui/UIFont.h"

namespace ui {
class NSAttributedString;
}

namespace ui::text {

// Where the text goes.
struct Layout {
    CGFloat width = CGFLOAT_MAX;   // line width
    CGFloat height = CGFLOAT_MAX;  // height limit: whole lines, at least one
    bool multiline = true;         // false: everything on one line, "\n" included
    int maxLines = 0;              // 0: no limit
    NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping;
};

// How plain text looks.
struct Style {
    UIFont font;
    double kern = 0;
    double lineSpacing = 0;
};

class Measurer {
public:
    virtual ~Measurer() = default;
    // Width of the widest line (trailing spaces not counted) and the height of the lines;
    // (0, 0) for empty text.
    virtual CGSize measure(std::string_view text, const Style& style, const Layout& layout) const = 0;
    // The same for attributed text: runs without a font use Helvetica 12, the paragraph
    // style of the first run sets line spacing and break mode unless `layout` asks for char wrap.
    virtual CGSize measure(const NSAttributedString& text, const Layout& layout) const = 0;
};

const Measurer& measurer();
// nullptr restores the MetricModel.
void setMeasurer(std::shared_ptr<Measurer> measurer);

// A measurer for tests: the sizes set per string, other strings by the MetricModel.
class ScriptedMeasurer : public Measurer {
public:
    void setSize(std::string text, CGSize size) { sizes_[std::move(text)] = size; }
    CGSize measure(std::string_view text, const Style& style, const Layout& layout) const override;
    CGSize measure(const NSAttributedString& text, const Layout& layout) const override;

private:
    std::map<std::string, CGSize, std::less<>> sizes_;
};

}  // namespace ui::text

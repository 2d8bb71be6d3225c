/*
 * Paints a view tree into a Cairo image, which can also be written out as PNG. drawToSurface lays
 * the views out and sets scale and origin, then drawView recurses through the tree: background,
 * layer images, what the class shows, what drawRect: records, subviews, border. Text goes through
 * drawText, where MetricModel decides line breaks and widths and Pango only supplies the glyphs,
 * so the picture agrees with the measured layout. The helpers share one cairo_t working in points;
 * those that change its clip or transform restore it before returning.
 */
#include "platform/ui/render/Render.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/foundation/UTF16.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UITabBar.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UITextView.h"
#include "platform/ui/UIPageControl.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/text/MetricModel.h"

namespace ui::render {

namespace {

constexpr const char* kFontFamily = "WenQuanYi Micro Hei";
constexpr const char* kEllipsis = "\u2026";
// Slack for floating-point noise in width and size comparisons: a line measuring 100.0000001 in a
// 100-point box is not cut, and 200.0000001 pixels do not become 201.
constexpr double kEpsilon = 1e-6;

using Line = text::MetricModel::Line;

// `alpha` multiplies the colour's own alpha; drawView passes the shadow opacity this way.
void setColor(cairo_t* cr, const UIColor& color, double alpha = 1) {
    double r, g, b, a;
    color.getRed(&r, &g, &b, &a);
    cairo_set_source_rgba(cr, r, g, b, a * alpha);
}

// Adds a closed shape to the path and leaves filling, stroking or clipping to the caller, so
// several can be gathered before one fill. The radius is held between 0 and half the shorter side:
// a negative one gives a plain rectangle, and 9 on an 18-point-high pill gives round ends.
void roundedRect(cairo_t* cr, CGRect r, double radius) {
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    radius = std::clamp(radius, 0.0, std::max(0.0, std::min(w, h) / 2));
    // Without a fresh subpath the first arc would be joined by a line to wherever the path last
    // ended.
    cairo_new_sub_path(cr);
    if (radius <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Clockwise from the top right corner; cairo_arc itself draws the straight edge from the end
    // of one corner to the start of the next.
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// ---- Text -----------------------------------------------------------------------------------

// Where a block of text goes.
struct TextBox {
    // Only its left and right edges clip the text. Lines taller than the box run over its top and
    // bottom.
    CGRect rect;
    NSTextAlignment alignment = NSTextAlignmentNatural;
    int maxLines = 0;  // 1: one line, never wrapped
    NSLineBreakMode lineBreakMode = NSLineBreakByTruncatingTail;
    bool centreVertically = true;
};

const NSAttributedString::Run& runAt(const NSAttributedString& text, std::size_t byte) {
    // Finds the first run ending after `byte`, so runs must be in order and there must be at least
    // one. With runs ending at 3 and 8, byte 3 belongs to the second; a byte at or past 8 also
    // gives that last run.
    const auto& runs = text.runs();
    auto it = std::upper_bound(runs.begin(), runs.end(), byte, [](std::size_t b, const auto& run) { return b < run.end; });
    return it == runs.end() ? runs.back() : *it;
}

UIFont fontOf(const TextAttributes& attributes) { return attributes.font.value_or(defaultAttributedStringFont()); }

// Pango attributes of the runs over bytes [begin, end), indexed from begin; the last run
// reaches past end (over an appended "…").
PangoAttrList* pangoAttributes(const NSAttributedString& text, std::size_t begin, std::size_t end, const UIColor& color) {
    // The caller owns the returned list and must unref it. `color` stands in for runs that set no
    // foreground of their own.
    PangoAttrList* list = pango_attr_list_new();
    for (const auto& run : text.runs()) {
        if (run.end <= begin || run.begin >= end) continue;
        // Runs are cut to the range and shifted to start at 0. For bytes [2, 7), runs [0, 4) and
        // [4, 10) become 0 to 2 and 2 to the end of the text.
        const guint from = run.begin > begin ? guint(run.begin - begin) : 0;
        const guint to = run.end >= end ? PANGO_ATTR_INDEX_TO_TEXT_END : guint(run.end - begin);
        auto add = [&](PangoAttribute* attribute) {
            attribute->start_index = from;
            attribute->end_index = to;
            pango_attr_list_insert(list, attribute);
        };
        const auto& a = run.attributes;
        const UIFont font = fontOf(a);
        // An absolute size is taken in the context's own units, so a 16-point font is 16 units
        // high. The ordinary size attribute would be scaled by the font resolution.
        add(pango_attr_size_new_absolute(int(font.pointSize() * PANGO_SCALE)));
        add(pango_attr_weight_new(font.isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL));
        double r, g, b, alpha;
        a.foregroundColor.value_or(color).getRed(&r, &g, &b, &alpha);
        add(pango_attr_foreground_new(guint16(r * 65535), guint16(g * 65535), guint16(b * 65535)));
        // At least 1, because Pango reads an alpha of 0 as not set and would draw clear text
        // opaque.
        add(pango_attr_foreground_alpha_new(guint16(std::max(1.0, alpha * 65535))));
        if (a.kern) add(pango_attr_letter_spacing_new(int(*a.kern * PANGO_SCALE)));
        if (a.underlineStyle.value_or(0)) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (a.underlineColor) {
            a.underlineColor->getRed(&r, &g, &b, &alpha);
            add(pango_attr_underline_color_new(guint16(r * 65535), guint16(g * 65535), guint16(b * 65535)));
        }
        if (a.attachment) {
            const CGSize size = a.attachment->layoutSize();
            // The box replaces the character's glyph. Its negative y puts it above the baseline
            // with its lower edge on it, and its width pushes the following text along.
            PangoRectangle box{0, -int(size.height * PANGO_SCALE), int(size.width * PANGO_SCALE),
                               int(size.height * PANGO_SCALE)};
            add(pango_attr_shape_new(&box, &box));
        }
    }
    return list;
}

void drawImage(cairo_t* cr, const UIImage& image, CGRect box, UIViewContentMode mode);

// Draws bytes [begin, end) of the text (plus "…") as one Pango line whose left end is at x and
// baseline at y, squeezed to `width` when Pango draws it wider.
void drawLine(cairo_t* cr, const NSAttributedString& text, std::size_t begin, std::size_t end, bool ellipsis,
              CGPoint at, double width, const UIColor& color) {
    // `begin` and `end` are byte offsets and must fall on code point boundaries, or Pango would
    // get broken UTF-8.
    std::string s = text.string().substr(begin, end - begin);
    // One byte is swapped for one byte, so the attribute ranges and the index lookups for
    // attachments still match the original text.
    std::replace(s.begin(), s.end(), '\n', ' ');  // a one-line label keeps its line feeds
    if (ellipsis) s += kEllipsis;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    // Metric hinting would round advances to whole pixels, and the drawn width would then drift
    // from the model's and vary with the scale.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    // The layout must be told that its context was altered directly, or it may go on using what it
    // computed with the old font options.
    pango_layout_context_changed(layout);
    PangoFontDescription* family = pango_font_description_from_string(kFontFamily);
    // Only the family is set here; size and weight come from the runs' attributes.
    pango_layout_set_font_description(layout, family);
    pango_font_description_free(family);
    // Keeps any paragraph separators left in the text from starting a second line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, s.data(), int(s.size()));
    PangoAttrList* attributes = pangoAttributes(text, begin, end, color);
    pango_layout_set_attributes(layout, attributes);
    // The layout holds its own reference, so this one can go.
    pango_attr_list_unref(attributes);

    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double drawn = double(logical.width) / PANGO_SCALE;
    cairo_save(cr);
    cairo_translate(cr, at.x, at.y);
    // Fits Pango's widths to the model's: a line drawn 103 wide where the model says 100 is scaled
    // by about 0.97 sideways only. Up to half a point over is let be, and a narrower line is not
    // stretched.
    if (drawn > width + 0.5 && width > 0) cairo_scale(cr, width / drawn, 1);
    // Pango places a layout by its top left corner, so it is moved up by its own baseline to set
    // the text on y = 0, which is now at.y.
    cairo_move_to(cr, 0, -double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
    pango_cairo_show_layout(cr, layout);
    // Attachments: their images in the boxes Pango left for them.
    for (const auto& run : text.runs()) {
        if (!run.attributes.attachment || run.end <= begin || run.begin >= end) continue;
        const auto& attachment = *run.attributes.attachment;
        if (!attachment.image()) continue;
        const CGSize size = attachment.layoutSize();
        // decodeUTF8 moves `i` on by one code point, so a run covering several draws its image
        // once for each of them in the range.
        for (std::size_t i = std::max(run.begin, begin); i < std::min(run.end, end); platform::decodeUTF8(text.string(), i)) {
            PangoRectangle pos;
            pango_layout_index_to_pos(layout, int(i - begin), &pos);
            // Relative to the baseline at 0: a 20-point-high image with a bounds y of 0 spans -20
            // to 0, and a negative bounds y lowers it.
            const CGRect box{{double(pos.x) / PANGO_SCALE, -attachment.bounds().origin.y - size.height}, size};
            drawImage(cr, *attachment.image(), box, UIViewContentModeScaleToFill);
        }
    }
    cairo_restore(cr);
    g_object_unref(layout);
}

// Where bytes [begin, end) must stop for them and "…" to fit the width; the width they take.
std::pair<std::size_t, double> cutForEllipsis(const NSAttributedString& text, std::size_t begin, std::size_t end,
                                              double width) {
    const std::string& s = text.string();
    // Takes code points while they and the ellipsis still fit. With a width of 50, advances of 12
    // and an ellipsis of 10, three fit (36 + 10) and a fourth does not (48 + 10), giving the cut
    // after the third and a width of 46. If not even one fits, the cut stays at `begin` and only
    // the ellipsis is drawn.
    double used = 0;
    std::size_t cut = begin;
    for (std::size_t i = begin; i < end;) {
        const auto& a = runAt(text, i).attributes;
        const UIFont font = fontOf(a);
        const char32_t cp = platform::decodeUTF8(s, i);
        const double advance = a.attachment ? a.attachment->layoutSize().width
                                            : text::MetricModel::advance(cp, font) + a.kern.value_or(0);
        if (used + advance + text::MetricModel::advance(U'\u2026', font) > width + kEpsilon) break;
        used += advance;
        cut = i;
    }
    // The ellipsis is measured in the font of the last byte kept; the test for 0 stops the
    // unsigned index from wrapping round.
    return {cut, used + text::MetricModel::advance(U'\u2026', fontOf(runAt(text, cut ? cut - 1 : 0).attributes))};
}

// Also used to keep the caret inside the right edge of its box.
constexpr double kCaretWidth = 2;

void fillCaret(cairo_t* cr, double x, double top, double height) {
    cairo_rectangle(cr, x, top, kCaretWidth, height);
    cairo_set_source_rgb(cr, 0.1, 0.45, 0.95);
    cairo_fill(cr);
}

// Draws the text in the box line by line as the text model breaks it, and the caret before
// byte `caret` when given.
void drawText(cairo_t* cr, const NSAttributedString& text, const TextBox& box, const UIColor& color,
              std::optional<std::size_t> caret = std::nullopt) {
    const std::string& s = text.string();
    // With no text not even the caret is drawn, so drawTextField and drawTextView place it
    // themselves when their text is empty.
    if (s.empty() || text.runs().empty()) return;
    text::Layout layout;
    // A one-line box hands the model no width, so the line comes back whole with its full width,
    // and the truncation below decides what to cut.
    layout.multiline = box.maxLines != 1;
    layout.maxLines = box.maxLines;
    if (layout.multiline) {
        layout.width = std::max(box.rect.size.width, 0.0);
        layout.height = std::max(box.rect.size.height, 0.0);
    }
    if (box.lineBreakMode == NSLineBreakByCharWrapping) layout.lineBreakMode = NSLineBreakByCharWrapping;
    std::vector<Line> lines;
    // The callback collects the lines in order; the returned size covers the whole block and is
    // used to centre it vertically.
    const CGSize size = text::MetricModel::layout(text, layout, [&](const Line& line) { lines.push_back(line); });
    if (lines.empty()) return;

    const auto& paragraph = text.runs().front().attributes.paragraphStyle;
    const double spacing = paragraph ? paragraph->lineSpacing : 0;
    // The first run's paragraph style speaks for the whole block and overrides the box's
    // alignment. Whatever is neither centred nor right is set from the left edge.
    const NSTextAlignment alignment = paragraph ? paragraph->alignment : box.alignment;
    // Truncation: text left over, or one line wider than the box, ends the last line in "…".
    Line& last = lines.back();
    // Trailing blanks and line feeds do not count as left over, so a text that merely ends in a
    // newline gets no ellipsis.
    const bool leftOver = s.find_first_not_of(" \t\r\n", last.end) != std::string::npos;
    // Relies on the order of the UIKit enum, where the truncating modes follow the wrapping and
    // clipping ones.
    const bool truncates = box.lineBreakMode >= NSLineBreakByTruncatingHead;
    std::size_t lastEnd = last.end;
    bool ellipsis = false;
    if (truncates && (leftOver || last.width > box.rect.size.width + kEpsilon)) {
        // `last` refers into `lines`, so the shortened width also drives the alignment and
        // squeezing below. Its `end` is left as it was; only lastEnd limits what is drawn.
        std::tie(lastEnd, last.width) = cutForEllipsis(text, last.begin, last.end, box.rect.size.width);
        ellipsis = true;
    }

    cairo_save(cr);
    // Clips sideways only: the rectangle reaches 10000 points above and below the box's top, so
    // ascenders, descenders and overflowing lines stay visible.
    cairo_rectangle(cr, box.rect.origin.x, box.rect.origin.y - 1e4, box.rect.size.width, 2e4);
    cairo_clip(cr);
    // Goes negative when the text is taller than the box: 60 points of text in a box of 40 start
    // 10 above it and end 10 below.
    double y = box.rect.origin.y + (box.centreVertically ? (box.rect.size.height - size.height) / 2 : 0);
    for (const auto& line : lines) {
        const bool isLast = &line == &last;
        double x = box.rect.origin.x;
        if (alignment == NSTextAlignmentCenter) x += (box.rect.size.width - line.width) / 2;
        if (alignment == NSTextAlignmentRight) x += box.rect.size.width - line.width;
        // The baseline sits a descender above the line's bottom, for the largest font on it.
        double largest = 0;
        // Steps from run to run rather than by character, since the font only changes at a run's
        // end.
        for (std::size_t i = line.begin; i < line.end; i = runAt(text, i).end)
            largest = std::max(largest, fontOf(runAt(text, i).attributes).pointSize());
        const double baseline = y + line.height - 0.25 * largest;
        drawLine(cr, text, line.begin, isLast ? lastEnd : line.end, isLast && ellipsis, {x, baseline}, line.width, color);
        // The caret's line: the last one starting at or before it.
        if (caret && line.begin <= *caret && (isLast || (&line + 1)->begin > *caret)) {
            const double along = text::MetricModel::span(text, line.begin, *caret);
            // At the end of a full line the caret would fall outside the clip, so it is pulled
            // back to lie just inside the right edge.
            fillCaret(cr, std::min(x + along, CGRectGetMaxX(box.rect) - kCaretWidth), y, line.height);
        }
        y += line.height + spacing;
    }
    cairo_restore(cr);
}

// The byte of a UTF-16 index in the text (its end past it).
std::size_t byteOfUnit(const std::string& text, NSUInteger units) {
    // Code points above U+FFFF count as two units. In "a😀b" unit 3 is byte 5; unit 2, in the
    // middle of the pair, gives byte 5 as well, so the result does not split a character.
    std::size_t byte = 0;
    for (NSUInteger n = 0; byte < text.size() && n < units;) n += platform::decodeUTF8(text, byte) > 0xFFFF ? 2 : 1;
    return byte;
}

NSAttributedString plainText(const std::string& text, const UIFont& font) {
    // One run with a font and no colour: drawText's own colour then applies, and plain and
    // attributed text share one path.
    TextAttributes attributes;
    attributes.font = font;
    return NSAttributedString(text, attributes);
}

// ---- Images ---------------------------------------------------------------------------------

// Paints the part `from` of the image (in its points) stretched over `to`.
void paintPart(cairo_t* cr, const UIImage& image, CGRect from, CGRect to) {
    // Empty parts are normal here: a 9-slice image with no top inset has a top row of height 0.
    // They must not reach the divisions below.
    if (from.size.width <= 0 || from.size.height <= 0 || to.size.width <= 0 || to.size.height <= 0) return;
    // The part as a surface of its own, so that filtering never reaches the pixels around it.
    const double s = image.scale();
    // Both edges are rounded, not the width, so neighbouring parts meet at the same pixel. At
    // scale 2, a part from 3.3 to 7.7 covers pixels 7 to 15, and the next one starts at 15.
    const double x = std::round(from.origin.x * s), y = std::round(from.origin.y * s);
    const double w = std::round(CGRectGetMaxX(from) * s) - x, h = std::round(CGRectGetMaxY(from) * s) - y;
    if (w <= 0 || h <= 0) return;
    cairo_surface_t* part = cairo_surface_create_for_rectangle(image.surface(), x, y, w, h);
    cairo_save(cr);
    cairo_rectangle(cr, to.origin.x, to.origin.y, to.size.width, to.size.height);
    // Needed because the padded pattern below has no end and would otherwise cover everything.
    cairo_clip(cr);
    cairo_translate(cr, to.origin.x, to.origin.y);
    // From here a unit is one image pixel: 20 pixels stretched over 40 points give a factor of 2.
    cairo_scale(cr, to.size.width / w, to.size.height / h);
    cairo_set_source_surface(cr, part, 0, 0);
    // Samples beyond the part repeat its edge pixels. Otherwise stretched edges would fade to
    // transparent and show seams between the slices.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    // Drops the view onto the pixels; the image's own surface lives on.
    cairo_surface_destroy(part);
}

// A missing image: a grey box crossed out, with the image's name.
void drawMissing(cairo_t* cr, CGRect box) {
    cairo_save(cr);
    cairo_rectangle(cr, box.origin.x, box.origin.y, box.size.width, box.size.height);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    // The outline is kept so that the stroke below draws the frame along with the two diagonals.
    cairo_fill_preserve(cr);
    cairo_move_to(cr, box.origin.x, box.origin.y);
    cairo_line_to(cr, CGRectGetMaxX(box), CGRectGetMaxY(box));
    cairo_move_to(cr, CGRectGetMaxX(box), box.origin.y);
    cairo_line_to(cr, box.origin.x, CGRectGetMaxY(box));
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawImage(cairo_t* cr, const UIImage& image, CGRect box, UIViewContentMode mode) {
    if (image.isMissing()) {
        drawMissing(cr, box);
        // Boxes lower than 8 points get no name. The font is half the height up to 10 points, so a
        // box of 12 uses 6. The plain text has no attachments, so the calls between drawImage and
        // drawText end here.
        if (box.size.height >= 8)
            drawText(cr, plainText(image.name(), UIFont::systemFontOfSize(std::min(10.0, box.size.height / 2))),
                     {box, NSTextAlignmentCenter, 0, NSLineBreakByCharWrapping, true}, UIColor::colorWithWhite(0.2, 1));
        return;
    }
    const CGSize size = image.size();
    const CGRect whole{{0, 0}, size};
    if (mode == UIViewContentModeScaleToFill || mode == UIViewContentModeRedraw) {
        const UIEdgeInsets caps = image.capInsets();
        if (caps == UIEdgeInsetsZero) return paintPart(cr, image, whole, box);
        // 9-slice: the corners keep their size, the edges and the middle stretch.
        const double sx[4] = {0, caps.left, size.width - caps.right, size.width};
        const double sy[4] = {0, caps.top, size.height - caps.bottom, size.height};
        // Source cuts are matched with target cuts. An image 30 wide with insets of 10, drawn in a
        // box 100 wide at 0, is cut at 0, 10, 20, 30 and placed at 0, 10, 90, 100: only the middle
        // column grows, from 10 to 80.
        const double dx[4] = {box.origin.x, box.origin.x + caps.left, CGRectGetMaxX(box) - caps.right, CGRectGetMaxX(box)};
        const double dy[4] = {box.origin.y, box.origin.y + caps.top, CGRectGetMaxY(box) - caps.bottom, CGRectGetMaxY(box)};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                paintPart(cr, image, {{sx[i], sy[j]}, {sx[i + 1] - sx[i], sy[j + 1] - sy[j]}},
                          {{dx[i], dy[j]}, {dx[i + 1] - dx[i], dy[j + 1] - dy[j]}});
        return;
    }
    double w = size.width, h = size.height;
    // Fit takes the smaller factor and fill the larger. A 200 x 100 image in a 100 x 100 box
    // becomes 100 x 50 when fitted; filling keeps it 200 x 100, and 50 points stick out on either
    // side unless a view above clips them. The other modes keep the image's own size.
    if ((mode == UIViewContentModeScaleAspectFit || mode == UIViewContentModeScaleAspectFill) && w > 0 && h > 0) {
        const double kx = box.size.width / w, ky = box.size.height / h;
        const double k = mode == UIViewContentModeScaleAspectFit ? std::min(kx, ky) : std::max(kx, ky);
        w *= k;
        h *= k;
    }
    // Centred first; the tests below then pin one edge, or two for the corner modes, which match
    // one vertical and one horizontal test.
    double x = box.origin.x + (box.size.width - w) / 2, y = box.origin.y + (box.size.height - h) / 2;
    if (mode == UIViewContentModeTop || mode == UIViewContentModeTopLeft || mode == UIViewContentModeTopRight)
        y = box.origin.y;
    if (mode == UIViewContentModeBottom || mode == UIViewContentModeBottomLeft || mode == UIViewContentModeBottomRight)
        y = CGRectGetMaxY(box) - h;
    if (mode == UIViewContentModeLeft || mode == UIViewContentModeTopLeft || mode == UIViewContentModeBottomLeft)
        x = box.origin.x;
    if (mode == UIViewContentModeRight || mode == UIViewContentModeTopRight || mode == UIViewContentModeBottomRight)
        x = CGRectGetMaxX(box) - w;
    paintPart(cr, image, whole, {{x, y}, {w, h}});
}

// ---- Views ----------------------------------------------------------------------------------

void drawView(cairo_t* cr, const std::shared_ptr<UIView>& view);

void drawTextField(cairo_t* cr, const UITextField& field, CGRect box) {
    // Stays 2 for the line and bezel styles; the other two set their own value.
    double inset = 2;
    switch (field.borderStyle()) {
        case UITextBorderStyleNone:
            inset = 0;
            break;
        case UITextBorderStyleRoundedRect:
            roundedRect(cr, box, 5);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            inset = 7;
            break;
        case UITextBorderStyleLine:
        case UITextBorderStyleBezel:
            // A 1-point stroke straddles its path, so half a point inwards puts it wholly inside
            // the box.
            cairo_rectangle(cr, box.origin.x + 0.5, box.origin.y + 0.5, box.size.width - 1, box.size.height - 1);
            if (field.borderStyle() == UITextBorderStyleLine)
                cairo_set_source_rgb(cr, 0, 0, 0);
            else
                cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            break;
    }
    CGRect textBox = UIEdgeInsetsInsetRect(box, {0, inset, 0, inset});
    // The side views are subviews, drawn after this; the text keeps clear of them.
    if (const auto& left = field.leftView(); left && field.showsSideView(field.leftViewMode())) {
        // Moves the left edge and keeps the right one. In a field 200 wide with an inset of 7, a
        // left view of 30 makes the text run from 30 to 193 instead of 7 to 193.
        const double width = left->frame().size.width;
        textBox.origin.x = box.origin.x + width;
        textBox.size.width -= width - inset;
    }
    if (const auto& right = field.rightView(); right && field.showsSideView(field.rightViewMode()))
        textBox.size.width -= right->frame().size.width - inset;
    const bool placeholder = field.text().empty();
    std::string shown = placeholder ? field.placeholder() : field.text();
    if (!placeholder && field.isSecureTextEntry()) {
        std::string dots;
        // One dot per code point rather than per byte, so "é" shows a single dot.
        for (std::size_t i = 0; i < shown.size(); platform::decodeUTF8(shown, i)) dots += "\u2022";
        shown = dots;
    }
    const UIColor colour =
        placeholder ? field.placeholderColor().value_or(UIColor::colorWithWhite(0.7, 1)) : field.textColor();
    if (!field.isEditing()) return drawText(cr, plainText(shown, field.font()), {textBox, field.textAlignment(), 1}, colour);
    // Editing: the caret, at the start of an empty field (the placeholder after it).
    std::size_t caret = 0;
    if (!placeholder) {
        caret = byteOfUnit(field.text(), field.caret());
        // Secure text shows a dot per code point: the caret goes after as many dots.
        if (field.isSecureTextEntry()) {
            // Counted on the real text, then turned into bytes of the dotted one, where a dot
            // takes three. For "éa" with the caret at the end, byte 3 is two code points, which
            // puts it at byte 6 of the dots.
            std::size_t points = 0;
            for (std::size_t i = 0; i < caret; platform::decodeUTF8(field.text(), i)) ++points;
            caret = points * std::strlen("\u2022");
        }
    }
    if (placeholder) {
        // The caret is drawn here and not by drawText, which would show none when the placeholder
        // is empty too.
        const double h = field.font().lineHeight();
        double x = textBox.origin.x;
        if (field.textAlignment() == NSTextAlignmentCenter) x = CGRectGetMidX(textBox) - kCaretWidth / 2;
        if (field.textAlignment() == NSTextAlignmentRight) x = CGRectGetMaxX(textBox) - kCaretWidth;
        drawText(cr, plainText(shown, field.font()), {textBox, field.textAlignment(), 1}, colour);
        fillCaret(cr, x, CGRectGetMidY(textBox) - h / 2, h);
        return;
    }
    drawText(cr, plainText(shown, field.font()), {textBox, field.textAlignment(), 1}, colour, caret);
}

// The text from the container inset and line padding, and the caret (a 2-point bar) at the
// selection's start while editing.
void drawTextView(cairo_t* cr, const UITextView& view, CGRect box) {
    const UIEdgeInsets inset = view.textContainerInset();
    const double pad = UITextView::lineFragmentPadding;
    // The height is the content's when that exceeds the view's, because drawText hands it to the
    // model as the room for the lines.
    const CGRect textBox = CGRectMake(box.origin.x + inset.left + pad, box.origin.y + inset.top,
                                      box.size.width - inset.left - inset.right - 2 * pad,
                                      std::max(view.contentSize().height, box.size.height) - inset.top - inset.bottom);
    std::optional<std::size_t> caret;
    // The selection counts UTF-16 units, while drawText wants a byte offset.
    if (view.isEditing()) caret = byteOfUnit(view.text(), view.selectedRange().location);
    if (view.hasText())
        drawText(cr, view.attributedText(), {textBox, view.textAlignment(), 0, NSLineBreakByWordWrapping, false},
                 view.textColor(), caret);
    else if (caret)
        fillCaret(cr, textBox.origin.x, textBox.origin.y, view.font().lineHeight());
}

// Page dots centred in the box: the current page dark, the others light.
void drawPageDots(cairo_t* cr, const UIPageControl& dots, CGRect box) {
    if (!dots.showsDots()) return;
    const long n = dots.numberOfPages();
    // Puts the middle of the row on the middle of the box: three dots about x = 100 start at 100 -
    // 24 + 8 = 84 and sit at 84, 100 and 116.
    const double step = 16, x0 = CGRectGetMidX(box) - step * double(n) / 2 + step / 2, y = CGRectGetMidY(box);
    for (long i = 0; i < n; ++i) {
        cairo_arc(cr, x0 + step * double(i), y, 3.5, 0, 2 * M_PI);
        const bool on = i == dots.currentPage();
        setColor(cr, on ? dots.currentPageIndicatorTintColor().value_or(UIColor::colorWithWhite(0.35, 1))
                        : dots.pageIndicatorTintColor().value_or(UIColor::colorWithWhite(0.8, 1)));
        cairo_fill(cr);
    }
}

// A bar's ground: its background image, else its bar tint, else the light grey of the phone's
// bars, with a hairline on the side towards the content.
void drawBarGround(cairo_t* cr, CGRect box, const UIImage* image, const std::optional<UIColor>& tint, double lineY) {
    // An image stands in for the hairline as well as the colour.
    if (image) {
        drawImage(cr, *image, box, UIViewContentModeScaleToFill);
        return;
    }
    cairo_rectangle(cr, box.origin.x, box.origin.y, box.size.width, box.size.height);
    setColor(cr, tint.value_or(UIColor::colorWithWhite(0.97, 1)));
    cairo_fill(cr);
    // lineY is the hairline's top edge, so a line along the bottom has to be passed half a point
    // up.
    cairo_rectangle(cr, box.origin.x, lineY, box.size.width, 0.5);
    setColor(cr, UIColor::colorWithWhite(0.7, 1));
    cairo_fill(cr);
}

// The tab bar's items: the (selected) image over the title, the selected one in the tint, and
// a red badge with its value.
void drawTabItems(cairo_t* cr, const UITabBar& bar) {
    const auto& items = bar.items();
    const auto selected = bar.selectedItem();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = *items[i];
        // Compares object identity, so two items with equal titles are still told apart.
        const bool on = items[i] == selected;
        const CGRect cell = bar.frameForItemAtIndex(i);
        const double midX = CGRectGetMidX(cell);
        const auto image = on && item.selectedImage() ? item.selectedImage() : item.image();
        // Centred at its own size, not scaled: the 25-point square only fixes the middle, and a
        // larger image runs over it.
        if (image) drawImage(cr, *image, CGRectMake(midX - 12.5, cell.origin.y + 4, 25, 25), UIViewContentModeCenter);
        const UIColor colour = on ? bar.selectedImageTintColor().value_or(bar.tintColor())
                                  : UIColor::colorWithWhite(0.57, 1);
        drawText(cr, plainText(item.title(), UIFont::systemFontOfSize(10)),
                 {CGRectMake(cell.origin.x, cell.origin.y + 33, cell.size.width, 12), NSTextAlignmentCenter, 1,
                  NSLineBreakByTruncatingTail, false},
                 colour);
        if (const auto& badge = item.badgeValue()) {
            const UIFont font = UIFont::systemFontOfSize(12);
            // At least as wide as it is high, which makes short values a circle. A text 7 wide
            // gives 18; one 20 wide gives 30, 5 points of room on either side.
            const double w = std::max(18.0, sizeWithFont(*badge, font).width + 10);
            const CGRect pill = CGRectMake(midX + 6, cell.origin.y + 2, w, 18);
            roundedRect(cr, pill, 9);
            setColor(cr, UIColor::redColor());
            cairo_fill(cr);
            drawText(cr, plainText(*badge, font), {pill, NSTextAlignmentCenter, 1, NSLineBreakByClipping, true},
                     UIColor::whiteColor());
        }
    }
}

void drawKeyboard(cairo_t* cr, CGRect f);

// The activity indicator: twelve spokes fading round the circle, white (grey for that style).
void drawSpinner(cairo_t* cr, CGRect box, bool gray) {
    const double cx = CGRectGetMidX(box), cy = CGRectGetMidY(box);
    const double r = std::min(box.size.width, box.size.height) / 2;
    const double shade = gray ? 0.5 : 1;
    // The round cap and line width set below must not leak into strokes drawn later.
    cairo_save(cr);
    cairo_set_line_width(cr, r * 0.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 12; ++i) {
        // Starts at twelve o'clock and goes clockwise in steps of 30 degrees, while the opacity
        // falls from 1 to 0.285 at the last spoke.
        const double angle = -M_PI / 2 + i * M_PI / 6, c = std::cos(angle), s = std::sin(angle);
        cairo_move_to(cr, cx + c * r * 0.5, cy + s * r * 0.5);
        cairo_line_to(cr, cx + c * r * 0.9, cy + s * r * 0.9);
        cairo_set_source_rgba(cr, shade, shade, shade, 1 - i * 0.065);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// A switch: the track (the on tint, else green, when on; white with a grey rim when off) and
// the white thumb at the end its state names.
void drawSwitch(cairo_t* cr, const UISwitch& sw, CGRect box) {
    // Half the height as corner radius makes the track a capsule.
    const double radius = box.size.height / 2;
    roundedRect(cr, box, radius);
    if (sw.isOn())
        setColor(cr, sw.onTintColor().value_or(UIColor::colorWithRed(0.30, 0.85, 0.39, 1)));
    else
        setColor(cr, UIColor::whiteColor());
    cairo_fill_preserve(cr);
    setColor(cr, UIColor::colorWithWhite(0.85, 1));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    const double r = radius - 1.5;
    // The thumb shares its centre with the rounded end it rests in, and is 1.5 points smaller all
    // round. In a 51 x 31 box at 0 the centre is at 35.5 when on and at 15.5 when off.
    const double cx = sw.isOn() ? CGRectGetMaxX(box) - radius : box.origin.x + radius;
    cairo_arc(cr, cx, box.origin.y + radius, r, 0, 2 * M_PI);
    setColor(cr, sw.thumbTintColor().value_or(UIColor::whiteColor()));
    cairo_fill_preserve(cr);
    setColor(cr, UIColor::colorWithWhite(0.8, 1));
    cairo_stroke(cr);
}

// What the view's class draws.
void drawContent(cairo_t* cr, const UIView& view, CGRect box) {
    // The first matching cast wins, so a class derived from another one listed here must be tested
    // before it. A view that matches none draws nothing at this step but still goes through
    // drawRecorded.
    if (const auto* imageView = dynamic_cast<const UIImageView*>(&view)) {
        const auto image = imageView->displayedImage();
        // A missing image is left out so that its crossed box shows in its own greys and not as a
        // tinted block.
        if (image && image->renderingMode() == UIImageRenderingModeAlwaysTemplate && !image->isMissing()) {
            // A template: its shape in the tint.
            cairo_push_group(cr);
            drawImage(cr, *image, box, view.contentMode());
            // Only the group's alpha counts as a mask; the image's own colours are dropped. The
            // popped pattern belongs to this code and is destroyed after use.
            cairo_pattern_t* shape = cairo_pop_group(cr);
            setColor(cr, view.tintColor());
            cairo_mask(cr, shape);
            cairo_pattern_destroy(shape);
        } else if (image) {
            drawImage(cr, *image, box, view.contentMode());
        }
    } else if (const auto* label = dynamic_cast<const UILabel*>(&view)) {
        // Attributed text takes precedence over the plain one. The colour chosen next reaches only
        // those of its runs that have none themselves.
        const auto& attributed = label->attributedText();
        const UIColor color = label->isHighlighted() && label->highlightedTextColor() ? *label->highlightedTextColor()
                                                                                      : label->textColor();
        drawText(cr, attributed ? *attributed : plainText(label->text(), label->font()),
                 {box, label->textAlignment(), label->numberOfLines(), label->lineBreakMode()}, color);
    } else if (const auto* field = dynamic_cast<const UITextField*>(&view)) {
        drawTextField(cr, *field, box);
    } else if (const auto* textView = dynamic_cast<const UITextView*>(&view)) {
        drawTextView(cr, *textView, box);
    } else if (const auto* dots = dynamic_cast<const UIPageControl*>(&view)) {
        drawPageDots(cr, *dots, box);
    } else if (const auto* button = dynamic_cast<const UIButton*>(&view)) {
        // The current title and image are the button's subviews.
        if (const auto image = button->currentBackgroundImage()) drawImage(cr, *image, box, UIViewContentModeScaleToFill);
    } else if (const auto* navBar = dynamic_cast<const UINavigationBar*>(&view)) {
        // The ground reaches up under the status bar.
        const double up = std::max(0.0, view.frame().origin.y);
        const auto image = navBar->backgroundImageForBarMetrics(UIBarMetricsDefault);
        // Drawn in the bar's own coordinates, so the extra part has a negative offset: a 44-point
        // bar at y = 20 gets a ground 64 high starting at -20.
        drawBarGround(cr, CGRectMake(box.origin.x, box.origin.y - up, box.size.width, box.size.height + up),
                      image.get(), navBar->barTintColor(), CGRectGetMaxY(box) - 0.5);
    } else if (const auto* tabBar = dynamic_cast<const UITabBar*>(&view)) {
        drawBarGround(cr, box, tabBar->backgroundImage().get(), tabBar->barTintColor(), box.origin.y);
        drawTabItems(cr, *tabBar);
    } else if (dynamic_cast<const KeyboardView*>(&view)) {
        drawKeyboard(cr, box);
    } else if (const auto* spinner = dynamic_cast<const UIActivityIndicatorView*>(&view)) {
        drawSpinner(cr, box, spinner->activityIndicatorViewStyle() == UIActivityIndicatorViewStyleGray);
    } else if (const auto* sw = dynamic_cast<const UISwitch*>(&view)) {
        drawSwitch(cr, *sw, box);
    }
}

// What the view's drawRect: draws: its pixels, and the texts its op log holds.
void drawRecorded(cairo_t* cr, UIView& view, CGRect box) {
    if (box.size.width <= 0 || box.size.height <= 0) return;
    const cairo_rectangle_t extents{box.origin.x, box.origin.y, box.size.width, box.size.height};
    // Recorded first rather than drawn directly, so that the ink can be measured and a drawRect:
    // that leaves no marks costs no painting.
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    auto context = std::make_shared<CGContext>(recording, 1);
    // Makes this the current context for the drawing calls inside drawRect:. Push and pop must
    // stay paired, or later drawing would end up in this recording.
    UIGraphicsPushContext(context);
    view.drawRect(box);
    UIGraphicsPopContext();
    double x, y, w, h;
    cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
    if (w > 0 && h > 0) {
        cairo_set_source_surface(cr, recording, 0, 0);
        cairo_paint(cr);
    }
    // The texts follow the recorded pixels and therefore lie above them, whatever order drawRect:
    // used. They are set from the top left of their rectangle and wrapped by words.
    for (const auto& op : context->ops())
        if (op.name == "text")
            drawText(cr, plainText(op.text, op.font.value_or(defaultAttributedStringFont())),
                     {op.rect, NSTextAlignmentLeft, 0, NSLineBreakByWordWrapping, false},
                     op.color.value_or(UIColor::blackColor()));
    context.reset();
    cairo_surface_destroy(recording);
}

// Draws a view and its subtree with cr in the parent's coordinates, and leaves cr's transform and
// clip as they were. A hidden or nearly clear view takes its whole subtree with it.
void drawView(cairo_t* cr, const std::shared_ptr<UIView>& view) {
    if (view->isHidden() || view->alpha() < 0.01) return;
    const CGAffineTransform t = view->transform();
    // Cairo cannot invert such a matrix and would put the context into an error state, in which
    // all further drawing is ignored.
    if (std::fabs(t.a * t.d - t.b * t.c) < 1e-12) return;  // flattened to nothing
    const CGRect bounds = view->bounds();
    const CGRect local{{0, 0}, bounds.size};
    const CALayer& layer = *view->layer();
    cairo_save(cr);
    // The transform has to act about the centre, so the origin goes there first and then back by
    // half the size. An untransformed 100 x 40 view centred at (60, 30) ends up with its origin at
    // (10, 10).
    cairo_translate(cr, view->center().x, view->center().y);
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &matrix);
    cairo_translate(cr, -bounds.size.width / 2, -bounds.size.height / 2);
    // The subtree is painted opaque into a group and faded once at the end. Fading its parts one
    // by one would let overlapping subviews show through each other.
    const bool group = view->alpha() < 1;
    if (group) cairo_push_group(cr);

    const auto& background = view->backgroundColor();
    const bool filled = background && background->alpha() > 0;
    // The shadow is cast by the background shape, so a view without a visible background has none,
    // whatever its subviews show.
    if (filled && layer.shadowOpacity > 0 && layer.shadowColor) {
        // A flat shadow: the shape, offset, without blur.
        roundedRect(cr, {{layer.shadowOffset.width, layer.shadowOffset.height}, bounds.size}, layer.cornerRadius);
        setColor(cr, *layer.shadowColor, layer.shadowOpacity);
        cairo_fill(cr);
    }
    if (filled) {
        roundedRect(cr, local, layer.cornerRadius);
        setColor(cr, *background);
        cairo_fill(cr);
    }
    // Confines the mask and the bounds offset to the content; the border below needs neither.
    cairo_save(cr);
    if (layer.masksToBounds) {
        roundedRect(cr, local, layer.cornerRadius);
        cairo_clip(cr);
    }
    // From here coordinates are those of the bounds: an origin of (0, 50) moves the content up by
    // 50. The mask is set before this, so it stays put while the content scrolls.
    cairo_translate(cr, -bounds.origin.x, -bounds.origin.y);
    if (layer.contents) drawImage(cr, *layer.contents, bounds, UIViewContentModeScaleToFill);
    for (const auto& sublayer : layer.sublayers())
        if (sublayer->contents) drawImage(cr, *sublayer->contents, sublayer->frame, UIViewContentModeScaleToFill);
    drawContent(cr, *view, bounds);
    drawRecorded(cr, *view, bounds);
    // Iterates over a copy, so a drawRect: that adds or removes views cannot invalidate the loop.
    for (const auto& subview : std::vector(view->subviews())) drawView(cr, subview);
    cairo_restore(cr);
    // The border lies inside the bounds, above the subviews.
    if (layer.borderWidth > 0 && layer.borderColor) {
        // A stroke lies half on either side of its path. With a border of 2 and a corner radius of
        // 10, the path is inset by 1 with radius 9, and the outer edge follows the view's own
        // corner.
        const double half = layer.borderWidth / 2;
        roundedRect(cr, CGRectInset(local, half, half), layer.cornerRadius - half);
        setColor(cr, *layer.borderColor);
        cairo_set_line_width(cr, layer.borderWidth);
        cairo_stroke(cr);
    }
    if (group) {
        // Closes the group opened above, so both must hang on the same condition.
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, view->alpha());
    }
    cairo_restore(cr);
}

// The keyboard: a grey panel with rows of keys.
void drawKeyboard(cairo_t* cr, CGRect f) {
    cairo_rectangle(cr, f.origin.x, f.origin.y, f.size.width, f.size.height);
    cairo_set_source_rgb(cr, 0.82, 0.83, 0.85);
    cairo_fill(cr);
    const double rowHeight = f.size.height / 4, keyWidth = f.size.width / 10, gap = 3;
    // Rows are centred from these figures. In a panel 320 wide a key is 32: nine keys take 288 and
    // start 16 in, and the single key of the last row is 160 wide and starts at 80.
    const double rows[4][2] = {{10, 1}, {9, 1}, {7, 1}, {1, 5}};  // keys, width in keys
    cairo_set_source_rgb(cr, 1, 1, 1);
    for (int row = 0; row < 4; ++row) {
        const double w = rows[row][1] * keyWidth;
        const double x0 = f.origin.x + (f.size.width - rows[row][0] * w) / 2;
        for (int k = 0; k < int(rows[row][0]); ++k)
            roundedRect(cr, {{x0 + k * w + gap / 2, f.origin.y + row * rowHeight + gap}, {w - gap, rowHeight - 2 * gap}}, 4);
    }
    // One fill for all the keys, which roundedRect has gathered as separate subpaths.
    cairo_fill(cr);
}

}  // namespace

// The caller owns the surface and must destroy it; it is null for a null view or a scale that is
// not positive. For a window in the application's list, the visible windows after it are drawn on
// top. The picture has the size of the given view's frame.
cairo_surface_t* drawToSurface(const std::shared_ptr<UIView>& view, double scale) {
    if (!view || scale <= 0) return nullptr;
    std::vector<std::shared_ptr<UIView>> drawn{view};
    const auto window = std::dynamic_pointer_cast<UIWindow>(view);
    if (window) {
        const auto windows = UIApplication::sharedApplication()->windows();
        auto it = std::find(windows.begin(), windows.end(), window);
        if (it != windows.end())
            for (++it; it != windows.end(); ++it)
                if (!(*it)->isHidden()) drawn.push_back(*it);
    }
    // All layout comes before any drawing, and before the frame is read for the surface size.
    for (const auto& v : drawn) v->layoutIfNeeded();

    const CGRect frame = view->frame();
    // Part pixels round up, so 33.3 points at scale 3 give 100 pixels, and an empty view still
    // gets one.
    const int width = std::max(1, int(std::ceil(frame.size.width * scale - kEpsilon)));
    const int height = std::max(1, int(std::ceil(frame.size.height * scale - kEpsilon)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // Windows stand on black. For any other view the surface stays transparent wherever nothing is
    // drawn.
    if (window) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    // drawView positions a view within its parent, so the frame's origin is taken off to bring its
    // top left corner to pixel 0.
    cairo_translate(cr, -frame.origin.x, -frame.origin.y);
    for (const auto& v : drawn) drawView(cr, v);
    cairo_destroy(cr);
    // Finishes pending drawing, so that a caller may read the pixels directly.
    cairo_surface_flush(surface);
    return surface;
}

// False when there is nothing to draw or the file cannot be written. The surface is released in
// either outcome of the write.
bool writePNG(const std::shared_ptr<UIView>& view, const std::string& path, double scale) {
    cairo_surface_t* surface = drawToSurface(view, scale);
    if (!surface) return false;
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

// Lets go of Pango's default font map; Pango creates a new one on demand if text is drawn
// afterwards.
void releaseFontCaches() {
    // cairo_debug_reset_static_data() and FcFini() are not called: both require every font
    // object gone, and pango's font-map thread may still hold one at exit (cairo then asserts).
    pango_cairo_font_map_set_default(nullptr);
}

}  // namespace ui::render

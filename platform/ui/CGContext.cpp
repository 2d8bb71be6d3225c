/*
 * Paints shapes, paths and images into a Cairo surface and logs each painting call beside the
 * pixels. Colours, line width and the current path live on the CGContext and are handed to Cairo
 * only when something is painted, so saving and restoring state has to cover both sides. A
 * per-thread stack says which context is current: image contexts are begun, drawn into, copied out
 * as a UIImage and ended, while the push and pop functions use the same stack for contexts made
 * elsewhere.
 */
#include "platform/ui/CGContext.h"

#include <cairo.h>

#include <cmath>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"

namespace ui {

namespace {

// Innermost last. An entry shares ownership, so a context lives at least until it is popped.
thread_local std::vector<CGContextRef> currentContexts;

void setSource(cairo_t* cr, const UIColor& color) {
    double r, g, b, a;
    color.getRed(&r, &g, &b, &a);
    cairo_set_source_rgba(cr, r, g, b, a);
}

}  // namespace

// Takes its own reference to the surface, so the caller still has to release the one it holds.
CGContext::CGContext(cairo_surface_t* surface, double scale)
    : surface_(cairo_surface_reference(surface)), cr_(cairo_create(surface)), scale_(scale) {
    // Callers draw in points: at scale 2, the point (10, 7) lands on pixel (20, 14).
    cairo_scale(cr_, scale, scale);
}

CGContext::~CGContext() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void CGContextSetFillColorWithColor(const CGContextRef& c, const UIColor& color) {
    if (c) c->fillColor = color;
}
void CGContextSetStrokeColorWithColor(const CGContextRef& c, const UIColor& color) {
    if (c) c->strokeColor = color;
}
void CGContextSetLineWidth(const CGContextRef& c, double width) {
    if (c) c->lineWidth = width;
}

void CGContextSaveGState(const CGContextRef& c) {
    if (!c) return;
    // Cairo's own state does not hold these three, so they are stacked here in step with
    // cairo_save. The path being built is not saved.
    c->saved_.push_back({c->fillColor, c->strokeColor, c->lineWidth});
    cairo_save(c->cairo());
}

void CGContextRestoreGState(const CGContextRef& c) {
    // A restore without a save is ignored; passing it on would put the Cairo context into an error
    // state, after which it draws nothing.
    if (!c || c->saved_.empty()) return;
    c->fillColor = c->saved_.back().fill;
    c->strokeColor = c->saved_.back().stroke;
    c->lineWidth = c->saved_.back().lineWidth;
    c->saved_.pop_back();
    cairo_restore(c->cairo());
}

void CGContextFillRect(const CGContextRef& c, CGRect rect) {
    if (!c) return;
    setSource(c->cairo(), c->fillColor);
    cairo_rectangle(c->cairo(), rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(c->cairo());
    c->record({"fillRect", rect, {}, c->fillColor, 0, {}});
}

void CGContextStrokeRect(const CGContextRef& c, CGRect rect) {
    if (!c) return;
    setSource(c->cairo(), c->strokeColor);
    cairo_set_line_width(c->cairo(), c->lineWidth);
    cairo_rectangle(c->cairo(), rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_stroke(c->cairo());
    c->record({"strokeRect", rect, {}, c->strokeColor, c->lineWidth, {}});
}

void CGContextClearRect(const CGContextRef& c, CGRect rect) {
    if (!c) return;
    // The save and restore confine the clear operator to this call; later drawing would erase too
    // if it stayed set.
    cairo_save(c->cairo());
    cairo_set_operator(c->cairo(), CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(c->cairo(), rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(c->cairo());
    cairo_restore(c->cairo());
    c->record({"clearRect", rect, {}, std::nullopt, 0, {}});
}

void CGContextFillEllipseInRect(const CGContextRef& c, CGRect rect) {
    // An empty rect is neither painted nor logged. A scale of zero would also put the Cairo
    // context into an error state.
    if (!c || rect.size.width <= 0 || rect.size.height <= 0) return;
    cairo_t* cr = c->cairo();
    cairo_save(cr);
    // A unit circle is stretched into the ellipse: the rect (10, 20, 40, 20) gives centre (30, 30)
    // and radii 20 and 10.
    cairo_translate(cr, CGRectGetMidX(rect), CGRectGetMidY(rect));
    cairo_scale(cr, rect.size.width / 2, rect.size.height / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // The restore brings back the transform but keeps the path already built. The colour is set
    // after it, as the restore would undo a source set earlier.
    cairo_restore(cr);
    setSource(cr, c->fillColor);
    cairo_fill(cr);
    c->record({"fillEllipse", rect, {}, c->fillColor, 0, {}});
}

void CGContextMoveToPoint(const CGContextRef& c, double x, double y) {
    if (!c) return;
    // Starts a new path; points collected before and not yet painted are dropped.
    c->path = {{x, y}};
}

void CGContextAddLineToPoint(const CGContextRef& c, double x, double y) {
    if (c) c->path.push_back({x, y});
}

namespace {

// Shared by stroke and fill. The points reach Cairo only here, so they are placed by the transform
// in force at painting, not when they were added. The first point is the start, even if it came
// from CGContextAddLineToPoint.
void paintPath(const CGContextRef& c, bool fill) {
    if (!c || c->path.empty()) return;
    cairo_t* cr = c->cairo();
    cairo_move_to(cr, c->path.front().x, c->path.front().y);
    for (std::size_t i = 1; i < c->path.size(); ++i) cairo_line_to(cr, c->path[i].x, c->path[i].y);
    setSource(cr, fill ? c->fillColor : c->strokeColor);
    if (fill) {
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, c->lineWidth);
        cairo_stroke(cr);
    }
    // The points move into the log entry, and the clear leaves an empty path, so painting again
    // without new points does nothing.
    c->record({fill ? "fillPath" : "strokePath", CGRectZero, std::move(c->path), fill ? c->fillColor : c->strokeColor,
               fill ? 0 : c->lineWidth, {}});
    c->path.clear();
}

}  // namespace

void CGContextStrokePath(const CGContextRef& c) { paintPath(c, false); }
void CGContextFillPath(const CGContextRef& c) { paintPath(c, true); }

void CGContextDrawImage(const CGContextRef& c, CGRect rect, const std::shared_ptr<UIImage>& image) {
    if (!c || !image) return;
    const CGSize size = image->size();
    if (size.width > 0 && size.height > 0 && rect.size.width > 0 && rect.size.height > 0) {
        cairo_t* cr = c->cairo();
        cairo_save(cr);
        cairo_translate(cr, rect.origin.x, rect.origin.y);
        // From here one unit is one image pixel: an image 100 pixels wide drawn into a rect 50
        // wide is scaled by 0.5.
        cairo_scale(cr, rect.size.width / image->pixelWidth(), rect.size.height / image->pixelHeight());
        cairo_set_source_surface(cr, image->surface(), 0, 0);
        // Edge pixels fill the rect to its border, as the phone stretches them.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_rectangle(cr, 0, 0, image->pixelWidth(), image->pixelHeight());
        cairo_fill(cr);
        cairo_restore(cr);
    }
    // Logged even when an empty image or rect left nothing to paint.
    c->record({"image", rect, {}, std::nullopt, 0, image->name()});
}

void CGContextLogText(const CGContextRef& c, CGRect rect, const std::string& text, const std::optional<UIColor>& color,
                      const std::optional<UIFont>& font) {
    if (c) c->record({"text", rect, {}, color, 0, text, font});
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
    if (scale <= 0) scale = UIScreen::mainScreen()->scale();
    // Part pixels round up: 10.2 points at scale 2 make 20.4, so 21 pixels. An empty size still
    // gets one pixel each way.
    const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale)));
    // An opaque context has no alpha channel.
    cairo_surface_t* surface = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
    currentContexts.push_back(std::make_shared<CGContext>(surface, scale));
    // The context holds its own reference, so ending it frees the surface unless something else
    // still uses it.
    cairo_surface_destroy(surface);
}

void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1); }

CGContextRef UIGraphicsGetCurrentContext() { return currentContexts.empty() ? nullptr : currentContexts.back(); }

// The context stays current, and drawing into it later does not change the image returned. Its
// surface must be an image surface, since the format and size are read as such.
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
    if (currentContexts.empty()) return nullptr;
    const CGContextRef& c = currentContexts.back();
    cairo_surface_t* source = c->surface();
    // Finishes pending drawing before the pixels are read.
    cairo_surface_flush(source);
    cairo_surface_t* copy = cairo_image_surface_create(cairo_image_surface_get_format(source),
                                                       cairo_image_surface_get_width(source),
                                                       cairo_image_surface_get_height(source));
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, source, 0, 0);
    // Copies colour and alpha as they are instead of blending them over the new surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The scale goes along so that the pixels can be related to points again.
    auto image = UIImage::imageWithSurface(copy, c->scale());
    cairo_surface_destroy(copy);
    return image;
}

void UIGraphicsEndImageContext() {
    if (!currentContexts.empty()) currentContexts.pop_back();
}

void UIGraphicsPushContext(CGContextRef context) { currentContexts.push_back(std::move(context)); }

// Both kinds of context share one stack, so begin/end and push/pop pairs must nest; a stray pop
// removes whatever is innermost.
void UIGraphicsPopContext() { UIGraphicsEndImageContext(); }

}  // namespace ui

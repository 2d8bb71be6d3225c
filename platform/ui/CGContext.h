#pragma once
// A drawing context: Cairo paints the pixels, and every drawing call is also kept in an op log
// so that what drawRect: draws can be read back (a placeholder text at (10, 7), an overlay's
// rects). Text is logged, not rasterised (the PNG renderer draws text). The UIGraphics
// functions keep a stack of current contexts. One thread per context; the stack is per thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSObject.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class UIImage;

class CGContext : public NSObject {
public:
    struct Op {
        std::string name;  // "fillRect", "strokeRect", "fillEllipse", "strokePath", "fillPath", "clearRect", "text", "image"
        CGRect rect = CGRectZero;
        std::vector<CGPoint> points;  // of a path
        std::optional<UIColor> color;
        double lineWidth = 0;
        std::string text;  // the text drawn, or the image's name
        std::optional<UIFont> font = std::nullopt;  // of a text
    };

    // Draws into the surface, whose pixels are `scale` per point.
    CGContext(cairo_surface_t* surface, double scale);
    ~CGContext() override;
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;

    cairo_t* cairo() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }
    double scale() const { return scale_; }
    const std::vector<Op>& ops() const { return ops_; }

    // Used by the functions below.
    void record(Op op) { ops_.push_back(std::move(op)); }
    UIColor fillColor = UIColor::blackColor();
    UIColor strokeColor = UIColor::blackColor();
    double lineWidth = 1;
    std::vector<CGPoint> path;

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
    double scale_;
    std::vector<Op> ops_;
    struct Saved {
        UIColor fill, stroke;
        double lineWidth;
    };
    std::vector<Saved> saved_;
    friend void CGContextSaveGState(const std::shared_ptr<CGContext>&);
    friend void CGContextRestoreGState(const std::shared_ptr<CGContext>&);
};

using CGContextRef = std::shared_ptr<CGContext>;

void CGContextSetFillColorWithColor(const CGContextRef& c, const UIColor& color);
void CGContextSetStrokeColorWithColor(const CGContextRef& c, const UIColor& color);
void CGContextSetLineWidth(const CGContextRef& c, double width);
void CGContextSaveGState(const CGContextRef& c);
void CGContextRestoreGState(const CGContextRef& c);
void CGContextFillRect(const CGContextRef& c, CGRect rect);
void CGContextStrokeRect(const CGContextRef& c, CGRect rect);
void CGContextClearRect(const CGContextRef& c, CGRect rect);
void CGContextFillEllipseInRect(const CGContextRef& c, CGRect rect);
void CGContextMoveToPoint(const CGContextRef& c, double x, double y);
void CGContextAddLineToPoint(const CGContextRef& c, double x, double y);
void CGContextStrokePath(const CGContextRef& c);
void CGContextFillPath(const CGContextRef& c);
// Paints the image scaled into the rect and logs it.
void CGContextDrawImage(const CGContextRef& c, CGRect rect, const std::shared_ptr<UIImage>& image);
// Logs a text drawn at the rect (drawInRect/drawAtPoint of strings).
void CGContextLogText(const CGContextRef& c, CGRect rect, const std::string& text, const std::optional<UIColor>& color,
                      const std::optional<UIFont>& font = std::nullopt);

// An image context of the size in points; scale 0 means the screen's.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
void UIGraphicsBeginImageContext(CGSize size);
// The innermost current context, or null.
CGContextRef UIGraphicsGetCurrentContext();
// A copy of the innermost image context's pixels; null without one.
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();
// Makes a context current (drawRect: runs between these).
void UIGraphicsPushContext(CGContextRef context);
void UIGraphicsPopContext();

}  // namespace ui

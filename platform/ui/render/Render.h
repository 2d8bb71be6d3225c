#pragma once
// Pictures of the UI layer for people to look at: a view tree drawn with Cairo, its text with
// Pango in WenQuanYi Micro Hei. Tests never compare these pictures; they assert state.
//
// Each view: transform, flat shadow, background and border rounded by the layer's corner
// radius, clipping when it masks to bounds, the layer's contents picture stretched over the
// bounds, its class's content (images by content mode with 9-slice caps, missing images as a
// box labelled with their name, label and text field text, button background images), what
// its drawRect: draws (the op log's texts included), then its subviews. Hidden views and
// views of alpha < 0.01 are skipped. Text goes line by line as the text model broke it: a
// Pango line wider than the model's is squeezed to the model's width, and truncated text ends
// in "…". Main thread (drawRect: and the layout pass run).
#include <memory>
#include <string>

namespace ui {
class UIView;
}
typedef struct _cairo_surface cairo_surface_t;

namespace ui::render {

// Draws the view at `scale` pixels per point into a PNG of its frame's size, after running
// its pending layout. A window is drawn as the screen shows it: the window, then every visible
// window made later or of a higher level (alerts, HUDs), then the keyboard when it is up;
// under them the screen is black. Any other view is drawn alone on a transparent ground.
// False when there is no view or the file cannot be written.
bool writePNG(const std::shared_ptr<UIView>& view, const std::string& path, double scale = 2);
// The same picture as an ARGB32 image surface the caller destroys (the desktop window shows
// these); null when there is no view.
cairo_surface_t* drawToSurface(const std::shared_ptr<UIView>& view, double scale);

// Frees the fonts and caches Pango, Cairo and fontconfig keep for the process, so that a leak
// checker at exit sees none. Only when nothing draws any more; drawing after it starts afresh.
void releaseFontCaches();

}  // namespace ui::render

/*
 * Places views by reading their constraints directly, without a general equation solver.
 * resolveConstraints groups the constraints a view holds by the item they place, solves the
 * horizontal axis and then the vertical one, and writes frames until they settle or the passes run
 * out. A size that the constraints leave open is measured by fit, which works up from the children
 * through their chains of pins; fittingSize offers the same measurement without moving anything.
 * Fitting looks at the constraints of the whole tree, because those that place a view's children
 * may be held by another view.
 */
#include "platform/ui/NSLayoutConstraint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

namespace ui {

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(const std::shared_ptr<UIView>& item,
                                                                           NSLayoutAttribute attribute,
                                                                           NSLayoutRelation relation,
                                                                           const std::shared_ptr<UIView>& toItem,
                                                                           NSLayoutAttribute toAttribute,
                                                                           double multiplier, double constant) {
    auto c = std::make_shared<NSLayoutConstraint>();
    c->firstItem_ = item;
    c->firstAttribute_ = attribute;
    c->relation_ = relation;
    c->secondItem_ = toItem;
    // Without a second item the attribute passed in is dropped, and the solver then uses the
    // constant alone, not the multiplier.
    c->secondAttribute_ = toItem ? toAttribute : NSLayoutAttributeNotAnAttribute;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

void NSLayoutConstraint::setConstant(double constant) {
    constant_ = constant;
    // The owner is held weakly; once it is gone, only the stored number changes.
    if (auto owner = owner_.lock()) owner->setNeedsLayout();
}

namespace layout {

namespace {

// A quarter of the largest double leaves room to add pins and sizes to it without reaching
// infinity.
constexpr double kUnbounded = std::numeric_limits<double>::max() / 4;

enum class Axis { X, Y };

// Leading is treated as left and trailing as right, so layout here runs left to right. Comparisons
// elsewhere rely on both sides having passed through this.
NSLayoutAttribute canonical(NSLayoutAttribute a) {
    if (a == NSLayoutAttributeLeading) return NSLayoutAttributeLeft;
    if (a == NSLayoutAttributeTrailing) return NSLayoutAttributeRight;
    return a;
}

bool onAxis(NSLayoutAttribute a, Axis axis) {
    switch (canonical(a)) {
        case NSLayoutAttributeLeft:
        case NSLayoutAttributeRight:
        case NSLayoutAttributeWidth:
        case NSLayoutAttributeCenterX:
            return axis == Axis::X;
        case NSLayoutAttributeTop:
        case NSLayoutAttributeBottom:
        case NSLayoutAttributeHeight:
        case NSLayoutAttributeCenterY:
            return axis == Axis::Y;
        // Attributes not listed belong to neither axis, so solveAxis passes over their
        // constraints.
        default:
            return false;
    }
}

// For a rect at x 10 with width 40, right is 50 and the horizontal centre is 30.
double attributeOf(CGRect r, NSLayoutAttribute a) {
    switch (canonical(a)) {
        case NSLayoutAttributeLeft: return r.origin.x;
        case NSLayoutAttributeRight: return r.origin.x + r.size.width;
        case NSLayoutAttributeTop: return r.origin.y;
        case NSLayoutAttributeBottom: return r.origin.y + r.size.height;
        case NSLayoutAttributeWidth: return r.size.width;
        case NSLayoutAttributeHeight: return r.size.height;
        case NSLayoutAttributeCenterX: return r.origin.x + r.size.width / 2;
        case NSLayoutAttributeCenterY: return r.origin.y + r.size.height / 2;
        default: return 0;
    }
}

// Gives null for a view without a superview, not the view itself; treeConstraints then gathers
// from the view.
std::shared_ptr<UIView> treeRoot(UIView& view) {
    std::shared_ptr<UIView> top;
    for (auto p = view.superview(); p; p = p->superview()) top = p;
    return top;
}

// Goes depth first, a view's own constraints before those of its subviews. This order matters,
// since the fitting code takes the first constraint that answers. A constraint whose first item is
// gone is left out.
void gather(const UIView& view, std::vector<std::shared_ptr<NSLayoutConstraint>>& out) {
    for (const auto& c : view.constraints())
        if (c->isActive() && c->firstItem()) out.push_back(c);
    for (const auto& sub : view.subviews()) gather(*sub, out);
}

// Every active constraint of the tree `view` belongs to.
std::vector<std::shared_ptr<NSLayoutConstraint>> treeConstraints(UIView& view) {
    std::vector<std::shared_ptr<NSLayoutConstraint>> all;
    if (auto top = treeRoot(view))
        gather(*top, all);
    else
        gather(view, all);
    return all;
}

using List = std::vector<std::shared_ptr<NSLayoutConstraint>>;

// The tree's active constraints by the view they place, each view's in the order gathered: the
// fitting questions below ask about one view at a time.
class Index {
public:
    explicit Index(const List& all) {
        for (const auto& c : all)
            if (auto first = c->firstItem()) byFirst_[first.get()].push_back(c.get());
    }
    const std::vector<NSLayoutConstraint*>& of(const UIView& view) const {
        // One shared empty list lets the method return a reference for views without constraints
        // too.
        static const std::vector<NSLayoutConstraint*> none;
        const auto it = byFirst_.find(&view);
        return it == byFirst_.end() ? none : it->second;
    }

private:
    // The constraints are held by the gathered list the index is made from.
    std::unordered_map<const UIView*, std::vector<NSLayoutConstraint*>> byFirst_;
};

CGSize fit(UIView& view, double maxWidth, const Index& all, int depth);

// A size the view's own constraints fix (a constant, or a multiple of its other size).
std::optional<double> ownSize(UIView& view, Axis axis, const Index& all, std::optional<double> otherSize) {
    // The first equal constraint that gives an answer wins. A size tied to another view is passed
    // over, as that view's size is not known here.
    for (const auto* c : all.of(view)) {
        if (c->relation() != NSLayoutRelationEqual) continue;
        const auto a = canonical(c->firstAttribute());
        if (a != (axis == Axis::X ? NSLayoutAttributeWidth : NSLayoutAttributeHeight)) continue;
        const auto second = c->secondItem();
        if (!second) return c->constant();
        // With a width of 100, a multiplier of 0.5 and a constant of 10, the height is 60. fit
        // passes no other size when it asks for the width, so this applies there to the height
        // alone.
        if (second.get() == &view && otherSize) return *otherSize * c->multiplier() + c->constant();
    }
    return std::nullopt;
}

std::optional<double> ownCap(UIView& view, Axis axis, const Index& all) {
    std::optional<double> cap;
    for (const auto* c : all.of(view)) {
        if (c->relation() != NSLayoutRelationLessThanOrEqual || c->secondItem()) continue;
        if (canonical(c->firstAttribute()) != (axis == Axis::X ? NSLayoutAttributeWidth : NSLayoutAttributeHeight))
            continue;
        // The tightest cap holds: 300 and 200 give 200. Caps relative to another view were skipped
        // above.
        cap = cap ? std::min(*cap, c->constant()) : c->constant();
    }
    return cap;
}

// How a child sits inside its container along one axis: its offset from the near edge and its
// inset from the far edge, each through the container or a chain of siblings.
struct Chain {
    UIView& container;
    const Index& all;
    Axis axis;
    int depth;
    // Belongs to the fit call that made the chain and is shared by its two axes, so a child's
    // stored size serves both.
    std::map<UIView*, CGSize>& sizes;
    double maxWidth;

    NSLayoutAttribute nearEdge() const { return axis == Axis::X ? NSLayoutAttributeLeft : NSLayoutAttributeTop; }
    NSLayoutAttribute farEdge() const { return axis == Axis::X ? NSLayoutAttributeRight : NSLayoutAttributeBottom; }
    double extent(UIView& v) const {
        auto it = sizes.find(&v);
        // A child is measured on first use and then remembered; the depth grows by one so that
        // nested fitting comes to an end.
        if (it == sizes.end()) it = sizes.emplace(&v, fit(v, maxWidth, all, depth + 1)).first;
        return axis == Axis::X ? it->second.width : it->second.height;
    }
    std::optional<double> offset(UIView& child, int hops) const { return along(child, nearEdge(), hops); }
    std::optional<double> inset(UIView& child, int hops) const { return along(child, farEdge(), hops); }
    // near: the distance of child's near edge from the container's near edge; far: of its far
    // edge from the container's far edge.
    std::optional<double> along(UIView& child, NSLayoutAttribute edge, int hops) const {
        // Two siblings pinned to each other would recurse forever; after eight hops the chain
        // counts as having no answer.
        if (hops > 8) return std::nullopt;
        const bool near = edge == nearEdge();
        for (const auto* c : all.of(child)) {
            // Distances can simply be added up only for equalities with multiplier 1.
            if (c->relation() != NSLayoutRelationEqual || c->multiplier() != 1) continue;
            if (canonical(c->firstAttribute()) != edge) continue;
            const auto other = c->secondItem();
            if (!other) continue;
            const auto b = canonical(c->secondAttribute());
            const double k = c->constant();
            if (other.get() == &container) {
                // An inset is counted inwards, so the far edge flips the sign: right equal to the
                // container's right with constant -10 is an inset of 10. A pin to another
                // attribute of the container gives no distance here, and the search goes on.
                if (b == edge) return near ? k : -k;
                continue;
            }
            // A chain may run only through direct children of the same container.
            if (other->superview().get() != &container) continue;
            if (near) {
                if (b == farEdge()) {
                    // A sibling at offset 10 with width 50 and a gap of 8 puts this child at 68.
                    if (auto o = offset(*other, hops + 1)) return *o + extent(*other) + k;
                } else if (b == nearEdge()) {
                    if (auto o = offset(*other, hops + 1)) return *o + k;
                }
            } else {
                if (b == nearEdge()) {
                    // The mirror case: a sibling with inset 10 and width 50, and a constant of -8,
                    // give an inset of 68.
                    if (auto i = inset(*other, hops + 1)) return *i + extent(*other) - k;
                } else if (b == farEdge()) {
                    if (auto i = inset(*other, hops + 1)) return *i - k;
                }
            }
        }
        return std::nullopt;
    }
};

// Finds the size a view wants within `maxWidth`: from its children where they are pinned, else
// from its own content, with its own fixed sizes and caps applied.
CGSize fit(UIView& view, double maxWidth, const Index& all, int depth) {
    if (auto cap = ownCap(view, Axis::X, all)) maxWidth = std::min(maxWidth, *cap);
    const auto fixedWidth = ownSize(view, Axis::X, all, std::nullopt);
    // A fixed width replaces the limit even when it is larger, so the children are measured in the
    // width the view will have.
    if (fixedWidth) maxWidth = *fixedWidth;
    std::optional<double> width, height;
    // Past this depth the children are not looked at, and the view falls back to its content size.
    if (depth < 16) {
        std::map<UIView*, CGSize> sizes;
        const Chain x{view, all, Axis::X, depth, sizes, maxWidth};
        // Children first take the width their pins on both sides leave them.
        for (const auto& sub : view.subviews()) {
            const auto lo = x.offset(*sub, 0), hi = x.inset(*sub, 0);
            // With 320 to fill and pins of 10 on both sides the child is measured in 300. This
            // comes before the extents are read because a label's height depends on the width it
            // wraps in.
            if (lo && hi) sizes[sub.get()] = fit(*sub, maxWidth - *lo - *hi, all, depth + 1);
        }
        for (const auto& sub : view.subviews()) {
            const auto lo = x.offset(*sub, 0), hi = x.inset(*sub, 0);
            // The child needing the most room sets the width: 10 + 80 + 10 asks for 100. A child
            // pinned on one side counts with 0 for the other, and one with no pins on this axis is
            // ignored.
            if (lo || hi) width = std::max(width.value_or(0), lo.value_or(0) + x.extent(*sub) + hi.value_or(0));
        }
        // Uses the sizes stored during the horizontal step, so the heights match those widths.
        const Chain y{view, all, Axis::Y, depth, sizes, maxWidth};
        for (const auto& sub : view.subviews()) {
            const auto lo = y.offset(*sub, 0), hi = y.inset(*sub, 0);
            if (lo || hi) height = std::max(height.value_or(0), lo.value_or(0) + y.extent(*sub) + hi.value_or(0));
        }
    }
    if (!width || !height) {
        // Content fills in only the axis the children left open. A label is wrapped at the limit,
        // an image view gives its image's size, and other views keep their present bounds.
        CGSize intrinsic = view.bounds().size;
        if (auto* label = dynamic_cast<UILabel*>(&view))
            intrinsic = label->sizeThatFits({maxWidth, kUnbounded});
        else if (auto* image = dynamic_cast<UIImageView*>(&view); image && image->image())
            intrinsic = image->image()->size();
        if (!width) width = intrinsic.width;
        if (!height) height = intrinsic.height;
    }
    double w = fixedWidth.value_or(std::min(*width, maxWidth));
    // The height comes after the width because it may be a multiple of it.
    double h = ownSize(view, Axis::Y, all, w).value_or(*height);
    if (auto cap = ownCap(view, Axis::Y, all)) h = std::min(h, *cap);
    return {w, h};
}

// Where `other`'s rect lies in the coordinates of `space`.
CGRect rectIn(const std::shared_ptr<UIView>& other, const std::shared_ptr<UIView>& space) {
    // The order of the tests matters: the superview is read by its bounds, since the item's frame
    // is in that space, and a sibling by its frame, which already is. Other views need a
    // conversion.
    if (!space) return other->frame();
    if (other == space) return other->bounds();
    if (other->superview() == space) return other->frame();
    return other->convertRectToView(other->bounds(), space);
}

struct AxisSolution {
    // An unset value means the item keeps what its current frame has.
    std::optional<double> origin, size;
};

// Collects what the constraints say about one axis, then settles the size, and after it the
// origin, which may need the size. `resolvedWidth` is empty for the horizontal axis and carries
// its result into the vertical one.
AxisSolution solveAxis(const std::shared_ptr<UIView>& item, Axis axis, const List& mine, const Index& all,
                       std::optional<double> resolvedWidth, bool& unresolved) {
    const auto space = item->superview();
    std::optional<double> lo, hi, size, center, cap, floor;
    bool any = false;
    for (const auto& c : mine) {
        if (!onAxis(c->firstAttribute(), axis)) continue;
        any = true;
        const auto a = canonical(c->firstAttribute());
        const auto second = c->secondItem();
        double value = c->constant();
        if (second) {
            if (second == item) {
                const auto b = canonical(c->secondAttribute());
                double base;
                // The newly solved width is not in the frame yet, so an aspect ratio read from the
                // frame would use the old one.
                if (b == NSLayoutAttributeWidth && resolvedWidth)
                    base = *resolvedWidth;
                else
                    base = attributeOf(item->frame(), b);
                value += c->multiplier() * base;
            } else {
                value += c->multiplier() * attributeOf(rectIn(second, space), c->secondAttribute());
            }
        }
        const bool isSize = a == NSLayoutAttributeWidth || a == NSLayoutAttributeHeight;
        if (c->relation() != NSLayoutRelationEqual) {
            if (!isSize) continue;  // edge inequalities are not used
            if (c->relation() == NSLayoutRelationLessThanOrEqual)
                cap = cap ? std::min(*cap, value) : value;
            else
                floor = floor ? std::max(*floor, value) : value;
            continue;
        }
        // When two equalities set the same value, the later one wins; caps and floors above are
        // combined instead.
        if (isSize)
            size = value;
        else if (a == NSLayoutAttributeLeft || a == NSLayoutAttributeTop)
            lo = value;
        else if (a == NSLayoutAttributeRight || a == NSLayoutAttributeBottom)
            hi = value;
        else
            center = value;
    }
    AxisSolution s;
    if (!any) return s;
    // An explicit size goes before one derived from two edges, and that before one from the
    // centre. With centre 100 and near edge 40 the size is 120.
    if (size)
        s.size = size;
    else if (lo && hi)
        s.size = *hi - *lo;
    else if (center && lo)
        s.size = 2 * (*center - *lo);
    else if (center && hi)
        s.size = 2 * (*hi - *center);
    // Something places the item but nothing gives its size, so its content is measured: the width
    // within the cap, the height for the width already solved.
    if (!s.size && (lo || hi || center || cap || floor)) {
        if (axis == Axis::X) {
            s.size = fit(*item, cap.value_or(kUnbounded), all, 0).width;
        } else {
            const double w = resolvedWidth.value_or(item->bounds().size.width);
            s.size = fit(*item, w, all, 0).height;
        }
    }
    if (s.size) {
        // The floor is applied after the cap and so wins if they conflict: cap 50 and floor 80
        // give 80. Edges that cross, such as 30 and 10, give 0 and not -20.
        if (cap) s.size = std::min(*s.size, *cap);
        if (floor) s.size = std::max(*s.size, *floor);
        s.size = std::max(0.0, *s.size);
    }
    // The near edge decides first. Otherwise a size of 50 with far edge 200 starts at 150, and
    // with centre 100 at 75.
    if (lo)
        s.origin = lo;
    else if (hi && s.size)
        s.origin = *hi - *s.size;
    else if (center && s.size)
        s.origin = *center - *s.size / 2;
    // Happens when the axis has constraints but none is usable, for example just an edge
    // inequality; an axis with none returned earlier.
    if (!s.size && !s.origin) unresolved = true;
    return s;
}

}  // namespace

// Moves only the items placed by constraints this view itself holds, while the index covers the
// whole tree for measuring.
void resolveConstraints(UIView& view) {
    List mine;
    for (const auto& c : view.constraints())
        if (c->isActive() && c->firstItem()) mine.push_back(c);
    if (mine.empty()) return;
    const List gathered = treeConstraints(view);
    const Index all(gathered);
    // Items in the order they first appear; a few passes let items read each other's frames.
    std::vector<std::shared_ptr<UIView>> items;
    std::map<UIView*, List> byItem;
    for (const auto& c : mine) {
        auto item = c->firstItem();
        auto& list = byItem[item.get()];
        if (list.empty()) items.push_back(item);
        list.push_back(c);
    }
    // An item pinned to one later in the list reads its old frame in the first pass and the new
    // one in the second. The limit of four ends the loop for items that keep moving each other.
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (const auto& item : items) {
            bool unresolved = false;
            const auto& list = byItem[item.get()];
            const CGRect f = item->frame();
            const auto x = solveAxis(item, Axis::X, list, all, std::nullopt, unresolved);
            const double width = x.size.value_or(f.size.width);
            // The vertical axis must come second, as it needs the width for wrapped text and
            // aspect ratios.
            const auto y = solveAxis(item, Axis::Y, list, all, width, unresolved);
            const CGRect next{{x.origin.value_or(f.origin.x), y.origin.value_or(f.origin.y)},
                              {width, y.size.value_or(f.size.height)}};
            // Reported in the first pass only, so an item is not named again by later passes.
            if (unresolved && pass == 0) diagnose("unresolved constraints", item->className());
            // Unchanged frames are not written, so a pass without changes ends the loop early.
            if (next != f) {
                item->setFrame(next);
                changed = true;
            }
        }
        if (!changed) break;
    }
}

CGSize fittingSize(UIView& view, double maxWidth) {
    // Kept in a local because the index holds plain pointers to constraints that this list keeps
    // alive.
    const List gathered = treeConstraints(view);
    return fit(view, maxWidth, Index(gathered), 0);
}

}  // namespace layout

}  // namespace ui

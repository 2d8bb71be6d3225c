#pragma once
// A multi-line label drawing attributed text whose link ranges report taps: a tap on a link
// calls the handler with that link's address; a tap anywhere else goes on to the views
// behind (a table cell selects its row). The tapped character is found with the text
// measurer: the line from the height of the text up to it, the place in the line from the
// width of the line's text up to it. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UILabel.h"

namespace ui {

class LinkLabel : public UILabel {
public:
    struct Link {
        NSRange range;  // UTF-16 units of the text
        std::string address;
    };
    using TapHandler = std::function<void(const std::string& address)>;

    static std::shared_ptr<LinkLabel> initWithFrame(CGRect frame);
    void initialize() override;

    // Sets the text and the links over it (ranges past the text are clipped when tapped).
    void setText(const NSAttributedString& text, std::vector<Link> links);
    const std::vector<Link>& links() const { return links_; }
    void setLinkTapHandler(TapHandler handler) { handler_ = std::move(handler); }

    // The UTF-16 index of the character under the point (the label's coordinates), if any.
    std::optional<NSUInteger> characterIndexAtPoint(CGPoint point) const;
    // The link under the point, if any.
    std::optional<Link> linkAtPoint(CGPoint point) const;

    void touchesBegan(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) override;
    void touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) override;

private:
    std::vector<Link> links_;
    TapHandler handler_;
    bool linkTouched_ = false;
};

}  // namespace ui

#pragma once
// A search bar: a grey background view (UISearchBarBackground), a rounded text field
// (UISearchBarTextField) and, once showsCancelButton has been switched on, a "Cancel" button,
// all direct sub-views. The bar listens to its field: beginning to edit, each typed change and
// the return key reach the delegate; the field is placed once at construction and gives the
// cancel button its room while it shows; the cancel button calls searchBarCancelButtonClicked.
// Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UITextField.h"
#include "platform/ui/UIView.h"

namespace ui {

class UIButton;
class UISearchBar;

class UISearchBarDelegate {
public:
    virtual ~UISearchBarDelegate() = default;
    using Bar = std::shared_ptr<UISearchBar>;
    // nullopt: not implemented (begins).
    virtual std::optional<bool> searchBarShouldBeginEditing(const Bar&) { return std::nullopt; }
    virtual void searchBarTextDidBeginEditing(const Bar&) {}
    virtual void searchBarTextDidEndEditing(const Bar&) {}
    virtual void searchBarTextDidChange(const Bar&, const std::string& /*searchText*/) {}
    virtual void searchBarSearchButtonClicked(const Bar&) {}
    virtual void searchBarCancelButtonClicked(const Bar&) {}
};

class UISearchBarBackground : public UIView {};

class UISearchBarTextField : public UITextField {};

class UISearchBar : public UIView {
public:
    // initWithFrame:.
    static std::shared_ptr<UISearchBar> initWithFrame(CGRect frame);
    void initialize() override;

    std::shared_ptr<UISearchBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UISearchBarDelegate>& delegate) { delegate_ = delegate; }
    // The search controller that owns the bar hears each event before the delegate (weak).
    void setOwner(const std::shared_ptr<UISearchBarDelegate>& owner) { owner_ = owner; }
    // The field's text; setting it tells nobody.
    std::string text() const;
    void setText(const std::string& text);
    std::string placeholder() const;
    void setPlaceholder(const std::string& placeholder);
    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool shows, bool animated = false);
    // The field (null once a subclass has removed it).
    std::shared_ptr<UISearchBarTextField> searchField() const { return field_.lock(); }

    void layoutSubviews() override;

private:
    void fieldBegan(const std::shared_ptr<UITextField>& field);
    void fieldEnded(const std::shared_ptr<UITextField>& field);
    void fieldChanged(const std::shared_ptr<UITextField>& field);
    void fieldReturned(const std::shared_ptr<UITextField>& field);
    void cancelTapped(const std::shared_ptr<UIButton>& button);

    std::weak_ptr<UISearchBarDelegate> delegate_, owner_;
    std::weak_ptr<UISearchBarTextField> field_;
    std::weak_ptr<UIButton> cancel_;
    bool showsCancel_ = false, cancelShown_ = false;
};

}  // namespace ui

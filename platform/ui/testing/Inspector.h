#pragma once
// Reads the UI as a test sees it: the controllers (root, the visible leaf, its navigation
// stack, the presentation chain, the lifecycle log), the pop-ups (the alert up, hints, toasts
// and the HUD with their remaining times), views in the visible windows, front-most first (by
// accessibility identifier, text, tag or class), the texts on screen, the first responder and
// keyboard, opened URLs, tab badges, and a dump of the whole tree. Main thread.
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/NSIndexPath.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class UIButton;
class UITableView;
class UITextField;
class UIWindow;
}

namespace ui::test {

class App;

struct AlertSummary {
    // "alert", "action sheet", "alert controller" or "alert controller sheet".
    std::string kind;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // by index (an alert controller's: by action)
    std::vector<bool> enabled;         // by index
    long cancelIndex = -1;
    long destructiveIndex = -1;        // action sheets: the destructive button
};

// A shown table row: its index path, cell identifier, the texts of its labels and fields
// (tree order, hidden ones left out) and whether it is selected.
struct RowSummary {
    NSIndexPath indexPath;
    std::string reuseIdentifier;
    std::vector<std::string> texts;
    bool selected = false;
};

struct TimedText {
    std::string text;
    double remaining = std::numeric_limits<double>::infinity();  // seconds; infinity: no expiry set
};

class Inspector {
public:
    explicit Inspector(App* app = nullptr) : app_(app) {}
    virtual ~Inspector() = default;

    // The main window (the app's, else the key window at normal level).
    std::shared_ptr<UIWindow> mainWindow() const;
    std::shared_ptr<UIViewController> rootViewController() const;
    template <class T>
    std::shared_ptr<T> root() const {
        return std::dynamic_pointer_cast<T>(rootViewController());
    }
    // The screen the user sees: the top of the presentation chain, then down through
    // navigation tops and selected tabs.
    std::shared_ptr<UIViewController> topViewController() const;
    template <class T>
    std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(topViewController());
    }
    // The stack of the navigation controller holding the visible screen (empty without one).
    std::vector<std::shared_ptr<UIViewController>> navigationStack() const;
    // The presentation chain from the root, first presented first.
    std::vector<std::shared_ptr<UIViewController>> presented() const;
    // "Class.viewWillAppear" entries since the app started.
    std::vector<std::string> lifecycleLog() const;

    // The pop-up in front: an alert, else an action sheet, else an alert controller on top.
    std::optional<AlertSummary> visibleAlert() const;
    // Text HUDs that let touches through.
    std::vector<TimedText> hints() const;
    std::vector<TimedText> toasts() const;
    // The HUD taking touches, if one is up.
    std::optional<TimedText> hud() const;

    std::shared_ptr<UIView> find(const std::string& identifier) const;
    // A label with that text, a button with that title or a text field with that text.
    std::shared_ptr<UIView> findByText(const std::string& text) const;
    std::shared_ptr<UIView> findByTag(long tag) const;
    // find, else findByText.
    std::shared_ptr<UIView> findByIdOrText(const std::string& key) const;
    template <class T>
    std::vector<std::shared_ptr<T>> findAll() const {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& v : visibleViews())
            if (auto t = std::dynamic_pointer_cast<T>(v)) out.push_back(t);
        return out;
    }
    std::vector<std::string> visibleTexts() const;
    // The table's shown rows, in index path order (after a layout pass).
    std::vector<RowSummary> rows(const std::shared_ptr<UITableView>& table) const;
    std::shared_ptr<UIResponder> firstResponder() const;
    bool keyboardVisible() const;
    // The general pasteboard's string.
    std::optional<std::string> pasteboard() const;
    std::vector<std::string> openedURLs() const;
    // The badge of tab i of the tab controller on screen.
    std::optional<std::string> badge(std::size_t tab) const;
    std::string dumpTree() const;
    std::vector<Diagnostic> diagnostics() const { return ui::diagnostics(); }

protected:
    // The buttons (by index) and text fields of the pop-up in front; empty without one.
    std::vector<std::shared_ptr<UIButton>> alertButtons() const;
    std::vector<std::shared_ptr<UITextField>> alertTextFields() const;
    // Visible windows, top level first.
    std::vector<std::shared_ptr<UIWindow>> visibleWindows() const;
    // Shown views (not hidden, alpha ≥ 0.01) of the visible windows, front-most first.
    std::vector<std::shared_ptr<UIView>> visibleViews() const;
    App* app_;
};

}  // namespace ui::test

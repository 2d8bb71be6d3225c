#include "platform/ui/testing/Driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/render/Render.h"

namespace ui::test {

namespace {

bool underGoogleTest() { return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr; }

// The UTF-8 code points of a text.
std::vector<std::string> codePoints(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

Driver::~Driver() {
    if (underGoogleTest() && ::testing::Test::HasFailure() && failures_.empty())
        std::printf("UI tree at the failure:\n%s", dumpTree().c_str());
}

bool Driver::fail(const std::string& what) {
    failures_.push_back(what);
    if (underGoogleTest())
        ADD_FAILURE() << what << "\n" << dumpTree();
    else
        std::fprintf(stderr, "ui driver: %s\n", what.c_str());
    return false;
}

void Driver::setRoot(std::shared_ptr<UIViewController> root) {
    auto window = mainWindow();
    if (!window) {
        fail("no main window for the root");
        return;
    }
    window->setRootViewController(std::move(root));
    settle();
}

bool Driver::tap(const std::shared_ptr<UIView>& view) {
    if (!view) return fail("tap: no such view");
    auto window = view->window();
    if (!window || window->isHidden()) return fail("tap: " + view->className() + " is not on screen");
    const CGSize size = view->bounds().size;
    if (size.width <= 0 || size.height <= 0) return fail("tap: " + view->className() + " has no size");
    const CGPoint point = view->convertPointToView({size.width / 2, size.height / 2}, window);
    // The touch goes to the top-most window that takes it (windows fill the screen).
    std::shared_ptr<UIWindow> receiver;
    std::shared_ptr<UIView> hit;
    for (const auto& w : visibleWindows())
        if ((hit = w->hitTest(w->convertPointFromView(window->convertPointToView(point, nullptr), nullptr), nullptr))) {
            receiver = w;
            break;
        }
    const bool reaches = hit && receiver == window &&
                         (hit == view || hit->isDescendantOfView(view) || view->isDescendantOfView(hit));
    if (!reaches) {
        const std::string by = hit ? hit->className() : std::string("nothing");
        diagnose("tap blocked", view->className() + " is covered by " + by);
        return fail("tap: " + view->className() + " " + view->accessibilityIdentifier() + " is covered by " + by);
    }
    window->sendTap(point);
    settle();
    return true;
}

bool Driver::tap(const std::string& idOrText) {
    auto view = findByIdOrText(idOrText);
    if (!view) return fail("tap: nothing on screen is named or reads \"" + idOrText + "\"");
    return tap(view);
}

bool Driver::type(const std::string& idOrText, const std::string& text) {
    auto field = std::dynamic_pointer_cast<UITextField>(findByIdOrText(idOrText));
    if (!field) return fail("type: no text field \"" + idOrText + "\" on screen");
    if (!field->isEditing() && !tap(field)) return false;
    if (!field->isEditing()) return fail("type: \"" + idOrText + "\" did not start editing");
    for (const auto& cp : codePoints(text)) field->insertText(cp);
    settle();
    return true;
}

bool Driver::pressReturn() {
    auto field = std::dynamic_pointer_cast<UITextField>(firstResponder());
    if (!field) return fail("pressReturn: no text field is editing");
    field->insertText("\n");
    settle();
    return true;
}

bool Driver::tapAlertButton(const std::string& title) {
    const auto buttons = alertButtons();
    if (buttons.empty()) return fail("tapAlertButton: no alert is up");
    for (const auto& button : buttons)
        if (button && button->currentTitle() == title) return tap(button);
    return fail("tapAlertButton: the alert has no button \"" + title + "\"");
}

bool Driver::tapAlertButton(long index) {
    const auto buttons = alertButtons();
    if (buttons.empty()) return fail("tapAlertButton: no alert is up");
    if (index < 0 || index >= long(buttons.size()) || !buttons[std::size_t(index)])
        return fail("tapAlertButton: the alert has no button " + std::to_string(index));
    return tap(buttons[std::size_t(index)]);
}

bool Driver::typeInAlert(long index, const std::string& text) {
    if (!visibleAlert()) return fail("typeInAlert: no alert is up");
    const auto fields = alertTextFields();
    if (index < 0 || index >= long(fields.size()) || !fields[std::size_t(index)])
        return fail("typeInAlert: the alert has no text field " + std::to_string(index));
    const auto& field = fields[std::size_t(index)];
    if (!field->isEditing() && !tap(field)) return false;
    for (const auto& cp : codePoints(text)) field->insertText(cp);
    settle();
    return true;
}

bool Driver::tapBarButton(const std::string& which) {
    auto leaf = topViewController();
    auto nav = leaf ? leaf->navigationController() : nullptr;
    if (!nav) return fail("tapBarButton: the visible screen has no navigation bar");
    const auto item = leaf->navigationItem();
    std::shared_ptr<UIBarButtonItem> chosen;
    if (which == "left")
        chosen = item->leftBarButtonItem();
    else if (which == "right")
        chosen = item->rightBarButtonItem();
    else
        for (const auto& list : {item->leftBarButtonItems(), item->rightBarButtonItems()})
            for (const auto& i : list)
                if (!chosen && i->displayTitle() == which) chosen = i;
    if (!chosen) return fail("tapBarButton: no bar button \"" + which + "\"");
    return tap(nav->navigationBar()->viewForItem(chosen));
}

bool Driver::tapBack() {
    auto leaf = topViewController();
    auto nav = leaf ? leaf->navigationController() : nullptr;
    if (!nav || !nav->navigationBar()->backButton()) return fail("tapBack: no back button on screen");
    return tap(nav->navigationBar()->backButton());
}

bool Driver::tapTab(std::size_t index) {
    std::shared_ptr<UITabBarController> tabs;
    if (auto leaf = topViewController()) tabs = leaf->tabBarController();
    if (!tabs) tabs = std::dynamic_pointer_cast<UITabBarController>(rootViewController());
    if (!tabs || index >= tabs->viewControllers().size()) return fail("tapTab: no tab " + std::to_string(index));
    auto bar = tabs->tabBar();
    auto window = bar->window();
    if (!window || bar->isHidden()) return fail("tapTab: the tab bar is not on screen");
    const CGRect frame = bar->frameForItemAtIndex(index);
    const CGPoint point = bar->convertPointToView({CGRectGetMidX(frame), CGRectGetMidY(frame)}, window);
    auto hit = window->hitTest(point, nullptr);
    if (!hit || !(hit == bar || hit->isDescendantOfView(bar)))
        return fail("tapTab: the tab bar is covered by " + (hit ? hit->className() : std::string("nothing")));
    window->sendTap(point);
    settle();
    return true;
}

bool Driver::swipeFromLeftEdge() {
    auto leaf = topViewController();
    auto nav = leaf ? leaf->navigationController() : nullptr;
    const bool popped = nav && nav->performInteractivePop();
    settle();
    return popped;
}

void Driver::enterBackground() {
    UIApplication::sharedApplication()->enterBackground();
    settle();
}

void Driver::enterForeground() {
    UIApplication::sharedApplication()->enterForeground();
    settle();
}

void Driver::advance(double secs) {
    if (app_) {
        settle();
        app_->clock().advanceSeconds(secs);
        settle();
    } else {
        platform::RunLoop::main().runUntil([] { return false; }, platform::seconds(secs));
    }
}

void Driver::settle() {
    while (platform::RunLoop::main().runOnce()) {
    }
}

bool Driver::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    if (platform::RunLoop::main().runUntil(pred, timeout)) return true;
    return fail("waitUntil: the condition did not hold in " + std::to_string(timeout.count()) + " ms");
}

namespace {

// Fonts stay loaded while a test program draws; it frees them at its end, so the leak checker
// sees none.
class FontCaches : public ::testing::Environment {
public:
    void TearDown() override { render::releaseFontCaches(); }
};

}  // namespace

bool Driver::snapshot(const std::string& name) {
    static const auto* const fontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);
    (void)fontCaches;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return fail("snap: \"" + name + "\" is no file name");
    const std::string dir = !snapDir_.empty() ? snapDir_ : app_ ? app_->home() : std::string(".");
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string path = dir + "/" + name + ".png";
    if (!render::writePNG(mainWindow(), path)) return fail("snap: cannot draw the screen to " + path);
    snapshots_.push_back(path);
    return true;
}

}  // namespace ui::test

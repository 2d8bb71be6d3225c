#pragma once
// One notice with a link, as a web page under a progress indicator ("正在加载...") that
// hides when the page has loaded. Only http and https links are loaded; any other leaves the
// page empty. Showing it marks the notice read as the text screen does. Main thread.
#include <memory>

#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"
#include "session/NotifyModel.h"

namespace ui {
class ProgressHUD;
}
class CalculateNotiGetCount;
class DatabaseManager;

class NotificationInfoViewController : public ui::UIViewController, public ui::UIWebViewDelegate {
public:
    static constexpr const char* kLoadingText = "正在加载...";

    const NotifyModel& model() const { return model_; }
    void setModel(const NotifyModel& model) { model_ = model; }
    std::shared_ptr<ui::UIWebView> webView;
    std::shared_ptr<ui::ProgressHUD> load;
    std::shared_ptr<CalculateNotiGetCount> getCount;
    std::shared_ptr<DatabaseManager> DManager;

    void loadView() override;
    void viewDidLoad() override;
    void webViewDidFinishLoad(const Web& webView) override;

    // Whether the link may be shown: an http or https address.
    static bool isWebAddress(const std::string& url);

private:
    NotifyModel model_;
};

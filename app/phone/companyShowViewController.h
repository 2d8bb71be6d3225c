#pragma once
// The company show page ("企业展示"): the store's article categories as a strip of tabs with a
// sliding marker, and one web page per category side by side in a paged scroll area. The
// categories come from the platform client; each page's address from its category's index.
// One category shows its name as a caption instead of tabs; none shows nothing (the loading
// hint is hidden). A failed request shows "链接超时,请检查网络" for 3 seconds. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "api/PlatformClient.h"
#include "platform/Value.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"

class AppSession;
namespace ui {
class ProgressHUD;
class UIButton;
}

// One article category. Made from a reply entry: "ac_id", "ac_name" and "model" as text (a
// number as its digits); other keys are ignored.
struct CompanyShowDatasModel {
    std::string ac_id, ac_name, model;
    static CompanyShowDatasModel CompanyShowDatasModelWithDictionary(const platform::Value& dictionary);
    api::ArticleCategory category() const { return {ac_id, ac_name, model}; }
};

class companyShowViewController : public ui::UIViewController,
                                  public ui::UIScrollViewDelegate,
                                  public ui::UIWebViewDelegate {
public:
    static constexpr const char* kTitle = "企业展示";
    static constexpr const char* kLoadingText = "正在加载...";
    static constexpr const char* kTimeoutText = "链接超时,请检查网络";
    static constexpr double kHintSeconds = 3;
    static constexpr double kStripHeight = 33;

    explicit companyShowViewController(std::shared_ptr<AppSession> session);

    std::shared_ptr<ui::UIView> sliderBackView;
    std::shared_ptr<ui::UIScrollView> scroll;
    std::shared_ptr<ui::UIView> sliderView;
    std::vector<CompanyShowDatasModel> companyModelAry;
    // Category i's page, or null while it has none.
    std::vector<std::shared_ptr<ui::UIWebView>> webArray;
    std::vector<std::shared_ptr<ui::UIButton>> tabButtons;
    std::shared_ptr<ui::ProgressHUD> loadProgress;

    void loadView() override;
    void viewDidLoad() override;

    void internetDataLoad();
    void setUpUI();
    void setUpWebWithCount(std::size_t n);
    void setUpButtonWithCount(std::size_t n);
    void changeSliderState(const std::shared_ptr<ui::UIButton>& button);
    void backWebAndController();
    void closeController();

    void scrollViewDidEndDecelerating(const Scroll& scroll) override;
    void webViewDidFinishLoad(const Web& web) override;

private:
    void showTimeoutHint();
    std::shared_ptr<AppSession> session_;
};

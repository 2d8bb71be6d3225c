#pragma once
// "投诉": the app server's complaint page for a post in a web view filling the screen. Its
// address names the reporting member, the post's author, the post and the member's store id
// (user default "doublestoreid"), every value percent-encoded. Main thread.
#include <memory>
#include <string>

#include "base/BaseViewController.h"
#include "platform/ui/UIWebView.h"

class QQComplaintViewController : public BaseViewController {
public:
    // accused: the post's author; plaintiff: the reporting member; fcID: the post's friend_id.
    static std::shared_ptr<QQComplaintViewController> complaintWithAccused(const std::string& accused,
                                                                           const std::string& plaintiff,
                                                                           const std::string& fcID);
    void initWithAccused(const std::string& accused, const std::string& plaintiff, const std::string& fcID);

    void viewDidLoad() override;
    // Made with the view's bounds and added to the view on first access.
    const std::shared_ptr<ui::UIWebView>& webView();
    const std::string& address() const { return address_; }

private:
    std::shared_ptr<ui::UIWebView> webView_;
    std::string address_;
};

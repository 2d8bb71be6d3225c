#pragma once
// The face panel under the input bar: the grid of one emotion set (150 high), under it a
// selector strip with a button per set when there is more than one, and a send button. It
// loads the first set each time it is put into a view. Picks, deletes and sends go to its
// delegate, the input bar. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chatkit/input/VelkEmotionManager.h"
#include "chatkit/input/VelkFacialView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIView.h"

class KQFaceDelegate {
public:
    virtual ~KQFaceDelegate() = default;
    // A face or escape text to insert, or (isDelete) the delete key.
    virtual void selectedFacialView(const std::optional<std::string>& text, bool isDelete) = 0;
    virtual void sendFace() = 0;
    virtual void sendFaceWithEmotion(const std::string& name) = 0;
};

class VelkFaceView : public ui::UIView, public VelkFacialViewDelegate {
public:
    static constexpr double kGridHeight = 150;
    static constexpr long kSelectorTagBase = 1000;

    static std::shared_ptr<VelkFaceView> initWithFrame(ui::CGRect frame);
    void initialize() override;

    std::shared_ptr<KQFaceDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<KQFaceDelegate>& d) { delegate_ = d; }
    const std::vector<std::shared_ptr<VelkEmotionManager>>& emotionManagers() const { return emotionManagers_; }
    // Builds the selector buttons anew (earlier ones are removed); the grid is not reloaded.
    void setEmotionManagers(std::vector<std::shared_ptr<VelkEmotionManager>> sets);
    bool stringIsFace(const std::string& text) const;

    const std::shared_ptr<VelkFacialView>& facialView() const { return facialView_; }
    const std::shared_ptr<ui::UIScrollView>& selectorView() const { return selector_; }
    const std::shared_ptr<ui::UIButton>& sendButton() const { return sendButton_; }

    void willMoveToSuperview(const std::shared_ptr<ui::UIView>& superview) override;
    // Loads the remembered set (the first) into the grid.
    void reloadEmotionData();

    // VelkFacialViewDelegate
    void selectedFacialView(const std::string& face) override;
    void deleteSelected(const std::optional<std::string>& face) override;
    void sendFace() override;
    void sendFace(const std::string& name) override;

private:
    void setupButtom();
    void setupButtonScrollView();
    void sendAction();
    void selectorAction(const std::shared_ptr<ui::UIButton>& sender);

    std::shared_ptr<VelkFacialView> facialView_;
    std::shared_ptr<ui::UIScrollView> selector_;
    std::shared_ptr<ui::UIButton> sendButton_;
    std::vector<std::shared_ptr<VelkEmotionManager>> emotionManagers_;
    long currentIndex_ = kSelectorTagBase;
    std::weak_ptr<KQFaceDelegate> delegate_;
};

#pragma once
// The kit's one service for opening media messages: message pictures full screen in the photo
// browser (inside a navigation controller of its own, presented by the key window's root
// screen), and the voice message now playing: a tap on the playing voice stops it, a tap on
// another one switches to it, and a voice played once stays marked as played, in its model
// and in the stored message's extension ("isPlayed" = YES).
//
// Made once for the process (any thread). Everything else on the main thread; a stop asked
// from another thread is carried out on the main queue before it returns.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chatkit/messages/IMessageModel.h"
#include "platform/ui/packages/PhotoBrowser.h"

namespace ui {
class UIImage;
class UINavigationController;
class UIWindow;
}  // namespace ui

class VelkMessageReadManager : public ui::PhotoBrowserDelegate,
                               public std::enable_shared_from_this<VelkMessageReadManager> {
public:
    // One element of a picture list: a picture, or the web address of one. An element with
    // neither is skipped.
    struct Picture {
        Picture(std::shared_ptr<ui::UIImage> picture) : image(std::move(picture)) {}
        Picture(std::string address) : url(std::move(address)) {}
        Picture(const char* address) : url(address ? address : "") {}
        std::shared_ptr<ui::UIImage> image;
        std::string url;
    };
    // (previous model, current model); either may be null.
    using UpdateViewCompletion =
        std::function<void(const std::shared_ptr<IMessageModel>&, const std::shared_ptr<IMessageModel>&)>;

    static std::shared_ptr<VelkMessageReadManager> defaultManager();

    // Replaces the photos with the list when it holds any (showing the first), then presents
    // the browser; an empty list shows the previous photos again.
    void showBrowserWithImages(const std::vector<Picture>& images);
    // YES when the caller is to play the model now; NO for a model that is not a voice
    // message (no completion then) or one that was playing (it is stopped).
    bool prepareMessageAudioModel(const std::shared_ptr<IMessageModel>& model, const UpdateViewCompletion& completion);
    // Forgets the playing model; the model when it was marked playing, else null.
    std::shared_ptr<IMessageModel> stopMessageAudioModel();

    const std::vector<std::shared_ptr<ui::PhotoBrowserPhoto>>& photos() const { return photos_; }
    std::shared_ptr<ui::PhotoBrowser> photoBrowser();
    // Every access makes the browser reload its photos.
    std::shared_ptr<ui::UINavigationController> photoNavigationController();
    std::shared_ptr<ui::UIWindow> keyWindow();
    const std::shared_ptr<IMessageModel>& audioMessageModel() const { return audioMessageModel_; }

    // The browser's data source.
    std::size_t numberOfPhotosInPhotoBrowser(const std::shared_ptr<ui::PhotoBrowser>&) override;
    std::shared_ptr<ui::PhotoBrowserPhoto> photoBrowserPhotoAtIndex(const std::shared_ptr<ui::PhotoBrowser>&,
                                                                    std::size_t index) override;

private:
    std::shared_ptr<IMessageModel> stopOnMain();

    std::vector<std::shared_ptr<ui::PhotoBrowserPhoto>> photos_;
    std::shared_ptr<ui::PhotoBrowser> photoBrowser_;
    std::shared_ptr<ui::UINavigationController> photoNavigationController_;
    std::weak_ptr<ui::UIWindow> keyWindow_;
    std::shared_ptr<IMessageModel> audioMessageModel_;
};

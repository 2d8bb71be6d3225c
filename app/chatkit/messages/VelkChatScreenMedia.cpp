// The chat screen's default ways to the photo browser, the voice play state and the location
// screen, used until the kit's read manager and location screen take them over.
#include <cstdio>

#include "ChatService/KQChatManager/types/KQMessage.h"
#include "chatkit/messages/VelkMessageViewController.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIViewController.h"

using namespace ui;

namespace {

// One picture over the whole screen; a tap closes it.
class PictureScreen : public UIViewController {
public:
    // The pictures to show, in order; only the front one is displayed. It has to be filled before
    // the screen's view loads, because viewDidLoad reads it once and does not look again.
    std::vector<std::shared_ptr<UIImage>> images;
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        view()->setBackgroundColor(UIColor::blackColor());
        auto imageView = UIImageView::initWithFrame(view()->bounds());
        imageView->setContentMode(UIViewContentModeScaleAspectFit);
        // With no pictures the screen stays black and can still be closed by a tap, since the
        // recognizer sits on the whole view.
        if (!images.empty()) imageView->setImage(images.front());
        imageView->setAccessibilityIdentifier("picture");
        view()->addSubview(imageView);
        view()->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(selfAs<PictureScreen>(), &PictureScreen::close));
    }
    void close() { dismissViewControllerAnimated(true); }
};

// The coordinates of a location message.
class CoordinatesScreen : public UIViewController {
public:
    double latitude = 0, longitude = 0;
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        view()->setBackgroundColor(UIColor::whiteColor());
        auto label = UILabel::initWithFrame(CGRectMake(10, 80, view()->bounds().size.width - 20, 30));
        char text[64];
        // The size limit makes snprintf cut an overlong result instead of writing past the buffer.
        // A latitude of 1.5 and a longitude of 2 give "1.500000, 2.000000".
        std::snprintf(text, sizeof text, "%.6f, %.6f", latitude, longitude);
        label->setText(text);
        label->setAccessibilityIdentifier("coordinates");
        view()->addSubview(label);
    }
};

// The voice that plays, one at a time.
struct PlayState {
    // Null while no voice plays. It shares ownership, so the model stays alive until another voice
    // replaces it or the state is reset.
    std::shared_ptr<IMessageModel> playing;
};

// One state for the whole process, made on first use. The prepare and stop functions below both
// work on it, which is how starting one voice can stop another, whatever screen asked.
PlayState& playState() {
    static PlayState state;
    return state;
}

}  // namespace

VelkChatScreenMedia& VelkChatScreenMedia::shared() {
    static VelkChatScreenMedia media = [] {
        VelkChatScreenMedia m;
        m.showBrowserWithImages = [](const std::shared_ptr<UIViewController>& from, std::vector<std::shared_ptr<UIImage>> images) {
            // An empty list presents nothing, so the user is not left on a black screen.
            if (!from || images.empty()) return;
            auto screen = makeController<PictureScreen>();
            screen->images = std::move(images);
            from->presentViewController(screen, true);
        };
        m.prepareMessageAudioModel = [](const Model& model, std::function<void(Model, Model)> update) {
            auto& state = playState();
            // A copy, not a reference: state.playing is overwritten or reset below, while update
            // still needs the old model.
            const Model previous = state.playing;
            if (previous) previous->setIsMediaPlaying(false);
            // Compares pointers, so a different model object for the same message counts as
            // another voice. Null passed while nothing plays also ends here and returns false.
            if (previous == model) {
                // The tap stopped the voice that was playing.
                state.playing.reset();
                if (update) update(previous, nullptr);
                return false;
            }
            state.playing = model;
            if (model) {
                model->setIsMediaPlaying(true);
                model->setIsMediaPlayed(true);
                if (auto message = model->message(); message && !model->isSender()) {
                    // Works on a copy of the extension data and starts from an empty object when
                    // there is none or it is not an object, because the key access below needs
                    // one.
                    platform::Value ext = message->ext().value_or(platform::Value::object());
                    if (!ext.is_object()) ext = platform::Value::object();
                    // Writes to the database only for the first play of a received voice; with
                    // isPlayed already true, a replay skips it.
                    if (!ext.contains("isPlayed") || ext["isPlayed"] != true) {
                        ext["isPlayed"] = true;
                        message->setExt(ext);
                        message->updateMessageExtToDB();
                    }
                }
            }
            // The first argument is null when nothing was playing before. Both flags are already
            // changed here, so a callback that redraws the two rows sees the new state.
            if (update) update(previous, model);
            return true;
        };
        // Stops without a callback; a caller that shows the voice row has to refresh it itself.
        // Nothing happens when no voice plays.
        m.stopMessageAudioModel = [] {
            auto& state = playState();
            if (state.playing) state.playing->setIsMediaPlaying(false);
            state.playing.reset();
        };
        m.locationScreen = [](double latitude, double longitude) -> std::shared_ptr<UIViewController> {
            auto screen = makeController<CoordinatesScreen>();
            screen->latitude = latitude;
            screen->longitude = longitude;
            return screen;
        };
        // No picking without the location screen.
        m.locationPicker = nullptr;
        return m;
    }();
    return media;
}

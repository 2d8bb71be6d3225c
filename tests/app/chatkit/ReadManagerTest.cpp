// The message read manager: the voice message that plays (switching, stopping, the played
// mark in the model and the stored extension, the play state kept on the main thread, a real
// playback through the device manager) and message pictures in the photo browser, through
// the Driver.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "ChatService/KQChatManager/internal/IKQMessageDatabase.h"
#include "Utility/database/DXDBManager.h"
#include "app/chatkit/KitFixtures.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "chatkit/device/KQVoiceConverter.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "chatkit/messages/VelkMessageReadManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/media/AVAudioPlayer.h"
#include "platform/media/WaveFile.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/Driver.h"

namespace {

using namespace ui;
using Model = std::shared_ptr<IMessageModel>;

// Writes of message extensions, by message id.
class ExtRecorder : public IKQMessageDatabase {
public:
    // Kept in order of writing and with repeats, so a test can count the writes as well as look at
    // their values.
    std::vector<std::pair<std::string, std::optional<platform::Value>>> exts;
    // The overloads differ only in their second parameter. The ones for delivery state and bodies
    // report success without recording, so the list holds nothing but extension writes.
    bool updateMessageForID(const std::string&, KQMessageDeliveryState) override { return true; }
    bool updateMessageForID(const std::string& id, const std::optional<platform::Value>& ext) override {
        exts.emplace_back(id, ext);
        return true;
    }
    bool updateMessageForID(const std::string&, const KQMessage::BodyList&) override { return true; }
    // There are no conversations behind this database, so each lookup finds none.
    std::shared_ptr<KQConversation> fetchConversationForChatter(const std::string&, const std::string&) override {
        return nullptr;
    }
    bool updateConversationForChatterToUnreadCountEvent(const std::string&, bool, const std::string&) override {
        return true;
    }
};

// A model that notes on which thread its play state changes.
class WatchedModel : public VelkMessageModel {
public:
    using VelkMessageModel::VelkMessageModel;
    void setIsMediaPlaying(bool v) override {
        // The comparison adds 1 for a change made off the main thread and 0 otherwise. The change
        // itself is then passed on, so the model behaves as usual.
        changesOffMain += !platform::RunLoop::isMainThread();
        VelkMessageModel::setIsMediaPlaying(v);
    }
    int changesOffMain = 0;
};

// The constructor is called directly, because the object must be a WatchedModel for its thread
// count to be read. Without an extension the message is left as it was made, which is a different
// case from an empty dictionary.
std::shared_ptr<WatchedModel> voiceModel(const std::string& id, std::optional<platform::Value> ext = std::nullopt) {
    auto m = kit::message(kit::voiceBody(3), "alice");
    m->setMessageId(id);
    if (ext) m->setExt(*ext);
    return std::make_shared<WatchedModel>(kit::chatManager(), m);
}

struct Completions {
    std::vector<std::pair<Model, Model>> calls;
    // The returned function keeps a pointer to this object, so the Completions must stay alive for
    // as long as the manager may call it.
    VelkMessageReadManager::UpdateViewCompletion record() {
        return [this](const Model& previous, const Model& current) { calls.emplace_back(previous, current); };
    }
};

class ReadManager : public ::testing::Test {
protected:
    ReadManager() {
        // The store registers itself as the messages' database when first made; it must not
        // replace the recorder half-way.
        DXDBManager::sharedInstance();
        // The database is shared by all messages in the process. The one in place is remembered so
        // that the destructor can put it back.
        previousDb_ = KQMessage::database();
        KQMessage::setDatabase(db);
        // The manager also lives as long as the process, so a voice left playing by an earlier
        // test is stopped before this one starts.
        manager->stopMessageAudioModel();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    ~ReadManager() override {
        // Stopped while the recorder is still the messages' database; the previous one comes back
        // only afterwards.
        manager->stopMessageAudioModel();
        KQMessage::setDatabase(previousDb_);
    }

    // Must stay above drv, which is built from this app and has to be destroyed before it.
    kit::KitApp kitApp;
    test::Driver drv{kitApp.app()};
    std::shared_ptr<ExtRecorder> db = std::make_shared<ExtRecorder>();
    std::shared_ptr<VelkMessageReadManager> manager = VelkMessageReadManager::defaultManager();

private:
    std::shared_ptr<IKQMessageDatabase> previousDb_;
};

TEST_F(ReadManager, IsOneForTheProcessEvenWhenFirstAskedFromManyThreads) {
    // The vector has its full size before the threads start. Each thread writes its own element
    // and nothing is resized, so no lock is needed; the elements are read only after the joins.
    std::vector<std::shared_ptr<VelkMessageReadManager>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] { got[i] = VelkMessageReadManager::defaultManager(); });
    for (auto& t : threads) t.join();
    for (const auto& m : got) EXPECT_EQ(m, manager);
}

TEST_F(ReadManager, TheSameVoiceTwicePlaysThenStops) {
    auto a = voiceModel("a");
    Completions done;
    // The result says whether the caller should now start playback. The first call gives true and
    // marks the model both playing and played.
    EXPECT_TRUE(manager->prepareMessageAudioModel(a, done.record()));
    EXPECT_TRUE(a->isMediaPlaying());
    EXPECT_TRUE(a->isMediaPlayed());
    EXPECT_EQ(manager->audioMessageModel(), a);
    // Preparing the model that already plays works as a stop, so the result is false and the
    // manager holds no model any more.
    EXPECT_FALSE(manager->prepareMessageAudioModel(a, done.record()));
    EXPECT_FALSE(a->isMediaPlaying());
    EXPECT_TRUE(a->isMediaPlayed()) << "played stays";
    EXPECT_EQ(manager->audioMessageModel(), nullptr);
    ASSERT_EQ(done.calls.size(), 2u);
    // A completion gets the model that played before and the one that plays now. A null stands for
    // none: (null, a) at the start and (a, null) at the stop.
    EXPECT_EQ(done.calls[0], std::make_pair(Model(), Model(a)));
    EXPECT_EQ(done.calls[1], std::make_pair(Model(a), Model()));
    EXPECT_EQ(manager->stopMessageAudioModel(), nullptr) << "nothing plays any more";
    // A completion is optional.
    EXPECT_TRUE(manager->prepareMessageAudioModel(a, nullptr));
}

TEST_F(ReadManager, AnotherVoiceTakesOverFromThePlayingOne) {
    auto a = voiceModel("a"), b = voiceModel("b");
    Completions done;
    ASSERT_TRUE(manager->prepareMessageAudioModel(a, nullptr));
    // The take-over is a single step for the caller: one completion with (a, b), not one for the
    // stop of a and another for the start of b.
    EXPECT_TRUE(manager->prepareMessageAudioModel(b, done.record()));
    EXPECT_FALSE(a->isMediaPlaying());
    EXPECT_TRUE(b->isMediaPlaying());
    EXPECT_EQ(manager->audioMessageModel(), b);
    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_EQ(done.calls[0], std::make_pair(Model(a), Model(b)));

    // stopMessageAudioModel returns the model it stopped, so the caller can refresh its row. With
    // nothing playing it returns null, as the last line of this test shows.
    EXPECT_EQ(manager->stopMessageAudioModel(), b);
    EXPECT_FALSE(b->isMediaPlaying());
    EXPECT_EQ(manager->audioMessageModel(), nullptr);
    EXPECT_EQ(manager->stopMessageAudioModel(), nullptr);
}

TEST_F(ReadManager, OnlyVoiceMessagesPlayAndTheyCallNoCompletionOtherwise) {
    auto playing = voiceModel("v");
    // A voice is left playing throughout, to show that a refused model neither stops nor replaces
    // it.
    ASSERT_TRUE(manager->prepareMessageAudioModel(playing, nullptr));
    // The null at the end stands for a message without a body, which is refused like the other
    // kinds.
    const std::shared_ptr<IKQMessageBody> bodies[] = {kit::textBody("hi"), kit::imageBody(10, 10), kit::videoBody(4, 3),
                                                      kit::locationBody("x"), kit::fileBody("f", 1), nullptr};
    for (const auto& body : bodies) {
        auto model = VelkMessageModel::initWithMessage(kit::chatManager(), kit::message(body));
        Completions done;
        EXPECT_FALSE(manager->prepareMessageAudioModel(model, done.record()));
        EXPECT_TRUE(done.calls.empty());
        EXPECT_FALSE(model->isMediaPlaying());
    }
    EXPECT_FALSE(manager->prepareMessageAudioModel(nullptr, nullptr));
    EXPECT_EQ(manager->audioMessageModel(), playing) << "the voice playing is untouched";
    EXPECT_TRUE(playing->isMediaPlaying());
}

TEST_F(ReadManager, TheFirstPlayMarksTheStoredExtensionOnce) {
    using platform::Value;
    // The name serves as the trace text and as the message id, so the recorded write can be
    // matched to its case.
    struct Case {
        const char* name;
        std::optional<Value> ext;
        std::optional<Value> stored;  // none: nothing written
    } cases[] = {
        {"no extension", std::nullopt, Value{{"isPlayed", true}}},
        {"other keys", Value{{"kq_emotion", "a.gif"}}, Value{{"kq_emotion", "a.gif"}, {"isPlayed", true}}},
        {"marked no", Value{{"isPlayed", false}}, Value{{"isPlayed", true}}},
        {"not a dictionary", Value::array({1}), Value{{"isPlayed", true}}},
        {"marked yes", Value{{"isPlayed", true}}, std::nullopt},
    };
    // Each round leaves its voice playing, so from the second case on the first prepare is also a
    // take-over from the model before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db->exts.clear();
        auto model = voiceModel(c.name, c.ext);
        // A model built from an extension already marked yes starts played: the mark is kept
        // in it, so nothing is written either way.
        ASSERT_TRUE(manager->prepareMessageAudioModel(model, nullptr));
        EXPECT_TRUE(model->isMediaPlayed());
        if (c.stored) {
            // The mark is added to a dictionary with its other keys kept, so "kq_emotion"
            // survives. A value that is no dictionary, such as the array, is replaced as a whole.
            ASSERT_EQ(db->exts.size(), 1u);
            EXPECT_EQ(db->exts[0].first, c.name);
            EXPECT_EQ(db->exts[0].second, c.stored);
            // The message in memory gets the same extension as the database, so a model built from
            // it later starts as played.
            EXPECT_EQ(model->message()->ext(), c.stored);
        } else {
            EXPECT_TRUE(db->exts.empty());
            EXPECT_EQ(model->message()->ext(), c.ext);
        }
        // Played again later: never written again.
        ASSERT_FALSE(manager->prepareMessageAudioModel(model, nullptr));
        // The call before stopped the voice, so this one plays it again. The model is already
        // marked as played by then, and the number of writes stays the same.
        ASSERT_TRUE(manager->prepareMessageAudioModel(model, nullptr));
        EXPECT_EQ(db->exts.size(), c.stored ? 1u : 0u);
    }

    // A model that says it was played while its message says nothing is not written either.
    db->exts.clear();
    auto played = voiceModel("played");
    // Sets the flag on the model alone. It is this flag, and not the missing key in the message,
    // that decides whether the mark is written.
    played->setIsMediaPlayed(true);
    ASSERT_TRUE(manager->prepareMessageAudioModel(played, nullptr));
    EXPECT_TRUE(db->exts.empty());
}

TEST_F(ReadManager, AStopFromAnotherThreadChangesThePlayStateOnMain) {
    auto a = voiceModel("a");
    ASSERT_TRUE(manager->prepareMessageAudioModel(a, nullptr));
    Model stopped;
    bool finished = false;
    std::thread worker([&] {
        stopped = manager->stopMessageAudioModel();
        finished = true;
    });
    // The main thread must go on serving its loop here, since the play state is changed there on
    // behalf of the worker. Joining at once would hold up the very thread that the stop needs.
    ASSERT_TRUE(drv.waitUntil([&] { return finished; }));
    worker.join();
    EXPECT_EQ(stopped, a);
    EXPECT_FALSE(a->isMediaPlaying());
    // Read after the join, so the worker can no longer change anything.
    EXPECT_EQ(a->changesOffMain, 0);
}

// A voice recorded as a 1.5 s tone, played through the device manager: the end of playback
// stops the model on the main thread.
TEST_F(ReadManager, APlaybackThatEndsStopsItsModel) {
    // File bodies keep their files under the Library folder.
    const std::string home = platform::Home::libraryPath();
    platform::WaveAudio tone{8000, 1, {}};
    // 12000 samples at 8000 a second make 1.5 s of a 440 Hz sine. The peak of 8000 stays far below
    // the 16-bit limit of 32767.
    for (int i = 0; i < 12000; ++i) tone.samples.push_back(std::int16_t(8000 * std::sin(i * 2 * M_PI * 440 / 8000)));
    ASSERT_TRUE(platform::WaveFile::write(home + "/tone.wav", tone));
    // The voice body points to an AMR file, so the tone is converted first; 0 means that it
    // worked.
    ASSERT_EQ(KQVoiceConverter::wavToAmr(home + "/tone.wav", home + "/tone.amr"), 0);
    // What the player plays is written to this file, so the test can check afterwards that sound
    // came out. The sink is set for the whole class and is cleared at the end of the test.
    platform::AVAudioPlayer::setOutputSink(home + "/speaker.wav");

    auto body = KQVoiceMessageBody::initWithChatObject(std::make_shared<KQChatVoice>());
    body->setLocalPath(home + "/tone.amr");
    // The message claims 2 s while the file holds 1.5 s.
    body->setDuration(2);
    auto message = kit::message(body);
    auto model = std::make_shared<WatchedModel>(kit::chatManager(), message);
    ASSERT_EQ(model->fileLocalPath(), home + "/tone.amr");

    int ended = 0;
    Model stopped;
    auto device = KQCDDeviceManager::sharedInstance();
    // This only sets the state of the model. The sound is started separately through the device
    // manager, and the two are tied together by the callback that stops the model.
    ASSERT_TRUE(manager->prepareMessageAudioModel(model, nullptr));
    device->asyncPlayingWithPath(model->fileLocalPath(), [&](std::shared_ptr<platform::Error> error) {
        EXPECT_FALSE(error);
        stopped = manager->stopMessageAudioModel();
        ++ended;
    });
    EXPECT_TRUE(device->isPlaying());
    // One second into a tone of 1.5 s the end must not have been told yet.
    drv.advance(1.0);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(model->isMediaPlaying());
    // The total is now 1.6 s, just past the end of the tone.
    drv.advance(0.6);
    ASSERT_TRUE(drv.waitUntil([&] { return ended > 0; }));
    EXPECT_EQ(stopped, model);
    EXPECT_FALSE(model->isMediaPlaying());
    EXPECT_EQ(model->changesOffMain, 0);
    EXPECT_EQ(manager->audioMessageModel(), nullptr);
    const auto heard = platform::WaveFile::read(home + "/speaker.wav");
    ASSERT_TRUE(heard);
    // The tone had 12000 samples. The lower limit allows for a small loss in conversion and
    // playback while still proving that nearly all of it was played.
    EXPECT_GT(heard->samples.size(), 11000u);

    // Tapped while it plays: the device stops without the end being told.
    ASSERT_TRUE(manager->prepareMessageAudioModel(model, nullptr));
    // Shares the counter with the first playback, so a callback from this one would raise it to 2.
    device->asyncPlayingWithPath(model->fileLocalPath(), [&](std::shared_ptr<platform::Error>) { ++ended; });
    // The second prepare of the same model stops the device as well as the model, with no separate
    // call to the device manager.
    EXPECT_FALSE(manager->prepareMessageAudioModel(model, nullptr));
    EXPECT_FALSE(device->isPlaying());
    // Longer than the whole tone, so a late callback would have come by now.
    drv.advance(2);
    EXPECT_EQ(ended, 1);
    platform::AVAudioPlayer::setOutputSink("");
}

// Encodes a one-colour PNG and decodes it again, so the browser gets an image made from real
// picture data.
std::shared_ptr<UIImage> picture(int w, int h, std::uint32_t argb) {
    return UIImage::imageWithData(kit::pngData(w, h, argb));
}

TEST_F(ReadManager, PicturesOpenFullScreenAndAnEmptyListShowsThePreviousOnes) {
    auto home = UIViewController::init();
    drv.setRoot(home);
    // The root screen has to be in place before the manager presents anything over it.
    drv.settle();
    auto red = picture(60, 40, 0xFFCC2020), green = picture(40, 60, 0xFF20A040), blue = picture(30, 30, 0xFF2040C0);

    // An element is either a picture or an address. The null picture and the empty address are
    // dropped, so the count and the "2 of 2" title cover just the two real ones.
    manager->showBrowserWithImages({red, green, std::shared_ptr<UIImage>(), std::string()});
    drv.settle();
    auto nav = manager->photoNavigationController();
    auto browser = manager->photoBrowser();
    ASSERT_EQ(home->presentedViewController(), nav);
    EXPECT_EQ(nav->viewControllers().front(), browser);
    EXPECT_EQ(nav->modalTransitionStyle(), UIModalTransitionStyleCrossDissolve);
    EXPECT_EQ(drv.topViewController(), browser);
    EXPECT_EQ(manager->photos().size(), 2u) << "elements with neither picture nor address are skipped";
    EXPECT_EQ(browser->imageView->image(), red);
    EXPECT_TRUE(browser->displayNavArrows);
    EXPECT_FALSE(browser->enableGrid);
    EXPECT_EQ(browser->imageView->contentMode(), UIViewContentModeScaleAspectFill);
    EXPECT_EQ(manager->numberOfPhotosInPhotoBrowser(browser), 2u);
    // Two photos have the indices 0 and 1. An index past the end gives null.
    EXPECT_EQ(manager->photoBrowserPhotoAtIndex(browser, 2), nullptr);
    ASSERT_TRUE(drv.snapshot("photo-browser"));

    ASSERT_TRUE(drv.swipe(browser->view(), "left"));
    EXPECT_EQ(browser->imageView->image(), green);
    EXPECT_EQ(browser->title(), "2 of 2");
    ASSERT_TRUE(drv.tap("photoBrowserPrevious"));
    EXPECT_EQ(browser->imageView->image(), red);
    ASSERT_TRUE(drv.tapBarButton("Done"));
    // The dismissal has to finish before the presented controller is checked.
    drv.settle();
    EXPECT_FALSE(home->presentedViewController());

    // An empty list does not clear the browser: the two earlier photos stay, and it opens on the
    // first of them.
    manager->showBrowserWithImages({});
    drv.settle();
    ASSERT_EQ(home->presentedViewController(), nav) << "the browser is made once and reused";
    EXPECT_EQ(manager->photoBrowser(), browser);
    EXPECT_EQ(manager->photos().size(), 2u);
    EXPECT_EQ(browser->imageView->image(), red);

    // Asked again while it is up: it shows the new pictures where it is, from the first.
    ASSERT_TRUE(drv.swipe(browser->view(), "left"));
    // The browser stands on its second photo when it is given a list of one. Its index has to go
    // back to 0, because index 1 does not exist in the new list.
    manager->showBrowserWithImages({blue});
    drv.settle();
    EXPECT_EQ(home->presentedViewController(), nav);
    EXPECT_EQ(browser->currentIndex(), 0u);
    EXPECT_EQ(browser->imageView->image(), blue);
    EXPECT_TRUE(drv.diagnostics().empty()) << drv.dumpTree();
    // The manager and its browser outlive this test, so the browser is closed and not left
    // presented on a screen that goes away.
    ASSERT_TRUE(drv.tapBarButton("Done"));
    drv.settle();
}

}  // namespace

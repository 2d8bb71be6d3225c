// The chat screen's actions on the real chat engine: a face, a picture from the library, a
// movie from the camera (exported to MP4 first), a hold-to-talk voice message and a location
// reach bob, whose engine fetches their files; the MP4 export's paths and failures; the
// long-press menu's copy and delete with the time rows around; a location picked on the map
// screen from the more panel; a home picture tapped in the picker's grid, and its cancel; taps
// on messages of each kind (pictures in the photo browser); a chatroom joined when the screen
// opens, remembered, and left when it closes; snapshots of a conversation with every kind of
// row on both sides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "app/voice/VoiceFixtures.h"
#include "chatkit/helper/VelkSDKHelper.h"
#include "chatkit/input/VelkChatBarMoreView.h"
#include "chatkit/location/VelkLocationViewController.h"
#include "chatkit/messages/VelkMessageCell.h"
#include "chatkit/messages/VelkMessageReadManager.h"
#include "platform/media/AVAudioRecorder.h"
#include "platform/ui/MPMoviePlayerViewController.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/foundation/Home.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/DevicePosition.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/Diagnostics.h"
#include "session/DatabaseManager.h"
#include "platform/ui/UIPasteboard.h"
#include "support/PngReference.h"

namespace chattest {
namespace {

namespace fs = std::filesystem;

class ChatActions : public ChatPeer {
protected:
    std::string scratch(const std::string& name) {
        const auto dir = peers_->folder() / "scratch";
        fs::create_directories(dir);
        return (dir / name).string();
    }
    // Bob receives the next message and fetches its files; its received-line.
    std::string bobFetches(std::size_t from) {
        const auto received = bob().expect("received ", from);
        if (!received) return {};
        const auto id = idOf(*received);
        EXPECT_EQ(bob().call("fetch " + annName() + " " + id, "fetched " + id).value_or(""), "fetched " + id + " ok")
            << *received;
        return *received;
    }
    std::shared_ptr<VelkMessageCell> cellAt(long row) {
        drv.settle();
        return std::dynamic_pointer_cast<VelkMessageCell>(screen->tableView->cellForRowAtIndexPath({0, row}));
    }
};

// Bob's fetch of each attachment runs while his engine's automatic download of it may still be
// under way.
TEST_F(ChatActions, FacePictureMovieVoiceAndLocationReachBob) {
    open(bobName());
    auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(screen->chatToolbar());
    ASSERT_TRUE(bar);

    // A face typed with the text.
    auto n = bob().lines().size();
    ASSERT_TRUE(drv.type(bar->inputTextView(), "hi 😃"));
    ASSERT_TRUE(drv.pressReturn());
    const auto face = bob().expect("received ", n);
    ASSERT_TRUE(face);
    EXPECT_NE(face->find("hi "), std::string::npos);

    // A picture from the library: the screen is not "seen" while the picker is up.
    const auto png = scratch("photo.png");
    kit::writeFile(png, kit::pngData(80, 60));
    auto more = std::dynamic_pointer_cast<VelkChatBarMoreView>(screen->chatBarMoreView);
    ASSERT_TRUE(more);
    screen->moreViewPhotoAction(more);
    drv.settle();
    EXPECT_FALSE(screen->isViewDidAppear());
    EXPECT_TRUE(VelkSDKHelper::shareHelper()->isShowingimagePicker());
    EXPECT_EQ(screen->imagePicker()->mediaTypes(), std::vector<std::string>{ui::kUTTypeImage});
    n = bob().lines().size();
    ASSERT_TRUE(drv.imagePicker().pickImage(png));
    drv.settle();
    EXPECT_TRUE(screen->isViewDidAppear());
    EXPECT_FALSE(VelkSDKHelper::shareHelper()->isShowingimagePicker());
    ASSERT_FALSE(bobFetches(n).empty());

    // A movie from the camera: exported to a new MP4 beside it, the picked file deleted.
    ui::UIImagePickerController::setSourceTypeAvailable(ui::UIImagePickerControllerSourceTypeCamera, true);
    const auto mov = scratch("clip.mov");
    writeMovie(mov, "mov");
    screen->moreViewTakePicAction(more);
    drv.settle();
    EXPECT_EQ(screen->imagePicker()->mediaTypes(), (std::vector<std::string>{ui::kUTTypeImage, ui::kUTTypeMovie}));
    n = bob().lines().size();
    ASSERT_TRUE(drv.imagePicker().pickMovie(mov));
    ASSERT_TRUE(until([&] { return rowKinds().back() == "#3"; }));
    ASSERT_FALSE(bobFetches(n).empty());
    for (const auto& entry : fs::directory_iterator(platform::Home::tmpPath()))
        EXPECT_NE(entry.path().extension(), ".mov") << "the picked movie is deleted once exported: " << entry.path();
    const auto video = std::dynamic_pointer_cast<IKQFileMessageBody>(modelAt(long(rowKinds().size()) - 1)->firstMessageBody());
    ASSERT_TRUE(video);
    EXPECT_EQ(fs::path(video->localPath().value_or("")).extension(), ".mp4");

    // Hold to talk for two seconds.
    const auto wav = scratch("mic.wav");
    voicetest::makeSpeech(wav, 2.0, scratch(""));
    platform::AVAudioRecorder::setInputSource(wav);
    n = bob().lines().size();
    ASSERT_TRUE(drv.tap(bar->styleButton()));
    {
        auto finger = drv.press(bar->recordButton());
        ASSERT_TRUE(finger.isDown());
        EXPECT_TRUE(screen->recordView->superview() == screen->view()) << "the overlay is shown while recording";
        drv.advance(2.0);
        ASSERT_TRUE(finger.lift());
    }
    ASSERT_TRUE(until([&] { return rowKinds().back() == "#5"; }));
    EXPECT_FALSE(screen->recordView->superview());
    ASSERT_FALSE(bobFetches(n).empty());

    // A tap plays the voice; a second tap on it stops it.
    const long voiceRow = long(rowKinds().size()) - 1;
    const Model voice = modelAt(voiceRow);
    ASSERT_TRUE(drv.tap(cellAt(voiceRow)->bubbleView));
    drv.settle();
    EXPECT_TRUE(voice->isMediaPlaying());
    EXPECT_TRUE(KQCDDeviceManager::sharedInstance()->isPlaying());
    ASSERT_TRUE(drv.tap(cellAt(voiceRow)->bubbleView));
    drv.settle();
    EXPECT_FALSE(voice->isMediaPlaying());

    // Too short a recording: the hint for a second, no message.
    const auto rows = rowKinds().size();
    {
        auto finger = drv.press(bar->recordButton());
        ASSERT_TRUE(finger.isDown());
        drv.advance(0.3);
        ASSERT_TRUE(finger.lift());
    }
    ASSERT_TRUE(until([&] { return drv.hud() && drv.hud()->text == "The recording is too short"; }));
    drv.advance(1.5);
    EXPECT_FALSE(drv.hud() && drv.hud()->text == "The recording is too short");
    drain();
    EXPECT_EQ(rowKinds().size(), rows);
    platform::AVAudioRecorder::setInputSource("");

    // A location.
    n = bob().lines().size();
    screen->sendLocationLatitude(39.9, 116.4, "Here");
    ASSERT_TRUE(bob().expect("received ", n));
    drain();
    std::vector<std::int64_t> kinds;
    for (const auto& r : screen->dataArray()) {
        if (const auto* m = std::get_if<Model>(&r)) kinds.push_back((*m)->bodyType());
    }
    EXPECT_EQ(kinds, (std::vector<std::int64_t>{1, 2, 3, 5, 4}));
    for (const auto& r : screen->dataArray()) {
        if (const auto* m = std::get_if<Model>(&r)) {
            EXPECT_TRUE(until([&] { return (*m)->messageStatus() == KQMessageDeliveryStateDelivered; }));
        }
    }
    ui::UIImagePickerController::resetAvailability();
}

// The position the device reports and the geocoder's places, for one test.
struct PositionGuard {
    explicit PositionGuard(std::vector<platform::CLGeocoder::Place> places) {
        platform::CLGeocoder::setTable(std::move(places));
    }
    ~PositionGuard() {
        platform::DevicePosition::reset();
        platform::CLGeocoder::resetTable();
    }
};

TEST_F(ChatActions, ALocationPickedFromTheMorePanelReachesBob) {
    PositionGuard position({{{22.5431, 114.0579}, "Civic Centre"}});
    open(bobName());
    auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(screen->chatToolbar());
    ASSERT_TRUE(bar);
    ASSERT_TRUE(drv.tap(bar->moreButton()));
    drv.settle();
    auto more = std::dynamic_pointer_cast<VelkChatBarMoreView>(screen->chatBarMoreView);
    ASSERT_TRUE(more && more->locationButton());
    ASSERT_TRUE(drv.tap(more->locationButton()));
    drv.settle();

    // The map screen in send mode, with the chat screen as its delegate; nothing to send
    // before the position is named.
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto picker = std::dynamic_pointer_cast<VelkLocationViewController>(nav->viewControllers().back());
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isSendLocation());
    EXPECT_EQ(picker->delegate().get(), static_cast<KQLocationViewDelegate*>(screen.get()));
    ASSERT_TRUE(picker->sendButton);
    EXPECT_FALSE(picker->sendButton->isEnabled());

    const auto n = bob().lines().size();
    ASSERT_TRUE(platform::DevicePosition::set({22.5435, 114.0581}));
    ASSERT_TRUE(until([&] { return picker->sendButton->isEnabled(); }));
    EXPECT_EQ(picker->addressString(), "Civic Centre");
    ASSERT_TRUE(drv.tapBarButton("right"));
    drv.settle();
    EXPECT_EQ(nav->viewControllers().back(), screen) << "the map screen pops itself";

    // Bob receives it from ann, and the screen shows the location row going to delivered.
    const auto received = bob().expect("received ", n);
    ASSERT_TRUE(received);
    EXPECT_NE(received->find(" " + annName()), std::string::npos) << *received;
    drain();
    ASSERT_FALSE(screen->dataArray().empty());
    const auto* row = std::get_if<Model>(&screen->dataArray().back());
    ASSERT_TRUE(row && *row);
    const Model model = *row;
    EXPECT_EQ(model->bodyType(), KQMessageBodyTypeLocation);
    EXPECT_TRUE(model->isSender());
    EXPECT_EQ(model->address(), "Civic Centre");
    EXPECT_EQ(model->latitude(), 22.5435);
    EXPECT_EQ(model->longitude(), 114.0581);
    EXPECT_TRUE(until([&] { return model->messageStatus() == KQMessageDeliveryStateDelivered; }));
    EXPECT_EQ(model->message()->messageId().value_or(""), idOf(*received));
}

TEST_F(ChatActions, APhotoTappedInThePickerFromTheMorePanelReachesBob) {
    open(bobName());
    auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(screen->chatToolbar());
    ASSERT_TRUE(bar);
    auto openPicker = [&] {
        ASSERT_TRUE(drv.tap(bar->moreButton()));
        drv.settle();
        auto more = std::dynamic_pointer_cast<VelkChatBarMoreView>(screen->chatBarMoreView);
        ASSERT_TRUE(more && more->photoButton());
        ASSERT_TRUE(drv.tap(more->photoButton()));
        drv.settle();
        ASSERT_EQ(drv.topViewController(), screen->imagePicker());
        EXPECT_TRUE(VelkSDKHelper::shareHelper()->isShowingimagePicker());
    };

    // Cancel: the picker goes and the screen is seen again.
    openPicker();
    ASSERT_TRUE(drv.tap("imagePickerCancel"));
    drv.settle();
    EXPECT_NE(drv.topViewController(), screen->imagePicker());
    EXPECT_TRUE(screen->isViewDidAppear());
    EXPECT_FALSE(VelkSDKHelper::shareHelper()->isShowingimagePicker());

    // A picture in the home's Pictures folder tapped in the grid: sent as a picture of its
    // size, and bob fetches it.
    fs::create_directories(platform::Home::root() + "/Pictures");
    kit::writeFile(platform::Home::root() + "/Pictures/beach.png", kit::pngData(90, 70));
    openPicker();
    const auto n = bob().lines().size();
    ASSERT_TRUE(drv.tap("imagePickerPhoto:beach.png"));
    drv.settle();
    EXPECT_NE(drv.topViewController(), screen->imagePicker());
    EXPECT_FALSE(VelkSDKHelper::shareHelper()->isShowingimagePicker());
    ASSERT_FALSE(bobFetches(n).empty());
    ASSERT_TRUE(until([&] { return !rowKinds().empty() && rowKinds().back() == "#2"; }));
    const Model picture = modelAt(long(rowKinds().size()) - 1);
    ASSERT_TRUE(picture && picture->image());
    EXPECT_EQ(picture->image()->pixelWidth(), 90);
    EXPECT_EQ(picture->image()->pixelHeight(), 70);
}

TEST_F(ChatActions, MovieExportWritesANewMp4AndKeepsThePickOnFailure) {
    const struct {
        std::string movie, existing, expected;
    } paths[] = {
        {"/a/clip.mov", "", "/a/clip.mp4"},
        {"/a/clip.mp4", "", "/a/clip-1.mp4"},
        {scratch("taken.mov"), scratch("taken.mp4"), scratch("taken-1.mp4")},
    };
    for (const auto& p : paths) {
        if (!p.existing.empty()) kit::writeText(p.existing, "x");
        EXPECT_EQ(VelkMessageViewController::mp4PathFor(p.movie), p.expected) << p.movie;
    }

    // An .mp4 pick is exported beside itself, never onto itself.
    const auto mp4 = scratch("own.mp4");
    writeMovie(mp4, "mp4");
    std::optional<std::string> out;
    bool done = false;
    VelkMessageViewController::_convert2Mp4(mp4, [&](std::optional<std::string> path) {
        out = path;
        done = true;
    });
    ASSERT_TRUE(until([&] { return done; }));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, scratch("own-1.mp4"));
    EXPECT_TRUE(fs::file_size(*out) > 0);
    EXPECT_TRUE(fs::exists(mp4));

    // A file that is no movie: no address; picked through the screen, it stays and a hint shows.
    const auto broken = scratch("broken.mov");
    kit::writeText(broken, "not a movie");
    done = false;
    VelkMessageViewController::_convert2Mp4(broken, [&](std::optional<std::string> path) {
        out = path;
        done = true;
    });
    ASSERT_TRUE(until([&] { return done; }));
    EXPECT_FALSE(out);

    open(bobName());
    ui::UIImagePickerInfo info;
    info.set(ui::UIImagePickerControllerMediaType, std::string(ui::kUTTypeMovie));
    info.set(ui::UIImagePickerControllerMediaURL, "file://" + broken);
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(screen->imagePicker(), info);
    ASSERT_TRUE(until([&] {
        for (const auto& h : drv.hints())
            if (h.text == "Downloading the video failed") return true;
        return false;
    }));
    EXPECT_TRUE(fs::exists(broken));
    drain();
    EXPECT_TRUE(screen->dataArray().empty());
}

struct MenuSource : VelkMessageViewControllerDataSource {
    bool allow = true;
    std::optional<bool> messageViewControllerCanLongPressRowAtIndexPath(const Screen&, const ui::NSIndexPath&) override {
        return allow;
    }
};

TEST_F(ChatActions, MenuCopiesTextsAndDeletesWithTheTimeRowsAround) {
    const std::int64_t t0 = 1'700'000'000'000;
    store(bobName(), kit::textBody("a"), t0, "menu-a");
    store(bobName(), kit::textBody("b"), t0 + 1000, "menu-b");
    store(bobName(), kit::imageBody(40, 30), t0 + 2000, "menu-pic");
    store(bobName(), kit::textBody("c"), t0 + 120'000, "menu-c");
    store(bobName(), kit::textBody("d"), t0 + 240'000, "menu-d");
    auto source = std::make_shared<MenuSource>();
    open(bobName(), 0, source);
    ASSERT_EQ(rowKinds(), (std::vector<std::string>{"T", "a", "b", "#2", "T", "c", "T", "d"}));

    // A text: copy then delete; copy puts its text on the pasteboard.
    ASSERT_TRUE(drv.longPress(cellAt(1)));
    EXPECT_EQ(drv.menu().titles(), (std::vector<std::string>{"Copy", "Delete"}));
    ASSERT_TRUE(drv.menu().tap("Copy"));
    EXPECT_EQ(ui::UIPasteboard::generalPasteboard().string().value_or(""), "a");
    EXPECT_FALSE(screen->menuIndexPath());

    // A picture: delete only. A time row: no menu.
    ASSERT_TRUE(drv.longPress(cellAt(3)));
    EXPECT_EQ(drv.menu().titles(), (std::vector<std::string>{"Delete"}));
    ui::UIMenuController::sharedMenuController().setMenuVisible(false);
    ASSERT_TRUE(drv.longPress(screen->tableView->cellForRowAtIndexPath({0, 4})));
    EXPECT_FALSE(ui::UIMenuController::sharedMenuController().isMenuVisible());

    // b is followed by a message under the same time row: the time row stays.
    ASSERT_TRUE(drv.longPress(cellAt(2)));
    ASSERT_TRUE(drv.menu().tap("Delete"));
    EXPECT_EQ(rowKinds(), (std::vector<std::string>{"T", "a", "#2", "T", "c", "T", "d"}));
    EXPECT_EQ(screen->tableView->lastRowAnimation(), ui::UITableViewRowAnimationFade);
    // c is alone under its time row: both go. d is the last row: its time row goes too.
    ASSERT_TRUE(drv.longPress(cellAt(4)));
    ASSERT_TRUE(drv.menu().tap("Delete"));
    EXPECT_EQ(rowKinds(), (std::vector<std::string>{"T", "a", "#2", "T", "d"}));
    ASSERT_TRUE(drv.longPress(cellAt(4)));
    ASSERT_TRUE(drv.menu().tap("Delete"));
    EXPECT_EQ(rowKinds(), (std::vector<std::string>{"T", "a", "#2"}));
    EXPECT_EQ(screen->messsagesSource().size(), 2u);
    auto stored = chat()->conversationForChatter(bobName(), KQConversationType(0))->loadAllMessages().value_or(KQConversation::MessageList{});
    std::vector<std::string> ids;
    for (const auto& m : stored) ids.push_back(m->messageId().value_or(""));
    EXPECT_EQ(ids, (std::vector<std::string>{"menu-a", "menu-pic"}));

    // Without the data source's yes there is no menu.
    source->allow = false;
    ASSERT_TRUE(drv.longPress(cellAt(1)));
    EXPECT_FALSE(ui::UIMenuController::sharedMenuController().isMenuVisible());
    screen->setDataSource(nullptr);
    ASSERT_TRUE(drv.longPress(cellAt(1)));
    EXPECT_FALSE(ui::UIMenuController::sharedMenuController().isMenuVisible());
}

TEST_F(ChatActions, TapsOpenPicturesMoviesLocationsAndFiles) {
    const std::int64_t t0 = static_cast<std::int64_t>(kit_->app().clock().secondsSince1970() * 1000);
    const auto png = platform::Home::tmpPath() + "/tap.png";
    kit::writeFile(png, kit::pngData(50, 50));
    auto picture = std::dynamic_pointer_cast<KQImageMessageBody>(kit::imageBody(50, 50, png));
    picture->setLocalPath(png);
    picture->setAttachmentDownloadStatus(KQAttachmentDownloadSucceeded);
    picture->setThumbnailDownloadStatus(KQAttachmentDownloadSucceeded);
    store(bobName(), picture, t0, "tap-pic");
    store(bobName(), kit::locationBody("Here"), t0 + 1, "tap-loc");
    store(bobName(), kit::fileBody("a.pdf", 10), t0 + 2, "tap-file");
    open(bobName());
    ASSERT_EQ(rowKinds(), (std::vector<std::string>{"T", "#2", "#4", "#6"}));

    // A file: the hint, and the screen keeps its place next time.
    ASSERT_TRUE(drv.tap(cellAt(3)->bubbleView));
    EXPECT_FALSE(screen->scrollToBottomWhenAppear);
    bool fileHint = false;
    for (const auto& h : drv.hints()) fileHint |= h.text == "Custom implementation!";
    EXPECT_TRUE(fileHint);

    // A location: the map screen is pushed in show mode, pinned at the message's place.
    ASSERT_TRUE(drv.tap(cellAt(2)->bubbleView));
    drv.settle();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto map = std::dynamic_pointer_cast<VelkLocationViewController>(nav->viewControllers().back());
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->isSendLocation());
    EXPECT_FALSE(map->sendButton);
    ASSERT_TRUE(map->annotation);
    EXPECT_EQ(map->annotation->coordinate().latitude, 31.2);
    EXPECT_EQ(map->annotation->coordinate().longitude, 121.5);
    ASSERT_TRUE(drv.tapBarButton("left"));
    drv.settle();
    EXPECT_TRUE(screen->scrollToBottomWhenAppear) << "set again when the screen appears";

    // A downloaded picture: shown.
    // The store keeps paths relative to the app's folders: the file goes where the loaded
    // message points.
    const auto stored = std::dynamic_pointer_cast<KQImageMessageBody>(modelAt(1)->firstMessageBody())->localPath().value_or("");
    ASSERT_FALSE(stored.empty());
    fs::create_directories(fs::path(stored).parent_path());
    kit::writeFile(stored, kit::pngData(50, 40, 0xFF2060D0));
    ASSERT_TRUE(drv.tap(cellAt(1)->bubbleView));
    drv.settle();
    // The read manager's photo browser shows that one picture, loaded from the file.
    auto manager = VelkMessageReadManager::defaultManager();
    auto browser = manager->photoBrowser();
    ASSERT_EQ(drv.topViewController(), browser);
    ASSERT_EQ(manager->photos().size(), 1u);
    ASSERT_TRUE(browser->imageView->image());
    EXPECT_EQ(browser->imageView->image()->pixelWidth(), 50);
    EXPECT_EQ(browser->imageView->image()->pixelHeight(), 40);
    ASSERT_TRUE(drv.tapBarButton("Done"));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), screen);

    // A picture file that does not load shows nothing.
    kit::writeText(stored, "not a picture");
    ASSERT_TRUE(drv.tap(cellAt(1)->bubbleView));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), screen);
}

TEST_F(ChatActions, VideoTapPlaysADownloadedMovieAndHintsAFailedDownload) {
    const std::int64_t t0 = static_cast<std::int64_t>(kit_->app().clock().secondsSince1970() * 1000);
    auto here = std::dynamic_pointer_cast<IKQFileMessageBody>(kit::videoBody(64, 48));
    here->setLocalPath(platform::Home::tmpPath() + "/here.mp4");
    here->setAttachmentDownloadStatus(KQAttachmentDownloadSucceeded);
    store(bobName(), here, t0, "vid-here");
    // Its file is named on the service's file host, which stores nothing there: the download
    // fails once the service answers.
    auto away = std::dynamic_pointer_cast<IKQFileMessageBody>(kit::videoBody(64, 48));
    away->setRemotePath("http://127.0.0.1:" + std::to_string(service().httpPort()) + "/no/such/file.mp4");
    away->setLocalPath(platform::Home::tmpPath() + "/away.mp4");
    away->setAttachmentDownloadStatus(KQAttachmentDownloadFailed);
    store(bobName(), away, t0 + 1, "vid-away");
    open(bobName());
    ASSERT_EQ(rowKinds(), (std::vector<std::string>{"T", "#3", "#3"}));

    // Downloaded: the movie player comes up for the file, playing.
    const auto path = std::dynamic_pointer_cast<IKQFileMessageBody>(modelAt(1)->firstMessageBody())->localPath().value_or("");
    ASSERT_TRUE(drv.tap(cellAt(1)->bubbleView));
    drv.settle();
    ASSERT_EQ(drv.presented().size(), 1u);
    auto player = std::dynamic_pointer_cast<ui::MPMoviePlayerViewController>(drv.presented().front());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->moviePlayer()->contentURL(), "file://" + path);
    EXPECT_EQ(player->movieSourceType(), ui::MPMovieSourceTypeFile);
    EXPECT_EQ(player->moviePlayer()->playbackState(), ui::MPMoviePlaybackStatePlaying);
    EXPECT_FALSE(screen->scrollToBottomWhenAppear);
    player->dismissViewControllerAnimated(false);
    drv.settle();

    // Not downloaded: the loading indicator while the service holds the request, then the
    // failure hint in its place, and nothing plays.
    bool loading = false;
    {
        struct Held {
            Held() : ok(service().suspend()) {}
            ~Held() { EXPECT_TRUE(service().resume()); }
            const bool ok;
        } held;
        ASSERT_TRUE(held.ok);
        ASSERT_TRUE(drv.tap(cellAt(2)->bubbleView));
        loading = until([&] { return drv.hud() && drv.hud()->text == "Downloading the video..."; });
    }
    EXPECT_TRUE(loading);
    ASSERT_TRUE(until([&] {
        for (const auto& h : drv.hints())
            if (h.text == "Downloading the video failed") return true;
        return false;
    }));
    EXPECT_FALSE(drv.hud()) << "the loading indicator stays";
    EXPECT_TRUE(drv.presented().empty());
}

TEST_F(ChatActions, ChatroomIsJoinedRememberedAndLeftWhenTheScreenCloses) {
    const std::string room = "room" + std::to_string(::getpid());
    ASSERT_TRUE(service().createRooms(kqtest::kTestMessagingAppKey,
                                      Value::array({Value{{"id", room},
                                                          {"name", "Lobby"},
                                                          {"owner", bobName()},
                                                          {"members", Value::array()},
                                                          {"public", true},
                                                          {"roomtype", "chatroom"},
                                                          {"maxusers", 50}}})))
        << service().lastError();
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    const std::string key = "OnceJoinedChatrooms_" + annName();
    defaults.setObject(key, Value::object());
    open(room, 2);
    ASSERT_TRUE(until([&] {
        auto rooms = defaults.objectForKey(key).value_or(Value::object());
        return rooms.contains(room);
    }));
    EXPECT_FALSE(drv.hud().has_value() && drv.hud()->text == "Joining the chat room...");

    // Known rooms are never renamed; code 1044 counts as joined; other codes show a hint.
    auto renamed = KQChatroom::chatroomWithId(room);
    VelkMessageViewController::_didJoinChatroom(chat(), screen, room, renamed, nullptr);
    auto other = KQChatroom::chatroomWithId("elsewhere");
    VelkMessageViewController::_didJoinChatroom(chat(), screen, "elsewhere", other, KQError::errorWithCode(1044, "joined"));
    VelkMessageViewController::_didJoinChatroom(chat(), screen, "refused", KQChatroom::chatroomWithId("refused"),
                                                KQError::errorWithCode(1019, "no"));
    auto rooms = defaults.objectForKey(key).value_or(Value::object());
    EXPECT_TRUE(rooms.contains("elsewhere"));
    EXPECT_FALSE(rooms.contains("refused"));
    bool refusedHint = false;
    for (const auto& h : drv.hints()) refusedHint |= h.text == "Joining the chat room refused failed";
    EXPECT_TRUE(refusedHint);

    // A screen closed before its join was answered: the room is left again once joined, and
    // its conversation deleted.
    const std::string early = room + "-early";
    chat()->conversationForChatter(early, KQConversationType(2));
    VelkMessageViewController::_didJoinChatroom(chat(), std::weak_ptr<VelkMessageViewController>(), early,
                                                KQChatroom::chatroomWithId(early), nullptr);
    ASSERT_TRUE(until([&] { return !chat()->conversationForChatter(early); }));

    // Closing the screen leaves the room and deletes its conversation.
    screen->sendTextMessage("hello room");
    drain();
    ASSERT_TRUE(chat()->conversationForChatter(room));
    screen.reset();
    nav.reset();
    drv.setRoot(ui::UIViewController::init());
    drv.settle();
    ASSERT_TRUE(until([&] {
        const auto all = chat()->loadAllConversationsFromDatabaseWithAppend2Chat(false).value_or(KQChatManager::ConversationList{});
        return std::none_of(all.begin(), all.end(), [&](const auto& c) { return c->chatter() == room; });
    }));
}

struct NamedTimes : VelkMessageViewControllerDataSource {
    std::optional<std::string> messageViewControllerStringForDate(const Screen&, double seconds) override {
        char text[8];
        std::snprintf(text, sizeof text, "12:%02ld", static_cast<long>(seconds) / 60 % 60);
        return std::string(text);
    }
};

// The conversation as a person sees it, in the app's own language, pictures and string tables,
// compared with the reviewed pictures in reference/: every kind of row on both sides, the time
// rows (fixed texts), ann's text bob has read ("已读") and one that failed to send.
TEST_F(ChatActions, SnapshotsOfEveryKindOfRowOnBothSides) {
    kit::ScopedLanguage chinese("zh-Hans");
    const std::int64_t t0 = 1'700'000'000'000;
    int i = 0;
    auto add = [&](std::shared_ptr<IKQMessageBody> body, bool fromBob,
                   KQMessageDeliveryState state = KQMessageDeliveryStateDelivered, bool readAcked = false) {
        const std::string id = "snap-" + std::to_string(i);
        auto m = fromBob ? KQMessage::initMessageWithID(id, bobName(), annName(), {std::move(body)})
                         : KQMessage::initMessageWithID(id, annName(), bobName(), {std::move(body)});
        m->setConversationChatter(bobName());
        m->setTimestamp(t0 + i++ * 120'000);
        m->setIsRead(true);
        m->setDeliveryState(state);
        m->setIsReadAcked(readAcked);
        ASSERT_TRUE(chat()->insertMessageToDB(m, false));
    };
    auto both = [&](std::shared_ptr<IKQMessageBody> peer, std::shared_ptr<IKQMessageBody> own) {
        add(std::move(peer), true);
        add(std::move(own), false);
    };
    both(kit::textBody("Hi Ann [):]"), kit::textBody("Hi Bob"));
    both(kit::imageBody(120, 90), kit::imageBody(90, 120));
    both(kit::videoBody(120, 90), kit::videoBody(120, 90));
    both(kit::locationBody("Dongcheng, Beijing"), kit::locationBody("Haidian, Beijing"));
    both(kit::voiceBody(3), kit::voiceBody(12));
    both(kit::fileBody("report.pdf", 123456), kit::fileBody("notes.txt", 900));
    add(kit::textBody("Seen by Bob"), false, KQMessageDeliveryStateDelivered, true);
    add(kit::textBody("Not sent"), false, KQMessageDeliveryStateFailed);
    auto source = std::make_shared<NamedTimes>();
    ui::clearDiagnostics();
    screen = VelkMessageViewController::initWithConversationChatter(AppSession::make(), bobName(), 0);
    screen->messageCountOfPage = 14;
    screen->setDataSource(source);
    nav = ui::UINavigationController::initWithRootViewController(screen);
    drv.setRoot(nav);
    drv.settle();
    drain();
    ASSERT_EQ(rowKinds().size(), 28u);
    // The rows name their senders from the app server's look-ups, cached; drawn again once both are in.
    ASSERT_TRUE(until([&] {
        return !DatabaseManager::defaultManager()->selectVelkUserInfoWithID(std::string(kAnn)).empty() &&
               !DatabaseManager::defaultManager()->selectVelkUserInfoWithID(std::string(kBob)).empty();
    }));
    screen->tableView->reloadData();
    drv.advance(3.0);  // earlier hints are gone
    // Top, middle and bottom of the list.
    const auto table = screen->tableView;
    const double end = std::max(0.0, table->contentSize().height - table->bounds().size.height);
    const std::pair<const char*, double> pages[] = {{"chat-screen-top", 0}, {"chat-screen-middle", end / 2}};
    for (const auto& [name, offset] : pages) {
        table->setContentOffset({0, offset});
        drv.settle();
        ASSERT_TRUE(drv.snapshot(name));
        EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    }
    screen->_scrollViewToBottom(false);
    drv.settle();
    ASSERT_TRUE(drv.snapshot("chat-screen-bottom"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    for (const auto& d : ui::diagnostics()) EXPECT_NE(d.kind, "missing image") << d.text;
}

}  // namespace
}  // namespace chattest

// The post publisher on the app server, opened from the feed: "发布" following the text, the
// grid order of camera and album photos with each source's limit, a second camera use
// replacing the first, deleting a photo, the nine-photo toast, a tap while photos convert
// sending once after, the fold flag at 96 / 97 UTF-16 units, an empty place, no network, a
// refused post kept with a hint, and the photos served back byte for byte to the friend.
#include <gtest/gtest.h>

#include <cairo.h>

#include "CirclePeerFixture.h"
#include "support/PngReference.h"
#include "api/FriendCircleClient.h"
#include "base/UIViewController+HUD.h"
#include "circle/QQFriendCircleViewController.h"
#include "circle/QQPublishViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/Reachability.h"
#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/PhotoPicker.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Inspector.h"
#include "session/AppSession.h"
#include "shell/ShellScenes.h"

namespace circletest {
namespace {

using platform::Value;
using namespace ui;
using Source = PhotoPickerItem::Source;

// Makes a one-colour picture. Tests recognise a photo by its pixel size after it has been to the
// server and back, so the sizes passed in are chosen to differ where that matters.
std::shared_ptr<UIImage> picture(int w, int h, double red) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, red, 0.5, 0.2);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto image = UIImage::imageWithSurface(surface, 1);
    // Gives up this function's own reference to the surface, which cairo counts; it comes after
    // the image has been made from it.
    cairo_surface_destroy(surface);
    return image;
}

// Loads an address and blocks for at most the five second timeout. Anything but status 200 gives
// empty data, so a failed download shows up as a mismatch or an undecodable picture in the caller.
platform::Data fetch(const std::string& url) {
    platform::net::HTTPRequest request(url);
    request.setTimeOutSeconds(5);
    request.startSynchronous();
    return request.responseStatusCode() == 200 ? request.responseData() : platform::Data{};
}

// Reaches the publisher through the feed's own button, so that pub_ carries the callback the feed
// gave it. The fixture holds pub_ itself, which lets tests read its images after the screen has
// been popped.
class PublishScreenPeer : public CirclePeer {
protected:
    void SetUp() override {
        CirclePeer::SetUp();
        app.clock().setSecondsSince1970(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        // The album is shared by the whole process, and the tests count its photos exactly.
        ALAssetsLibrary::resetAlbum();
        static int next = 0;
        // New names for every test, even for the author and odd for the friend: the first pair
        // ends in 1002 and 1003.
        ++next;
        me_ = "1350000" + std::to_string(1000 + next * 2);
        friend_ = "1350000" + std::to_string(1001 + next * 2);
        ASSERT_TRUE(server().createMember(me_, kPassword, kStore, "Me"));
        ASSERT_TRUE(server().createMember(friend_, kPassword, kStore, "Pal"));
        // The friendship is entered in both directions, because the tests read the friend's feed
        // as well as the author's own.
        ASSERT_FALSE(server().setCircle(Value{{"friends", Value::array({Value::array({me_, friend_}),
                                                                          Value::array({friend_, me_})})}})
                         .is_null());
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("keyUsername", me_);
        d.setObject("username", me_);
        d.setObject("nickname", "Me");
        d.setObject("doublestoreid", kStore);
        feed_ = makeController<QQFriendCircleViewController>(AppSession::make());
        // Set before the feed goes on screen, where its first refresh starts.
        feed_->userName = me_;
        nav_ = UINavigationController::initWithRootViewController(feed_);
        drv.setRoot(nav_);
        drv.settle();
        // Lets the first refresh finish before the publisher covers the feed, so that a later
        // refresh can be told from this one.
        ASSERT_TRUE(drv.waitUntil([&] { return !feed_->header()->isRefreshing(); }));
        // On the feed the right button opens the publisher. The same call in the tests presses
        // "发布", because the publisher is then on top.
        ASSERT_TRUE(drv.tapBarButton("right"));
        drv.settle();
        pub_ = std::dynamic_pointer_cast<QQPublishViewController>(nav_->topViewController());
        ASSERT_TRUE(pub_);
    }
    std::shared_ptr<UIBarButtonItem> sendItem() { return pub_->navigationItem()->rightBarButtonItem(); }
    // The photos' origins in grid order, for comparing the camera and album arrangement in one go.
    std::vector<Source> sources() {
        std::vector<Source> out;
        for (const auto& item : pub_->dataSource) out.push_back(item->source);
        return out;
    }
    // The add tile, then the sheet's choice; the picker that opened.
    template <class Picker>
    std::shared_ptr<Picker> openPicker(const std::string& choice) {
        // Each step that fails returns null, and so does a picker of another type than the one
        // asked for. The caller therefore needs only one check.
        if (!drv.tap("publishAddPhoto")) return nullptr;
        drv.settle();
        if (!drv.tapAlertButton(choice)) return nullptr;
        drv.settle();
        return std::dynamic_pointer_cast<Picker>(pub_->presentedViewController());
    }
    // Takes the given number of pictures and confirms them. Its ASSERTs return only from this
    // helper, so a failure is recorded while the test carries on.
    void shoot(long shots) {
        auto camera = openPicker<CameraPickerController>("相机");
        ASSERT_TRUE(camera);
        for (long i = 0; i < shots; ++i) ASSERT_TRUE(drv.tap(camera->shutterButton()));
        ASSERT_TRUE(drv.tap(camera->doneButton()));
        drv.settle();
    }
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    // Counts the post requests the server has recorded. Refused and unanswered ones count as well,
    // so a test can tell "not sent" from "sent and turned down". The record is not cleared between
    // steps, so the number is a total for the test.
    std::size_t publishes() {
        std::size_t n = 0;
        for (const auto& r : server().requests())
            if (r["op"] == "set_info") ++n;
        return n;
    }

    std::string me_, friend_;
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<QQFriendCircleViewController> feed_;
    std::shared_ptr<UINavigationController> nav_;
    std::shared_ptr<QQPublishViewController> pub_;
};

// Follows one grid through its changes: 3 album photos, then 2 camera ones in front, the camera
// pair replaced, one of them deleted, and the album filled up until all nine places are taken.
TEST_F(PublishScreenPeer, TextEnablesSendAndPhotosKeepCameraThenAlbumOrderWithinNine) {
    EXPECT_EQ(pub_->title(), "发布动态");
    EXPECT_FALSE(sendItem()->isEnabled());
    ASSERT_TRUE(drv.type("publishText", "a"));
    EXPECT_TRUE(sendItem()->isEnabled());
    EXPECT_TRUE(pub_->textView->placeHolderLabel()->isHidden());
    ASSERT_TRUE(drv.pressDelete());
    EXPECT_FALSE(sendItem()->isEnabled());
    EXPECT_FALSE(pub_->textView->placeHolderLabel()->isHidden());

    std::vector<std::string> urls;
    for (int i = 0; i < 9; ++i) urls.push_back(ALAssetsLibrary::addPhoto(picture(1280, 960, 0.1 * i), {}));

    // Three from the album (newest first), then two from the camera: camera photos lead.
    auto album = openPicker<PhotoAlbumPickerController>("从手机相册中选择");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->maximumNumberOfSelection, 9);
    ASSERT_EQ(album->assets().size(), 9u);
    // urls is in the order of adding, so the newest photo, urls[8], comes first in the picker and
    // tile i shows urls[8 - i].
    EXPECT_EQ(album->assets()[0]->referenceURL(), urls[8]);
    // Tiles 0, 1 and 2 are urls[8], urls[7] and urls[6].
    for (int i : {0, 1, 2}) ASSERT_TRUE(drv.tap(album->tiles()[std::size_t(i)]));
    ASSERT_TRUE(drv.tap(album->doneButton()));
    drv.settle();
    ASSERT_EQ(pub_->albumImg.size(), 3u);
    EXPECT_EQ(pub_->albumImg[0]->assetURL, urls[8]);
    // The album photos go reduced, their aspect kept.
    EXPECT_EQ(pub_->albumImg[0]->aspectRatioImage->pixelWidth(), 640);
    // 1280 x 960 becomes 640 x 480, half of each side.
    EXPECT_EQ(pub_->albumImg[0]->aspectRatioImage->pixelHeight(), 480);
    shoot(2);
    EXPECT_EQ(sources(), (std::vector<Source>{Source::Camera, Source::Camera, Source::Album, Source::Album, Source::Album}));
    drv.settle();
    ASSERT_TRUE(drv.snapshot("publisher-five-photos"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    // Kept so that the object can be compared by identity after the camera has been used again.
    const auto firstShot = pub_->cameraImg[0];

    // A second use of the camera replaces the first one's photos; its limit leaves room for the album's.
    auto camera = openPicker<CameraPickerController>("相机");
    ASSERT_TRUE(camera);
    // 9 - 3 album photos = 6. The two camera photos already in the grid do not lower the limit,
    // because they are about to be replaced.
    EXPECT_EQ(camera->maximumNumberOfPhotos, 6);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(drv.tap(camera->shutterButton()));
    ASSERT_TRUE(drv.tap(camera->doneButton()));
    drv.settle();
    ASSERT_EQ(pub_->cameraImg.size(), 2u);
    EXPECT_NE(pub_->cameraImg[0], firstShot);
    const auto secondShot = pub_->cameraImg[1];

    // Deleting the second camera photo.
    const auto keptShot = pub_->cameraImg[0];
    // The number in the identifier is the grid index from 0, so this is the second photo.
    ASSERT_TRUE(drv.tap("publishPhotoDelete1"));
    // 2 camera photos + 3 album photos - 1 deleted = 4.
    ASSERT_EQ(pub_->dataSource.size(), 4u);
    EXPECT_EQ(pub_->dataSource[0], keptShot);
    EXPECT_EQ(pub_->dataSource[1]->assetURL, urls[8]);
    EXPECT_TRUE(std::none_of(pub_->dataSource.begin(), pub_->dataSource.end(), [&](auto& p) { return p == secondShot; }));
    // Conversion finishes later than the grid changes, so images can be counted only after this
    // wait.
    ASSERT_TRUE(drv.waitUntil([&] { return pub_->convertCompleted(); }));
    EXPECT_EQ(pub_->images.size(), 4u);

    // The album opens with its photos chosen; it may add up to 9 − 1 camera photo.
    album = openPicker<PhotoAlbumPickerController>("从手机相册中选择");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->maximumNumberOfSelection, 8);
    EXPECT_EQ(album->selectedURLs(), (std::vector<std::string>{urls[8], urls[7], urls[6]}));
    // Three are chosen already. Tiles 3 to 7 bring the number to 8, the limit, and the tap on tile
    // 8 is the one refused.
    for (std::size_t i = 3; i < 9; ++i) ASSERT_TRUE(drv.tap(album->tiles()[i]));
    EXPECT_EQ(album->selectedURLs().size(), 8u);  // the ninth refused
    EXPECT_FALSE(album->tiles()[8]->isSelected());
    ASSERT_TRUE(drv.tap(album->doneButton()));
    drv.settle();
    // One camera photo and eight from the album.
    ASSERT_EQ(pub_->dataSource.size(), 9u);
    // The add tile stays; it shows only the toast.
    ASSERT_TRUE(drv.tap("publishAddPhoto"));
    drv.settle();
    // Neither the choice of source nor a picker may open when the grid is full.
    EXPECT_FALSE(pub_->presentedViewController());
    ASSERT_FALSE(toastsOnView(app.window()).empty());
    EXPECT_EQ(toastsOnView(app.window()).back()->text(), QQPublishViewController::kTooMany);
}

TEST_F(PublishScreenPeer, ATapWhileConvertingSendsOnceAfterAndTheFriendSeesThePhotos) {
    // 97 units is one more than the longest text that does not fold, so text_type has to be "1"
    // below.
    ASSERT_TRUE(drv.type("publishText", std::string(97, 'x')));
    // Photos handed over and "发布" tapped twice before the conversion reports back.
    pub_->cameraFinished({PhotoPickerItem::fromCamera(picture(64, 48, 0.9)),
                          PhotoPickerItem::fromCamera(picture(48, 64, 0.1))});
    // Both taps come before the app gets a chance to run, so the conversion cannot have reported
    // back yet. The first tap leaves a send waiting and the second must not add another.
    pub_->rightItemClick();
    pub_->rightItemClick();
    EXPECT_TRUE(pub_->isWaitingForPhotos());
    EXPECT_EQ(publishes(), 0u);
    bool calledBack = false;
    // The callback is wrapped and not replaced, so the feed's own one still runs and can do its
    // work after the post.
    auto opener = pub_->callBack;
    pub_->callBack = [&] {
        calledBack = true;
        opener();
    };
    ASSERT_TRUE(drv.waitUntil([&] { return calledBack; }));
    ASSERT_TRUE(drv.waitUntil([&] { return nav_->topViewController() == feed_; }));
    // Two taps, one request.
    EXPECT_EQ(publishes(), 1u);
    const Value form = lastRequest("set_info")["form"];
    // "1" for a post with photos; the post without any in the next test has "0".
    EXPECT_EQ(form["dynamic_type"], "1");
    EXPECT_EQ(form["text_type"], "1");
    EXPECT_EQ(form["place"], "");
    EXPECT_EQ(form["client"], "ios");

    // The feed's refresh shows it; the friend's feed too, the photos byte for byte.
    ASSERT_TRUE(drv.waitUntil([&] { return !feed_->dataSource.empty() && !feed_->header()->isRefreshing(); }));
    EXPECT_EQ(*feed_->dataSource[0]->friendCircle()->friend_dynamic, std::string(97, 'x'));
    api::FriendCircleClient client;
    const auto theirs = await<Value>([&](auto done) { client.feed(friend_, kStore, 1, done); });
    ASSERT_TRUE(theirs.ok());
    const Value post = theirs.value[0];
    EXPECT_EQ(post["member_name"], me_);
    const std::string names = post["friend_photos"].get<std::string>();
    // The server keeps photos in a folder per author, so the path needs the author's member_id and
    // not his name.
    const std::string folder = server().serverRoot() + "data/upload/mobile/friendgroup/" + post["member_id"].get<std::string>() + "/";
    const auto comma = names.find(',');
    // Checked before the split, because npos + 1 wraps round to 0 and the second name would then
    // be the whole string.
    ASSERT_NE(comma, std::string::npos);
    ASSERT_EQ(pub_->images.size(), 2u);
    // Compares the download with the bytes the publisher kept for sending, first name with first
    // image, which checks the order along with the content.
    EXPECT_EQ(fetch(folder + names.substr(0, comma)), pub_->images[0]);
    EXPECT_EQ(fetch(folder + names.substr(comma + 1)), pub_->images[1]);
    const auto served = UIImage::imageWithData(pub_->images[0]);
    ASSERT_TRUE(served);
    // The first picture was 64 wide, so it was neither swapped with the second, 48 wide, nor
    // scaled.
    EXPECT_EQ(served->pixelWidth(), 64);
}

TEST_F(PublishScreenPeer, FoldLimitPlaceNoNetworkAndARefusalKeepTheContent) {
    // 96 units (a surrogate pair counts two) do not fold.
    std::string text = "😀";
    // The emoji takes 2 UTF-16 units, so 2 + 94 = 96. In UTF-8 it takes 4 bytes, 98 in all, so
    // counting bytes would wrongly fold this text.
    text += std::string(94, 'y');
    ASSERT_TRUE(drv.type("publishText", text));
    pub_->setPlace("杭州市西湖区");
    drv.settle();
    {
        // The block limits the fake's life: with both targets unreachable only the first attempt
        // is stopped, and the sends after the block need the network again.
        platform::net::ScopedFakeNetworkSource offline;
        offline->setFlags(platform::net::ReachabilityTarget::LocalWiFi, 0);
        offline->setFlags(platform::net::ReachabilityTarget::Internet, 0);
        ASSERT_TRUE(drv.tapBarButton("right"));
        drv.settle();
        const auto alert = drv.visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "提示");
        EXPECT_EQ(alert->message, "网络请求错误，请检查网络");
        ASSERT_TRUE(drv.tapAlertButton("知道了"));
        drv.settle();
    }
    // The attempt without a network must end at the alert, before any request leaves.
    EXPECT_EQ(publishes(), 0u);

    // A refusal: the screen stays with its text and "发布" usable again.
    server().setFault("api_friendgroup", "set_info", "refuse");
    ASSERT_TRUE(drv.tapBarButton("right"));
    // The count shows that the request arrived, and isSending turning false shows that its answer
    // was handled. Either alone could let the checks below run too early.
    ASSERT_TRUE(drv.waitUntil([&] { return publishes() == 1 && !pub_->isSending(); }));
    EXPECT_EQ(nav_->topViewController(), pub_);
    EXPECT_EQ(pub_->textView->text(), text);
    EXPECT_TRUE(sendItem()->isEnabled());
    server().clearFaults();

    // Sends again without touching the text or the place, so the form below shows that both
    // survived the refusal.
    ASSERT_TRUE(drv.tapBarButton("right"));
    ASSERT_TRUE(drv.waitUntil([&] { return nav_->topViewController() == feed_; }));
    const Value form = lastRequest("set_info")["form"];
    EXPECT_EQ(form["dynamic_type"], "0");
    EXPECT_EQ(form["text_type"], "0");
    EXPECT_EQ(form["place"], "杭州市西湖区");
    // Without photos the field is left out altogether, not sent empty.
    EXPECT_FALSE(form.contains("photos[]"));
}

// Every picture has its own width, which serves as its name: 30, 40 and 50 for the replaced set,
// 60, 70 and 80 for the one that must arrive.
TEST_F(PublishScreenPeer, OnlyTheNewestPhotosGoAndInGridOrder) {
    ASSERT_TRUE(drv.type("publishText", "photos"));
    // The camera's photos replaced before their conversion reports back; "发布" at once.
    pub_->cameraFinished({PhotoPickerItem::fromCamera(picture(30, 20, 0.1)), PhotoPickerItem::fromCamera(picture(40, 20, 0.2)),
                          PhotoPickerItem::fromCamera(picture(50, 20, 0.3))});
    // Follows the first call directly, so the first set's conversions are still open. If they were
    // counted when they report back, old photos would end up in the post.
    pub_->cameraFinished({PhotoPickerItem::fromCamera(picture(60, 20, 0.4)), PhotoPickerItem::fromCamera(picture(70, 20, 0.5)),
                          PhotoPickerItem::fromCamera(picture(80, 20, 0.6))});
    pub_->rightItemClick();
    ASSERT_TRUE(drv.waitUntil([&] { return nav_->topViewController() == feed_; }));
    EXPECT_EQ(publishes(), 1u);
    // Three and not six: the replaced set left nothing behind.
    ASSERT_EQ(pub_->images.size(), 3u);
    api::FriendCircleClient client;
    const auto mine = await<Value>([&](auto done) { client.feed(me_, kStore, 1, done); });
    ASSERT_TRUE(mine.ok());
    ASSERT_FALSE(mine.value.empty());
    const Value post = mine.value[0];
    const std::string folder = server().serverRoot() + "data/upload/mobile/friendgroup/" + post["member_id"].get<std::string>() + "/";
    std::vector<std::string> names;
    std::string all = post["friend_photos"].get<std::string>();
    // Splits at the commas. For "a,b,c" from runs 0, 2, 4, and the last name is the one with no
    // comma after it, which ends the loop. A text without a comma gives a single name.
    for (std::size_t from = 0;;) {
        const auto comma = all.find(',', from);
        names.push_back(all.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // Has to hold before the loop below indexes the names.
    ASSERT_EQ(names.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto served = UIImage::imageWithData(fetch(folder + names[i]));
        ASSERT_TRUE(served);
        // Expects 60, 70 and 80 in turn. A photo from the replaced set or a changed order would
        // give another width.
        EXPECT_EQ(served->pixelWidth(), 60 + 10 * int(i));
    }
}

TEST_F(PublishScreenPeer, SendDisabledWhileASendRunsAndNoReplyKeepsTheContent) {
    ASSERT_TRUE(drv.type("publishText", "held"));
    // The server records the request but holds its answer, which keeps the send running long
    // enough to look at the screen in the middle of it.
    server().setFault("api_friendgroup", "set_info", "silent");
    ASSERT_TRUE(drv.tapBarButton("right"));
    ASSERT_TRUE(drv.waitUntil([&] { return publishes() == 1; }));
    EXPECT_TRUE(pub_->isSending());
    EXPECT_FALSE(sendItem()->isEnabled());
    // Makes sure that the screen has a HUD before the next line dereferences it.
    ASSERT_TRUE(HUD(*pub_));
    EXPECT_TRUE(HUD(*pub_)->isShowing());
    pub_->rightItemClick();  // a second send while one runs goes nowhere
    drv.settle();

    // The held request ends without a reply the client can read: all stays for another try.
    server().clearFaults();
    ASSERT_TRUE(drv.waitUntil([&] { return !pub_->isSending(); }));
    // Still one, so neither the extra tap nor the failed send led to another request.
    EXPECT_EQ(publishes(), 1u);
    EXPECT_EQ(nav_->topViewController(), pub_);
    EXPECT_EQ(pub_->textView->text(), "held");
    EXPECT_TRUE(sendItem()->isEnabled());
    EXPECT_FALSE(HUD(*pub_)->isShowing());
    // The hint on the window.
    std::vector<std::string> hints;
    // Looks only at the window's direct subviews, where the hint sits apart from the screen's own
    // HUD checked above. Comparing the whole list also shows that there is exactly one hint.
    for (const auto& v : app.window()->subviews())
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(v); hud && hud->isShowing()) hints.push_back(hud->labelText());
    EXPECT_EQ(hints, std::vector<std::string>{QQPublishViewController::kFailed});
}

}  // namespace
}  // namespace circletest

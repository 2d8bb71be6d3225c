// The image picker over the album stand-in: the info dictionary a pick hands over, the legacy
// callback for a delegate that handles it, sources tests switch off, cancelling, and the
// library's lookups by reference address; the screen a person uses: the grid of bundled and
// home pictures, a tapped photo handed over, its cancel button, what each source shows.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Settle.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Exercises the image picker from two sides: through the driver's shortcuts, which pick a file or
// cancel directly, and through the screen, by tapping photos and the cancel button. A test
// presents a picker with a PickLog as its delegate, settles, acts, and then reads what the
// delegate received and which controller is on top. The picture files have uneven sides, so an
// original and its square crop differ in size. Album access and source availability are static
// settings, so the order in which a test changes them matters.
std::shared_ptr<UIImage> solid(double w, double h) {
    UIGraphicsBeginImageContextWithOptions({w, h}, true, 1);
    CGContextSetFillColorWithColor(UIGraphicsGetCurrentContext(), UIColor::colorWithRed(0.2, 0.4, 0.8, 1));
    CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, w, h));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// A PNG file of w×h pixels in the test's home.
std::string pngFile(const App& app, const std::string& name, double w, double h) {
    // name may carry a folder, which has to exist by then: the grid test creates Pictures before
    // asking for Pictures/zz-home.png.
    const std::string path = app.home() + "/" + name;
    platform::writeFileAtomically(path, UIImagePNGRepresentation(solid(w, h)), 0644);
    return path;
}

// Records what the picker reports and dismisses the picker after a pick. Both finish callbacks add
// to infos, so its size is the number of picks, while legacyImages grows just for the legacy one.
struct PickLog : UIImagePickerControllerDelegate {
    explicit PickLog(bool legacy = false) : legacy(legacy) {}
    bool legacy;
    // Off by default, so a test can see that the picker leaves dismissal to a delegate that
    // handles cancel; switched on where one picker is presented again and again.
    bool dismissOnCancel = false;
    std::vector<UIImagePickerInfo> infos;
    std::vector<std::shared_ptr<UIImage>> legacyImages;
    int cancels = 0;
    // Decides which finish callback the picker uses. With legacy false it says no to every event,
    // and the picker still calls the newer callback and the cancel one, so those do not depend on
    // this answer.
    bool respondsTo(std::string_view event) const override { return legacy && event == legacyFinishEvent; }
    void imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& p, const UIImagePickerInfo& info) override {
        infos.push_back(info);
        p->dismissViewControllerAnimated(true);
    }
    void imagePickerControllerDidFinishPickingImageEditingInfo(const Picker& p, const std::shared_ptr<UIImage>& image,
                                                               const UIImagePickerInfo& info) override {
        legacyImages.push_back(image);
        infos.push_back(info);
        p->dismissViewControllerAnimated(true);
    }
    void imagePickerControllerDidCancel(const Picker& p) override {
        ++cancels;
        if (dismissOnCancel) p->dismissViewControllerAnimated(true);  // else stays up
    }
};

std::vector<std::string> fileNames(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(std::filesystem::path(p).filename().string());
    return names;
}

// The stored size the library reports for an address (-1: no asset; -2: the lookup failed).
long long storedSize(Driver& drv, const std::string& url) {
    // -3 means that no answer has come yet, which keeps that state apart from the two results.
    long long size = -3;
    // The library object is a temporary here, so the answer has to arrive without the caller
    // holding on to it.
    ALAssetsLibrary::init()->assetForURL(
        url, [&](const std::shared_ptr<ALAsset>& a) { size = a ? a->defaultRepresentation()->size() : -1; },
        [&](const platform::Error&) { size = -2; });
    EXPECT_EQ(size, -3);  // answers on a later turn
    // Must run before returning, since both callbacks write to the local size.
    drv.settle();
    return size;
}

}  // namespace

TEST(ImagePicker, LibraryPickHandsOverTheInfoAndTheAssetAnswersItsSize) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    const std::string path = pngFile(app, "wide.png", 30, 20);
    auto log = std::make_shared<PickLog>();
    auto picker = UIImagePickerController::init();
    picker->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
    picker->setAllowsEditing(true);
    picker->setDelegate(log);
    screen->presentViewController(picker, true);
    drv.settle();

    ASSERT_TRUE(drv.imagePicker().pickImage(path));
    ASSERT_EQ(log->infos.size(), 1u);
    const auto& info = log->infos[0];
    EXPECT_EQ(info.stringForKey(UIImagePickerControllerMediaType), kUTTypeImage);
    ASSERT_TRUE(info.imageForKey(UIImagePickerControllerOriginalImage));
    EXPECT_EQ(info.imageForKey(UIImagePickerControllerOriginalImage)->pixelWidth(), 30);
    ASSERT_TRUE(info.imageForKey(UIImagePickerControllerEditedImage));
    EXPECT_EQ(info.imageForKey(UIImagePickerControllerEditedImage)->pixelWidth(), 20);  // centred square
    EXPECT_EQ(info.imageForKey(UIImagePickerControllerEditedImage)->pixelHeight(), 20);
    ASSERT_TRUE(info.rectForKey(UIImagePickerControllerCropRect));
    // The crop is a square with the shorter side, 20, centred in a width of 30, so it starts (30 -
    // 20) / 2 = 5 from the left.
    EXPECT_EQ(info.rectForKey(UIImagePickerControllerCropRect)->origin.x, 5);
    const auto url = info.stringForKey(UIImagePickerControllerReferenceURL);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("assets-library://asset/asset.PNG?id=", 0), 0u);
    EXPECT_EQ(drv.topViewController(), screen);  // the delegate dismissed it

    // The size has to match the file on disk: the album reports the picked file's bytes, not those
    // of a picture encoded anew.
    EXPECT_EQ(storedSize(drv, *url), static_cast<long long>(std::filesystem::file_size(path)));
    // An unknown address is an answer without an asset, not a failure: the result callback runs
    // with null.
    EXPECT_EQ(storedSize(drv, "assets-library://asset/asset.PNG?id=999&ext=PNG"), -1);
    // With access denied, even the address that worked above goes to the failure callback.
    ALAssetsLibrary::setAccessDenied(true);
    EXPECT_EQ(storedSize(drv, *url), -2);
    EXPECT_TRUE(drv.diagnostics().empty());
}

TEST(ImagePicker, LegacyCallbackWhenHandledAndCameraPicksHaveNoAddress) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    const std::string path = pngFile(app, "tall.png", 8, 12);
    for (const bool legacy : {true, false}) {
        auto log = std::make_shared<PickLog>(legacy);
        auto picker = UIImagePickerController::init();
        picker->setSourceType(UIImagePickerControllerSourceTypeCamera);
        // Editing is on just in the legacy round. There the 8 by 12 picture is cropped to 8 by 8,
        // so a height of 8 shows that the legacy callback is given the edited picture and not the
        // original.
        picker->setAllowsEditing(legacy);
        picker->setDelegate(log);
        screen->presentViewController(picker, true);
        drv.settle();
        ASSERT_TRUE(drv.imagePicker().pickImage(path));
        ASSERT_EQ(log->infos.size(), 1u);
        EXPECT_EQ(log->legacyImages.size(), legacy ? 1u : 0u);
        if (legacy) {
            EXPECT_EQ(log->legacyImages[0]->pixelHeight(), 8);  // the edited picture
        }
        EXPECT_FALSE(log->infos[0].contains(UIImagePickerControllerReferenceURL));
        EXPECT_EQ(drv.topViewController(), screen);
    }
    EXPECT_TRUE(ALAssetsLibrary::allAssets().empty());  // camera pictures stay out of the album
}

TEST(ImagePicker, UnavailableSourcesCancelAndMovies) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera));
    UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, false);
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera));
    // Switching off the camera source takes its front device with it; nothing was set for the
    // device itself.
    EXPECT_FALSE(UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDeviceFront));
    // Choosing a source that is switched off does not stop the test but records one diagnostic,
    // which is cleared once it has been checked.
    UIImagePickerController::init()->setSourceType(UIImagePickerControllerSourceTypeCamera);
    ASSERT_EQ(drv.diagnostics().size(), 1u);
    EXPECT_EQ(drv.diagnostics()[0].kind, "unavailable picker source");
    clearDiagnostics();

    // A delegate that handles cancel decides; without one the picker dismisses itself.
    auto log = std::make_shared<PickLog>();
    auto picker = UIImagePickerController::init();
    picker->setDelegate(log);
    screen->presentViewController(picker, true);
    drv.settle();
    ASSERT_TRUE(drv.imagePicker().cancel());
    EXPECT_EQ(log->cancels, 1);
    // The log counts the cancel but has dismissOnCancel off, so the picker is still up and can be
    // cancelled a second time with another delegate.
    EXPECT_EQ(drv.topViewController(), picker);
    picker->setDelegate(std::make_shared<UIImagePickerControllerDelegate>());
    ASSERT_TRUE(drv.imagePicker().cancel());
    EXPECT_EQ(drv.topViewController(), screen);

    // Movies only when the media types offer them; the info points at a copy in tmp.
    const std::string movie = app.home() + "/clip.mov";
    platform::writeFileAtomically(movie, platform::Data{1, 2, 3}, 0644);
    auto moviePicker = UIImagePickerController::init();
    // Reuses the log from above: it has seen a cancel by now but no pick, so one info is still the
    // right count further down.
    moviePicker->setDelegate(log);
    screen->presentViewController(moviePicker, true);
    drv.settle();
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                             &failures);
        // Movies are not among the default media types. The driver then records a test failure of
        // its own besides returning false; the fake reporter catches it, so that this test does
        // not fail.
        EXPECT_FALSE(drv.imagePicker().pickMovie(movie));
    }
    EXPECT_EQ(failures.size(), 1);
    moviePicker->setMediaTypes({kUTTypeImage, kUTTypeMovie});
    ASSERT_TRUE(drv.imagePicker().pickMovie(movie));
    ASSERT_EQ(log->infos.size(), 1u);
    EXPECT_EQ(log->infos[0].stringForKey(UIImagePickerControllerMediaType), kUTTypeMovie);
    const auto mediaURL = log->infos[0].stringForKey(UIImagePickerControllerMediaURL).value_or("");
    // Asserted first, because substr(7) below cuts off exactly the seven characters of this
    // prefix.
    ASSERT_EQ(mediaURL.rfind("file://", 0), 0u);
    EXPECT_EQ(platform::readFileData(mediaURL.substr(7)), (platform::Data{1, 2, 3}));
}

TEST(Album, SavedImagesJoinItOnTheNextTurn) {
    App app;
    Driver drv(app);
    std::vector<bool> saved;
    // An entry is true when the callback brings a picture and no error. The callback comes on a
    // later turn, so the list is still empty right after the call.
    UIImageWriteToSavedPhotosAlbum(solid(4, 4), [&](const auto& image, std::optional<platform::Error> error) {
        saved.push_back(image && !error);
    });
    EXPECT_TRUE(saved.empty());
    drv.settle();
    EXPECT_EQ(saved, std::vector<bool>{true});
    ASSERT_EQ(ALAssetsLibrary::allAssets().size(), 1u);
    EXPECT_EQ(ALAssetsLibrary::allAssets()[0]->image()->pixelWidth(), 4);
    ALAssetsLibrary::setAccessDenied(true);
    UIImageWriteToSavedPhotosAlbum(solid(4, 4), [&](const auto&, std::optional<platform::Error> error) {
        saved.push_back(!error);
    });
    drv.settle();
    EXPECT_EQ(saved, (std::vector<bool>{true, false}));
    EXPECT_EQ(ALAssetsLibrary::allAssets().size(), 1u);
}

TEST(ImagePickerScreen, GridOfBundledAndHomePicturesHandsOverTheTappedOne) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    std::filesystem::create_directories(app.home() + "/Pictures");
    const std::string home = pngFile(app, "Pictures/zz-home.png", 30, 20);
    // Two ways to be left out of the grid: a picture's file ending on bytes that do not decode,
    // and a text file with an ending of its own.
    platform::writeFileAtomically(app.home() + "/Pictures/broken.jpg", platform::Data{1, 2, 3}, 0644);
    platform::writeFileAtomically(app.home() + "/Pictures/notes.txt", platform::Data{'h', 'i'}, 0644);
    auto log = std::make_shared<PickLog>();
    auto picker = UIImagePickerController::init();
    picker->setDelegate(log);
    screen->presentViewController(picker, true);
    drv.settle();

    // The bundled photos by name, then the home's pictures; a file that is no picture is left out.
    const std::vector<std::string> bundled{"city.png", "flower.png", "mountains.png", "sunset.png"};
    auto expected = bundled;
    expected.push_back("zz-home.png");
    EXPECT_EQ(fileNames(picker->shownPhotoPaths()), expected);
    for (const auto& name : expected) EXPECT_TRUE(drv.find("imagePickerPhoto:" + name)) << name;

    // A tapped photo goes the way of a pick: that file's picture, stored in the album under the
    // address the info carries; the delegate dismisses.
    ASSERT_TRUE(drv.tap("imagePickerPhoto:sunset.png"));
    ASSERT_EQ(log->infos.size(), 1u);
    const auto& info = log->infos[0];
    EXPECT_EQ(info.stringForKey(UIImagePickerControllerMediaType), kUTTypeImage);
    const auto picked = info.imageForKey(UIImagePickerControllerOriginalImage);
    ASSERT_TRUE(picked);
    // This is the bundled file's own width. Editing is off in this round, so no edited picture
    // comes with it.
    EXPECT_EQ(picked->pixelWidth(), 240);
    EXPECT_FALSE(info.contains(UIImagePickerControllerEditedImage));
    const auto url = info.stringForKey(UIImagePickerControllerReferenceURL);
    ASSERT_TRUE(url);
    ASSERT_TRUE(ALAssetsLibrary::assetWithURL(*url));
    // Index 3 is sunset.png in the order checked above. The album holds the file's bytes
    // unchanged.
    EXPECT_EQ(ALAssetsLibrary::assetWithURL(*url)->data(), platform::readFileData(picker->shownPhotoPaths()[3]));
    EXPECT_EQ(drv.topViewController(), screen);

    // Shown again with editing: the home picture's square crop.
    picker->setAllowsEditing(true);
    screen->presentViewController(picker, true);
    drv.settle();
    ASSERT_TRUE(drv.tap("imagePickerPhoto:zz-home.png"));
    ASSERT_EQ(log->infos.size(), 2u);
    EXPECT_EQ(log->infos[1].imageForKey(UIImagePickerControllerOriginalImage)->pixelWidth(), 30);
    ASSERT_TRUE(log->infos[1].imageForKey(UIImagePickerControllerEditedImage));
    EXPECT_EQ(log->infos[1].imageForKey(UIImagePickerControllerEditedImage)->pixelWidth(), 20);
    EXPECT_EQ(ALAssetsLibrary::assetWithURL(log->infos[1].stringForKey(UIImagePickerControllerReferenceURL).value_or(""))->data(),
              platform::readFileData(home));
    EXPECT_EQ(log->cancels, 0);
    EXPECT_TRUE(drv.diagnostics().empty());
}

// One picker shown again on each source (as the chat screen reuses its own): what it shows, and
// its cancel button calls the delegate, which dismisses it.
TEST(ImagePickerScreen, EachSourceShowsItsContentAndCancels) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    drv.setRoot(screen);
    auto log = std::make_shared<PickLog>();
    // Lets each round close the picker, so that the same one can be presented again in the next.
    log->dismissOnCancel = true;
    auto picker = UIImagePickerController::init();
    picker->setDelegate(log);
    struct Case {
        UIImagePickerControllerSourceType source;
        bool available;
        const char* message;  // null: the grid
    };
    // The rows alternate between a message and the grid, so a picker that kept its content from
    // the round before would be caught. The camera comes up both switched off and switched on.
    const Case cases[] = {
        {UIImagePickerControllerSourceTypeCamera, false, "No camera available"},
        {UIImagePickerControllerSourceTypePhotoLibrary, true, nullptr},
        {UIImagePickerControllerSourceTypeCamera, true, "Camera"},
        {UIImagePickerControllerSourceTypeSavedPhotosAlbum, true, nullptr},
        {UIImagePickerControllerSourceTypePhotoLibrary, false, "Photos are not available"},
    };
    int cancels = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message ? c.message : "grid") + " / source " + std::to_string(int(c.source)));
        // Reset first: the row before may have switched a source off, and just this row's setting
        // should hold.
        UIImagePickerController::resetAvailability();
        UIImagePickerController::setSourceTypeAvailable(c.source, c.available);
        picker->setSourceType(c.source);
        // Selecting an unavailable source records a diagnostic, and two of the rows do that on
        // purpose.
        clearDiagnostics();
        screen->presentViewController(picker, true);
        drv.settle();
        ASSERT_EQ(drv.topViewController(), picker);
        // find gives null when there is no such view and the cast passes null on, so the one
        // variable serves both branches.
        const auto message = std::dynamic_pointer_cast<UILabel>(drv.find("imagePickerMessage"));
        if (c.message) {
            ASSERT_TRUE(message);
            EXPECT_EQ(message->text(), c.message);
            EXPECT_FALSE(drv.find("imagePickerGrid"));
        } else {
            EXPECT_FALSE(message);
            EXPECT_TRUE(drv.find("imagePickerPhoto:city.png"));
        }
        ASSERT_TRUE(drv.tap("imagePickerCancel"));
        EXPECT_EQ(log->cancels, ++cancels);
        EXPECT_EQ(drv.topViewController(), screen);
    }
    EXPECT_TRUE(log->infos.empty());

    // No bundled photos and no home picture that reads: the library says so.
    struct BundleGuard {
        ~BundleGuard() { platform::Bundle::setMainBundlePath(""); }
    } guard;
    platform::Bundle::setMainBundlePath(app.home());
    std::filesystem::create_directories(app.home() + "/Pictures");
    // The file ending is a picture's but the three bytes do not decode, so the home offers a
    // candidate and still has nothing to show.
    platform::writeFileAtomically(app.home() + "/Pictures/broken.png", platform::Data{1, 2, 3}, 0644);
    // The last row left the photo library switched off, which would show a different message from
    // the one wanted here.
    UIImagePickerController::resetAvailability();
    picker->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
    screen->presentViewController(picker, true);
    drv.settle();
    const auto empty = std::dynamic_pointer_cast<UILabel>(drv.find("imagePickerMessage"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "No Photos");
    EXPECT_TRUE(picker->shownPhotoPaths().empty());
}

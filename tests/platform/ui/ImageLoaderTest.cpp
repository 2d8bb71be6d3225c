// The image loader against a real loopback HTTP server: the placeholder first, then the
// picture; memory and disk caches saving requests; a refresh of a cached copy; failures that
// leave the view alone; a newer address winning over an older load.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "support/FakeHTTPServer.h"
#include "support/LoopbackServer.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Checks the image loader end to end: a local server hands out generated pictures and counts
// requests while views are filled through the loader. Pictures differ in width, so the width in a
// view tells which one arrived, and the request count tells whether a cache answered. Completions
// are recorded in a Loaded. A load that needs the disk or the network is waited for with
// waitUntil, while a hit in memory has already finished when the call returns.
platform::Data pngOfWidth(double w) {
    UIGraphicsBeginImageContextWithOptions({w, 4}, true, 1);
    CGContextSetFillColorWithColor(UIGraphicsGetCurrentContext(), UIColor::colorWithRed(0.9, 0.1, 0.1, 1));
    CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, w, 4));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return UIImagePNGRepresentation(image);
}

// Serves pictures by path (changeable while it runs) and counts the requests per path.
class PictureServer {
public:
    PictureServer() {
        // The handler runs on the server's side while the test changes and reads the same maps,
        // which is why each access takes the mutex. The route is registered before start(), so the
        // first request already finds it.
        fake_.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Counted before the lookup, so a request that ends in 404 counts too.
            ++hits_[req.path];
            auto it = bodies_.find(req.path);
            if (it == bodies_.end()) {
                res.status = 404;
                return;
            }
            // The type says PNG whatever the bytes are, so the junk case has to fail at decoding
            // and not on its content type.
            res.set_content(std::string(it->second.begin(), it->second.end()), "image/png");
        });
        fake_.start();
    }
    void serve(const std::string& path, platform::Data body) {
        std::lock_guard lock(mutex_);
        bodies_[path] = std::move(body);
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        // Reading with [] adds a zero entry for a path nobody has asked for, so the answer is then
        // 0.
        return hits_[path];
    }
    std::string url(const std::string& path) const { return fake_.baseURL() + path; }

private:
    kqtest::FakeHTTPServer fake_;
    std::mutex mutex_;
    std::map<std::string, platform::Data> bodies_;
    std::map<std::string, int> hits_;
};

struct Loaded {
    int calls = 0;
    ImageLoadResult last;
    // The returned function keeps a pointer to this object, which must therefore live until the
    // load is over. Several loads may share one object, and calls then adds up across them.
    ImageLoaderCompletion completion() {
        return [this](const ImageLoadResult& r) {
            ++calls;
            last = r;
        };
    }
};

// 0 stands for no picture; no test serves one of that width.
int widthOf(const std::shared_ptr<UIImageView>& view) { return view->image() ? view->image()->pixelWidth() : 0; }

}  // namespace

TEST(ImageLoader, PlaceholderThenPictureWithMemoryAndDiskCaches) {
    App app;
    Driver drv(app);
    PictureServer server;
    server.serve("/a.png", pngOfWidth(7));
    const std::string url = server.url("/a.png");
    auto placeholder = UIImage::imageNamed("user");
    clearDiagnostics();  // the placeholder is a missing image: fine here

    auto view = UIImageView::initWithFrame(CGRectMake(0, 0, 40, 40));
    Loaded loaded;
    ImageLoader::setImageWithURL(view, url, placeholder, 0, loaded.completion());
    // Checked before any waiting, so the placeholder has to be set within the call itself.
    EXPECT_EQ(view->image(), placeholder);
    ASSERT_TRUE(drv.waitUntil([&] { return loaded.calls == 1; }));
    EXPECT_EQ(widthOf(view), 7);
    EXPECT_EQ(loaded.last.cacheType, ImageCacheType::None);
    EXPECT_FALSE(loaded.last.error) << loaded.last.error.value_or(platform::Error{}).description;
    EXPECT_EQ(server.hits("/a.png"), 1);
    EXPECT_TRUE(std::filesystem::exists(ImageCache::diskPathForURL(url)));

    // From memory: at once, without a request.
    auto second = UIImageView::initWithFrame(CGRectMake(0, 0, 40, 40));
    ImageLoader::setImageWithURL(second, url, placeholder, 0, loaded.completion());
    EXPECT_EQ(loaded.calls, 2);
    EXPECT_EQ(loaded.last.cacheType, ImageCacheType::Memory);
    EXPECT_EQ(widthOf(second), 7);

    // From disk once memory is cleared; from the server once both are.
    ImageCache::shared().clearMemory();
    // A read from disk finishes later, unlike the memory hit above, so this one has to be waited
    // for.
    ImageLoader::setImageWithURL(second, url, nullptr, 0, loaded.completion());
    ASSERT_TRUE(drv.waitUntil([&] { return loaded.calls == 3; }));
    EXPECT_EQ(loaded.last.cacheType, ImageCacheType::Disk);
    EXPECT_EQ(server.hits("/a.png"), 1);
    ImageCache::shared().clearMemory();
    // Both caches are emptied, as either of them would answer without a request.
    ImageCache::clearDisk();
    ImageLoader::setImageWithURL(second, url, nullptr, 0, loaded.completion());
    ASSERT_TRUE(drv.waitUntil([&] { return loaded.calls == 4; }));
    EXPECT_EQ(loaded.last.cacheType, ImageCacheType::None);
    EXPECT_EQ(server.hits("/a.png"), 2);
    EXPECT_EQ(ImageLoader::imageURL(second), url);
}

TEST(ImageLoader, RefreshShowsTheCachedCopyThenTheServersNewOne) {
    App app;
    Driver drv(app);
    PictureServer server;
    server.serve("/avatar.png", pngOfWidth(5));
    const std::string url = server.url("/avatar.png");
    auto view = UIImageView::initWithFrame(CGRectMake(0, 0, 40, 40));
    Loaded loaded;
    ImageLoader::setImageWithURL(view, url, nullptr, 0, loaded.completion());
    ASSERT_TRUE(drv.waitUntil([&] { return loaded.calls == 1; }));

    server.serve("/avatar.png", pngOfWidth(9));  // the member changed the avatar
    ImageLoader::setImageWithURL(view, url, nullptr, ImageLoaderRefreshCached, loaded.completion());
    EXPECT_EQ(widthOf(view), 5);  // the cached copy shows meanwhile
    // The count goes from 1 to 2 with the new picture in place: the cached copy shown before it
    // makes no completion call of its own.
    ASSERT_TRUE(drv.waitUntil([&] { return loaded.calls == 2; }));
    EXPECT_EQ(widthOf(view), 9);
    EXPECT_EQ(server.hits("/avatar.png"), 2);
    // The new picture replaced the cached one.
    auto other = UIImageView::initWithFrame(CGRectMake(0, 0, 40, 40));
    // There is no refresh flag and no waiting, so a width of 9 straight away means that memory
    // already holds the new picture.
    ImageLoader::setImageWithURL(other, url);
    EXPECT_EQ(widthOf(other), 9);
}

TEST(ImageLoader, FailuresLeaveThePlaceholderAndCacheNothing) {
    App app;
    Driver drv(app);
    PictureServer server;
    server.serve("/junk", platform::Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    const std::string refused = "http://127.0.0.1:" + std::to_string(kqtest::closedLoopbackPort()) + "/a.png";
    auto placeholder = UIImage::imageNamed("pic_quechao");
    struct Case {
        std::string url;
        long code;  // 0: any
    };
    // The rows fail at different points. The server's status 404 is passed on as the code, bytes
    // that are no picture give -2, a refused connection gives -1 and an empty address -3.
    for (const auto& c : {Case{server.url("/missing.png"), 404}, Case{server.url("/junk"), -2}, Case{refused, -1},
                          Case{"http://192.0.2.1/a.png", -1003}, Case{"", -3}}) {
        auto view = UIImageView::initWithFrame(CGRectMake(0, 0, 40, 40));
        Loaded loaded;
        ImageLoader::setImageWithURL(view, c.url, placeholder, 0, loaded.completion());
        ASSERT_TRUE(drv.waitUntil([&] { return loaded.calls == 1; })) << c.url;
        ASSERT_TRUE(loaded.last.error) << c.url;
        EXPECT_EQ(loaded.last.error->code, c.code) << c.url;
        EXPECT_FALSE(loaded.last.image) << c.url;
        EXPECT_EQ(view->image(), placeholder) << c.url;
        EXPECT_FALSE(ImageCache::shared().imageFromMemoryCache(c.url)) << c.url;
        EXPECT_FALSE(std::filesystem::exists(ImageCache::diskPathForURL(c.url))) << c.url;
    }
    // One request: a 404 is not tried again.
    EXPECT_EQ(server.hits("/missing.png"), 1);
}

TEST(ImageLoader, TheNewestAddressOfAViewWins) {
    App app;
    Driver drv(app);
    PictureServer server;
    server.serve("/old.png", pngOfWidth(3));
    server.serve("/new.png", pngOfWidth(11));
    auto view = UIImageView::initWithFrame(CGRectMake(0, 0, 40, 40));
    // Separate records, so a completion from the superseded load cannot be mistaken for one from
    // the new load.
    Loaded old, fresh;
    ImageLoader::setImageWithURL(view, server.url("/old.png"), nullptr, 0, old.completion());
    ImageLoader::setImageWithURL(view, server.url("/new.png"), nullptr, 0, fresh.completion());
    // Waiting for the old request as well proves that the older load really went out, so the
    // checks below do not pass for want of a rival.
    ASSERT_TRUE(drv.waitUntil([&] { return fresh.calls == 1 && server.hits("/old.png") == 1; }));
    // Let the older load come back too.
    ASSERT_TRUE(drv.waitUntil([&] { return ImageCache::shared().imageFromMemoryCache(server.url("/old.png")) != nullptr; }));
    EXPECT_EQ(widthOf(view), 11);
    // The older load still fills the memory cache, but its completion is not called and the view
    // keeps the new picture.
    EXPECT_EQ(old.calls, 0);
}

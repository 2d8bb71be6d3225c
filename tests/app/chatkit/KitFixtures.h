/*
 * Builds test data in memory and installs it where the code under test looks for it. The PNG and
 * GIF makers return plain bytes, which KitApp writes into a bundle folder under its app's home,
 * and the body makers feed the same bytes or a few raw ones into message bodies for message(). The
 * main bundle path, the preferred language and the login info belong to the process and not to a
 * KitApp, so KitApp and ScopedLanguage reset them when they end. Keep such objects in nested
 * scopes and create the KitApp before anything that reads strings, pictures or the signed-in user.
 */
#pragma once
// Fixtures of the chat kit's tests: a UI app with a bundle of its own (string tables,
// pictures), GIF data written with giflib, PNG data, and messages of every kind.
#include <cairo.h>
#include <gif_lib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatLocation.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"
#include "Utility/DNS/KQConfigManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/UIImage.h"
#include "session/AppSession.h"
#include "platform/ui/testing/App.h"

namespace kit {

// Fills the whole picture with one opaque colour. The top byte of argb is ignored because alpha is
// fixed at 1: the default 0xFF3366CC gives red 0x33/255 = 0.2, green 0.4 and blue 0.8.
inline platform::Data pngData(int w, int h, std::uint32_t argb = 0xFF3366CC) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto image = ui::UIImage::imageWithSurface(s, 1);
    // Drops only this function's reference to the surface, as cairo counts references.
    cairo_surface_destroy(s);
    return ui::UIImagePNGRepresentation(image);
}

// Creates missing parent folders first, since ofstream makes none, and replaces a file that is
// already there. The stream is a temporary, so the file is flushed and closed before the function
// returns and can be read at once.
inline void writeFile(const std::string& path, const platform::Data& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    writeFile(path, platform::Data(text.begin(), text.end()));
}

// One GIF frame: its size, delay in 1/100 s (nullopt: no control block) and colour index.
struct GifFrame {
    int width = 4, height = 3;
    std::optional<int> delay = 10;
    // An index into gifData's four colours: 0 black, 1 red, 2 green, 3 blue. Keep it in 0 to 3, as
    // the table has no further entries.
    int colour = 1;
};

// Encodes the frames in order, all placed at the top left corner. The canvas takes the first
// frame's size, or 4 by 3 without frames, so later frames should not be larger than the first.
// With withColours false the file has no palette at all, because the image descriptors carry none
// of their own.
inline platform::Data gifData(const std::vector<GifFrame>& frames, std::optional<int> loops = std::nullopt,
                              bool withColours = true) {
    platform::Data out;
    int error = 0;
    // giflib takes a plain function pointer, so the lambda captures nothing and reaches the buffer
    // through UserData. Returning n tells giflib that every byte was written.
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* bytes, int n) {
        auto* o = static_cast<platform::Data*>(g->UserData);
        o->insert(o->end(), bytes, bytes + n);
        return n;
    }, &error);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = withColours ? GifMakeMapObject(4, colours) : nullptr;
    const int sw = frames.empty() ? 4 : frames.front().width, sh = frames.empty() ? 3 : frames.front().height;
    // Must come before the screen description, which writes the version into the header; the loop
    // and delay extensions belong to GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, sw, sh, 2, 0, map);
    if (loops) {
        // The loop count goes out low byte first after the sub-block's id 1: 300 loops become 1,
        // 44, 1. It has to fit 16 bits, and 0 means looping for ever. The block stands before the
        // first frame and applies to the whole animation.
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        const unsigned char sub[3] = {1, static_cast<unsigned char>(*loops & 0xFF), static_cast<unsigned char>(*loops >> 8)};
        EGifPutExtensionBlock(gif, 3, sub);
        EGifPutExtensionTrailer(gif);
    }
    for (const auto& f : frames) {
        if (f.delay) {
            // A control block applies to the image that follows it, so it is written before the
            // frame's descriptor. A frame without a delay gets no block, which differs from a
            // block with delay 0.
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, *f.delay, NO_TRANSPARENT_COLOR};
            GifByteType ext[4];
            const auto n = EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        }
        EGifPutImageDesc(gif, 0, 0, f.width, f.height, false, nullptr);
        // One row serves the whole frame, since every row has the same colour; exactly height rows
        // must follow the descriptor to complete the image.
        std::vector<GifPixelType> line(static_cast<std::size_t>(f.width), static_cast<GifPixelType>(f.colour));
        for (int y = 0; y < f.height; ++y) EGifPutLine(gif, line.data(), f.width);
    }
    // Closing writes the GIF trailer through the callback, so out is complete only after this call
    // and has to outlive it.
    EGifCloseFile(gif, &error);
    if (map) GifFreeMapObject(map);
    return out;
}

// A UI app whose main bundle is a folder of the test's own: the application's shipped string
// tables (both languages) and the pictures a12.png, chat_item_file.png and user.png; or, for
// pictures of what users see, the application's own resources beside the executable.
class KitApp {
public:
    // The folder is filled before it becomes the main bundle, and the old language is read before
    // "en" replaces it. The folder is made even with appResources, so bundlePath() can be used
    // either way. Signing out at the start keeps a login left by an earlier test from showing
    // through.
    explicit KitApp(bool appResources = false) {
        bundle_ = app_.home() + "/Kit.app";
        copyShippedStringTables();
        writeFile(bundle_ + "/images/a12.png", pngData(24, 24));
        writeFile(bundle_ + "/images/chat_item_file.png", pngData(40, 40));
        writeFile(bundle_ + "/images/user.png", pngData(30, 30));
        previousLanguage_ = platform::Bundle::preferredLanguage();
        platform::Bundle::setMainBundlePath(appResources ? "" : bundle_);
        platform::Bundle::setPreferredLanguage("en");
        signIn(std::nullopt);
    }
    // The language returns to what the constructor found, while the bundle path is reset without
    // having been saved; KitApps should therefore not overlap.
    ~KitApp() {
        signIn(std::nullopt);
        platform::Bundle::setMainBundlePath("");
        platform::Bundle::setPreferredLanguage(previousLanguage_);
    }
    ui::test::App& app() { return app_; }
    const std::string& bundlePath() const { return bundle_; }
    // The signed-in messaging user, as the chat manager's login info tells it.
    static void signIn(const std::optional<std::string>& name) {
        if (name)
            KQConfigManager::shareManager()->setLoginInfo({{"username", *name}, {"password", "p"}, {"token", "t"}});
        else
            KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
    }

private:
    // The tables the build copies beside the executables.
    void copyShippedStringTables() {
        // Finds the executable through Linux's /proc, so the working directory does not matter. A
        // missing table makes copy_file throw, which stops the fixture's construction.
        const auto shipped = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        for (const char* language : {"en.lproj", "zh-Hans.lproj"}) {
            const auto folder = std::filesystem::path(bundle_) / language;
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(shipped / language / "Localizable.strings", folder / "Localizable.strings",
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    ui::test::App app_;
    std::string bundle_, previousLanguage_;
};

// The string tables' language while in scope ("zh-Hans": the app as its members see it).
class ScopedLanguage {
public:
    // The initializer saves the old language before the body changes it. Give the object a name:
    // an unnamed temporary would restore the language at the end of its own statement.
    explicit ScopedLanguage(const std::string& language) : previous_(platform::Bundle::preferredLanguage()) {
        platform::Bundle::setPreferredLanguage(language);
    }
    ~ScopedLanguage() { platform::Bundle::setPreferredLanguage(previous_); }
    // A copy would restore the language a second time, at a moment of its own.
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    std::string previous_;
};

// The process's own session, as the screens are given it, and its chat manager.
inline std::shared_ptr<AppSession> session() { return AppSession::make(); }
inline std::shared_ptr<KQChatManager> chatManager() { return session()->chatManager(); }

// A null body gives a message with no bodies. Every message has the id "m1" and goes to "bob", so
// tests that need to tell messages apart by id cannot use two of these as they are.
inline std::shared_ptr<KQMessage> message(std::shared_ptr<IKQMessageBody> body, const std::string& from = "alice") {
    KQMessage::BodyList bodies;
    if (body) bodies.push_back(std::move(body));
    auto m = KQMessage::initMessageWithID("m1", from, "bob", bodies);
    m->setFrom(from);
    return m;
}

inline std::shared_ptr<IKQMessageBody> textBody(const std::string& text) {
    return KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text));
}

// The given size is the thumbnail's and the full size is four times that: 40 by 30 gives 160 by
// 120. The PNG's sides are cut to whole pixels and raised to at least 1, so a zero size still
// yields a real picture while the body reports 0. No file is written at the local path.
inline std::shared_ptr<IKQMessageBody> imageBody(double w, double h, const std::string& thumbnail = {}) {
    auto b = KQImageMessageBody::initWithChatObject(KQChatImage::initWithData(pngData(std::max(1, int(w)), std::max(1, int(h))), "p.png"));
    b->setThumbnailSize({w, h});
    b->setSize({w * 4, h * 4});
    if (!thumbnail.empty()) b->setThumbnailLocalPath(thumbnail);
    b->setLocalPath("/local/full.jpg");
    b->setRemotePath("http://127.0.0.1:1/full.jpg");
    return b;
}

// The three bytes are no playable video; only the size and the paths are meant to be read.
inline std::shared_ptr<IKQMessageBody> videoBody(double w, double h) {
    auto b = KQVideoMessageBody::initWithChatObject(KQChatVideo::initWithData({1, 2, 3}, "v.mp4"));
    b->setSize({w, h});
    b->setRemotePath("http://127.0.0.1:1/v.mp4");
    return b;
}

inline std::shared_ptr<IKQMessageBody> locationBody(const std::string& address) {
    return KQLocationMessageBody::initWithChatObject(KQChatLocation::initWithLatitude(31.2, 121.5, address));
}

// The duration is set by hand and has no link to the three data bytes, so any length can be
// tested.
inline std::shared_ptr<IKQMessageBody> voiceBody(std::int64_t seconds) {
    auto b = KQVoiceMessageBody::initWithChatObject(KQChatVoice::initWithData({1, 2, 3}, "v.amr"));
    b->setDuration(seconds);
    b->setLocalPath("/local/v.amr");
    b->setRemotePath("http://127.0.0.1:1/v.amr");
    return b;
}

// The length is what the body reports, not the size of its three bytes, so a huge file costs no
// memory.
inline std::shared_ptr<IKQMessageBody> fileBody(const std::string& name, std::int64_t length) {
    auto b = KQFileMessageBody::initWithChatObject(KQChatFile::initWithData({1, 2, 3}, name));
    b->setDisplayName(name);
    b->setFileLength(length);
    return b;
}

inline std::shared_ptr<IKQMessageBody> commandBody() { return std::make_shared<KQCommandMessageBody>(); }

}  // namespace kit

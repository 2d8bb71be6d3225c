#pragma once
// The chat screen against the local services: ann is this process's chat engine, signed in to
// the messaging service, and opens the screen; bob is the chat engine of a member process.
// Every test starts with no stored conversations. Header of the chat_peer suite.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "app/chatkit/KitFixtures.h"
#include "chatkit/input/VelkChatToolbar.h"
#include "chatkit/messages/VelkMessageViewController.h"
#include "peers/appserver/AppServer.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/Driver.h"
#include "base/AppSettings.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace chattest {

using namespace std::chrono_literals;
using platform::Value;

inline constexpr const char* kAnn = "13800138001";  // this process, signed in
inline constexpr const char* kBob = "13900139002";  // the member process
inline constexpr const char* kPassword = "secret99";

inline std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }
inline std::string annName() { return messagingName(kAnn); }
inline std::string bobName() { return messagingName(kBob); }

// A short movie: `frames` MPEG-4 frames in the container of `format` ("mov", "mp4").
inline void writeMovie(const std::string& path, const char* format, int frames = 6) {
    auto check = [](bool ok, const char* what) {
        if (!ok) throw std::runtime_error(what);
    };
    AVFormatContext* oc = nullptr;
    check(avformat_alloc_output_context2(&oc, nullptr, format, path.c_str()) >= 0, "context");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    check(codec != nullptr, "mpeg4 encoder");
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 64;
    ctx->height = 48;
    ctx->time_base = AVRational{1, 10};
    ctx->framerate = AVRational{10, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(ctx, codec, nullptr) >= 0, "open encoder");
    check(avcodec_parameters_from_context(st->codecpar, ctx) >= 0, "parameters");
    st->time_base = ctx->time_base;
    check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0, "open file");
    check(avformat_write_header(oc, nullptr) >= 0, "header");
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    check(av_frame_get_buffer(frame, 0) >= 0, "frame");
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            if (packet->duration == 0) packet->duration = 1;
            av_packet_rescale_ts(packet, ctx->time_base, st->time_base);
            packet->stream_index = st->index;
            check(av_interleaved_write_frame(oc, packet) >= 0, "packet");
        }
    };
    for (int i = 0; i < frames; ++i) {
        check(av_frame_make_writable(frame) >= 0, "writable");
        for (int p = 0; p < 3; ++p) {
            const int h = p ? ctx->height / 2 : ctx->height;
            for (int y = 0; y < h; ++y)
                std::memset(frame->data[p] + y * frame->linesize[p], p ? 128 : (i * 20 + y) & 0xff, frame->linesize[p]);
        }
        frame->pts = i;
        check(avcodec_send_frame(ctx, frame) >= 0, "send");
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    check(av_write_trailer(oc) >= 0, "trailer");
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
}

using Model = VelkMessageViewController::Model;

// The id a line of bob names: "received <id> <from> <text>".
inline std::string idOf(const std::string& line) {
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    return line.substr(first + 1, second - first - 1);
}

// The reviewed pictures of this suite's screens.
inline std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

inline bool hasLine(const peers::MemberProcess::Lines& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

class ChatPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The application's own resources: its string tables, pictures and database template.
        kit_ = new kit::KitApp(true);
        ASSERT_TRUE(platform::Bundle::mainBundle()->pathForResource("MyDatabase", "sqlite"));
        peers_ = new kqtest::AppPeers("kit-chat");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
        bob_ = new peers::MemberProcess();
        ASSERT_TRUE(bob_->start(peers::MemberProcess::argumentsFor(peers_->messaging(), kqtest::kTestMessagingAppKey,
                                                                   (peers_->folder() / "bob").string())));
        ASSERT_EQ(bob_->call("login " + bobName() + " " + kPassword, "login"), "login ok");
    }
    static void TearDownTestSuite() {
        delete bob_;
        delete peers_;
        delete kit_;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        kit_->app().clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject("username", Value(kAnn));
        ASSERT_TRUE(signIn());
        chat()->removeAllConversationsWithDeleteMessages(true, false);
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    void TearDown() override {
        // The screen goes first: it leaves its chatroom and stops observing.
        nav.reset();
        screen.reset();
        drv.settle();
        // Signing off waits on the clock, which only moves when the test moves it.
        kqtest::signOffMessaging(drv);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    static bool signIn() { return kqtest::signInToMessaging(peers_->messaging(), annName(), kPassword); }

    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }
    static peers::AppServer& server() { return peers_->server(); }
    static peers::MessagingService& service() { return peers_->messaging(); }
    static peers::MemberProcess& bob() { return *bob_; }

    // Opens the chat screen with `chatter` in a navigation stack and waits for its first page.
    void open(const std::string& chatter, std::int64_t type = 0,
              const std::shared_ptr<VelkMessageViewControllerDataSource>& dataSource = nullptr) {
        screen = VelkMessageViewController::initWithConversationChatter(AppSession::make(), chatter, type);
        ASSERT_TRUE(screen);
        if (dataSource) screen->setDataSource(dataSource);
        nav = ui::UINavigationController::initWithRootViewController(screen);
        drv.setRoot(nav);
        drv.settle();
        drain();
    }
    // Runs the main loop until every queued list task of the screen has applied.
    void drain() {
        bool done = false;
        screen->whenQueueDrained([&] { done = true; });
        ASSERT_TRUE(drv.waitUntil([&] { return done; }, 30s));
        drv.settle();
    }
    bool until(const std::function<bool()>& condition) { return drv.waitUntil(condition, 30s); }

    // The rows as text: "T" for a time row, the message text (or "#<body type>") for a model.
    std::vector<std::string> rowKinds() const {
        std::vector<std::string> out;
        for (const auto& row : screen->dataArray()) {
            if (std::holds_alternative<std::string>(row)) {
                out.push_back("T");
            } else {
                const auto& m = std::get<VelkMessageViewController::Model>(row);
                out.push_back(m->bodyType() == 1 ? m->text() : "#" + std::to_string(m->bodyType()));
            }
        }
        return out;
    }
    VelkMessageViewController::Model modelAt(long row) const {
        const auto* m = std::get_if<VelkMessageViewController::Model>(&screen->dataArray().at(row));
        return m ? *m : nullptr;
    }
    std::optional<long> rowOfText(const std::string& text) const {
        for (long i = 0; i < long(screen->dataArray().size()); ++i)
            if (auto m = modelAt(i); m && m->text() == text) return i;
        return std::nullopt;
    }

    // A stored message of the conversation with the peer: from the peer, or from ann.
    static std::shared_ptr<KQMessage> store(const std::string& peer, std::shared_ptr<IKQMessageBody> body,
                                            std::int64_t timestamp, const std::string& id, bool fromPeer = true,
                                            bool append2Chat = false) {
        auto m = fromPeer ? KQMessage::initMessageWithID(id, peer, annName(), {std::move(body)})
                          : KQMessage::initMessageWithID(id, annName(), peer, {std::move(body)});
        m->setConversationChatter(peer);
        m->setTimestamp(timestamp);
        m->setIsRead(true);
        m->setDeliveryState(KQMessageDeliveryStateDelivered);
        EXPECT_TRUE(chat()->insertMessageToDB(m, append2Chat));
        return m;
    }

    // Bob sends ann a text; the id the service gave, once it took it.
    static std::string bobSends(const std::string& text) {
        const auto n = bob().lines().size();
        if (!bob().command("send " + annName() + " " + text)) return {};
        auto sent = bob().expect("sent ", n);
        if (!sent) return {};
        // "sent <id> <state> ok"
        const auto rest = sent->substr(5);
        return rest.substr(0, rest.find(' '));
    }

    static kit::KitApp* kit_;
    static kqtest::AppPeers* peers_;
    static peers::MemberProcess* bob_;
    ui::test::Driver drv{kit_->app()};
    std::shared_ptr<VelkMessageViewController> screen;
    std::shared_ptr<ui::UINavigationController> nav;
};

inline kit::KitApp* ChatPeer::kit_ = nullptr;
inline kqtest::AppPeers* ChatPeer::peers_ = nullptr;
inline peers::MemberProcess* ChatPeer::bob_ = nullptr;

}  // namespace chattest

// The app in its desktop window, used as a person would: a virtual X server (Xvfb), the app
// program with --ui-window against the local messaging service and app server, and xdotool
// moving the pointer, clicking and typing. The member clicks into the sign-in fields, types,
// clicks sign in and reaches the main screen with no notice; then, with bob (a member process
// who answers every text) writing first, opens tab 2, bob's chat from its row, sends a text that
// bob answers and reads, holds the record button for a voice message bob receives, and calls bob
// from the more panel, then goes back to the social tab's friends and its play segment's
// screens: the robot list and a robot chat, chatrooms with a room's details, the chat settings
// with the push options, push nickname and diagnostics, the backup page, and the groups with a
// group's details. Screenshots of the window (xwd) must equal the renderer's picture of the
// same frame (the app leaves it beside the frame's tree), and are kept as artefacts
// (artefacts/desktop_window/ in the build folder) for people to look at.
// Skips, saying so, only when Xvfb, xdotool or xwd is not installed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peers/appserver/AppServer.h"
#include "peers/member/AnsweringMember.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kPhone = "13800138000";
constexpr const char* kPassword = "secret99";
constexpr const char* kBobPhone = "13900139000";
// The notifier the service binds the app's device token under.
constexpr const char* kNotifier = "tessavo-desktop-push";
// The tab screen's tabs, drawn side by side in its tab bar; tab 2 is the social tab.
constexpr int kTabs = 4, kPhoneTab = 0, kSocialTab = 2, kMeTab = 3;

std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }
constexpr int kScreenW = 320, kScreenH = 568;

std::optional<std::string> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return std::nullopt;
}

std::vector<char*> cStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs a program to its end; its standard output, or nullopt when it failed.
std::optional<std::string> capture(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    auto argv = cStrings(args);
    auto envp = cStrings(env);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buffer, std::size_t(n));
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// A picture as 0xRRGGBB per pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
};

std::optional<Picture> readPng(const std::string& path) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    std::optional<Picture> out;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        Picture p;
        p.width = cairo_image_surface_get_width(png);
        p.height = cairo_image_surface_get_height(png);
        const int stride = cairo_image_surface_get_stride(png);
        const unsigned char* data = cairo_image_surface_get_data(png);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.rgb.push_back(reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x] & 0xFFFFFF);
        out = std::move(p);
    }
    cairo_surface_destroy(png);
    return out;
}

bool writePng(const Picture& p, const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(data + std::size_t(y) * stride, &p.rgb[std::size_t(y) * p.width], std::size_t(p.width) * 4);
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

std::uint32_t bigEndian32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

// An X window dump (xwd, version 7) of a TrueColor window, 24 or 32 bits a pixel.
std::optional<Picture> parseXwd(const std::string& b) {
    if (b.size() < 100) return std::nullopt;
    auto h = [&](int field) { return bigEndian32(b, std::size_t(field) * 4); };
    const std::uint32_t headerSize = h(0), version = h(1), width = h(4), height = h(5), byteOrder = h(7),
                        bitsPerPixel = h(11), bytesPerLine = h(12), redMask = h(14), greenMask = h(15),
                        blueMask = h(16), colours = h(19);
    if (version != 7 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 || width > 8192 ||
        height > 8192 || headerSize < 100 || headerSize > 4096 || colours > 65536)
        return std::nullopt;
    const std::size_t pixels = std::size_t(headerSize) + std::size_t(colours) * 12;
    if (bytesPerLine < width * (bitsPerPixel / 8) || b.size() < pixels + std::size_t(bytesPerLine) * height)
        return std::nullopt;
    auto channel = [](std::uint32_t value, std::uint32_t mask) -> std::uint32_t {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const std::uint32_t max = mask >> shift;
        return ((value & mask) >> shift) * 255 / max;
    };
    Picture p;
    p.width = int(width);
    p.height = int(height);
    const std::size_t step = bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = pixels + std::size_t(y) * bytesPerLine + x * step;
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < step; ++i) {
                const std::uint32_t byte = std::uint8_t(b[at + i]);
                v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (step - 1 - i));
            }
            p.rgb.push_back(channel(v, redMask) << 16 | channel(v, greenMask) << 8 | channel(v, blueMask));
        }
    return p;
}

// The share of pixels whose channels differ by more than 2; 1 when the sizes differ. With a
// path, a picture of the differences (red where they differ) is written there.
double difference(const Picture& a, const Picture& b, const std::string& diffPath = {}) {
    if (a.width != b.width || a.height != b.height) return 1;
    long differ = 0;
    Picture diff = a;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        bool same = true;
        for (int shift : {0, 8, 16}) {
            const int ca = int(a.rgb[i] >> shift & 0xFF), cb = int(b.rgb[i] >> shift & 0xFF);
            if (std::abs(ca - cb) > 2) same = false;
        }
        if (!same) ++differ;
        diff.rgb[i] = same ? (a.rgb[i] >> 2 & 0x3F3F3F) : 0xFF0000;
    }
    if (!diffPath.empty()) writePng(diff, diffPath);
    return double(differ) / double(a.rgb.size());
}

// What a window manager sends when the user closes a window: WM_DELETE_WINDOW.
bool askToClose(const std::string& display, const std::string& windowId) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(std::stoul(windowId));
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
    XCloseDisplay(x);
    return sent;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Another process's progress: nothing here can be woken by it.
        ::poll(nullptr, 0, 50);
    }
    return true;
}

class DesktopWindowPeer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it): no desktop test";
        peers_ = std::make_unique<kqtest::AppPeers>("desktop-window");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        Value settings = kqtest::testAppSettings(peers_->server().serverRoot());
        settings["messagingServer"] = peers_->messaging().clientServerParams();
        settings["messagingCAFile"] = peers_->messaging().caFile().string();
        settings["apnsCertName"] = kNotifier;
        ASSERT_TRUE(kqtest::writeAppSettings(peers_->settingsPath(), settings));
        ASSERT_TRUE(peers_->server().createMember(kPhone, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(peers_->server().createMember(kBobPhone, kPassword, kqtest::kTestStoreId, "Bob"));
        // The platform tab, shown first, scrolls its announcement for ever: without one the
        // window and its frame can be compared there. The platform case puts it back.
        ASSERT_TRUE(peers_->server().setPlatformState(Value{{"notice", nullptr}}));
        frames_ = peers_->folder() / "frames";
        artefacts_ = fs::current_path() / "artefacts" / "desktop_window";
        fs::create_directories(artefacts_);
        ASSERT_TRUE(startXvfb());
    }

    void TearDown() override {
        answering_.reset();
        bob_.reset();
        stop(app_);
        stop(xvfb_);
        peers_.reset();
    }

    // bob signed in in a process of his own, answering texts from now on.
    bool startBob() {
        bob_ = std::make_unique<peers::MemberProcess>();
        // He takes calls (without answering them), on the interfaces the app uses: the app's
        // calls ring until its hang-up instead of failing on their own after a few seconds,
        // which a loaded machine may reach first.
        if (!bob_->start(peers::MemberProcess::argumentsFor(peers_->messaging(), kqtest::kTestMessagingAppKey,
                                                            (peers_->folder() / "bob").string())) ||
            bob_->call("call-ready any", "call-ready") != "call-ready" ||
            bob_->call("login " + messagingName(kBobPhone) + " " + kPassword, "login") != "login ok")
            return false;
        answering_ = std::make_unique<peers::AnsweringMember>(*bob_);
        return true;
    }

    static void stop(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }

    // Xvfb picks a free display number itself, but a server of another suite starting or ending
    // at that moment may still answer on it (the app then finds no display and runs without a
    // window). The display is used once it answers with this server's own screen, which has a
    // height of its own; else another server is started.
    bool startXvfb() {
        const std::string screen = "800 " + std::to_string(700 + ::getpid() % 100);
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!startXvfbAt(screen)) return false;
            if (tool({"xdotool", "getdisplaygeometry"}).value_or("").rfind(screen + "\n", 0) == 0) return true;
            stop(xvfb_);
        }
        ADD_FAILURE() << "no display answered with this test's own screen";
        return false;
    }

    bool startXvfbAt(std::string screen) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        screen[screen.find(' ')] = 'x';
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen + "x24",
                                         "-nolisten", "tcp"};
        auto argv = cStrings(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned = posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        if (spawned == 0) {
            pollfd p{fds[0], POLLIN, 0};
            char c;
            while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            ADD_FAILURE() << "Xvfb did not start";
            return false;
        }
        display_ = ":" + number;
        return true;
    }

    bool startApp() {
        const fs::path app = fs::read_symlink("/proc/self/exe").parent_path() / "tessavo";
        const fs::path home = peers_->folder() / "app";
        fs::create_directories(home);
        std::vector<std::string> args = {app.string(),         "--ui-screen",
                                         std::to_string(kScreenW) + "x" + std::to_string(kScreenH),
                                         "--ui-window",        "--ui-window-scale",
                                         "1",                  "--ui-window-frames",
                                         frames_.string()};
        std::vector<std::string> env = {"DISPLAY=" + display_, "TESSAVO_HOME=" + home.string(),
                                        "TESSAVO_APP_SETTINGS=" + peers_->settingsPath()};
        // The phone's camera: ffmpeg's test pattern, two seconds, played in a loop.
        const fs::path film = peers_->folder() / "camera.y4m";
        if (capture({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=15:duration=2",
                     "-pix_fmt", "yuv420p", film.string()},
                    {}))
            env.push_back("TESSAVO_CAMERA=" + film.string());
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "TESSAVO_", 8) != 0) env.emplace_back(*e);
        auto argv = cStrings(args);
        auto envp = cStrings(env);
        return posix_spawn(&app_, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0;
    }

    std::optional<std::string> tool(std::vector<std::string> args) { return capture(std::move(args), {"DISPLAY=" + display_}); }

    // The frames ("x y w h") of the latest frame's views with the identifier, in drawing order.
    std::vector<std::string> views(const std::string& id) const {
        std::vector<std::string> out;
        std::ifstream in(frames_ / "frame.txt");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("view " + id + " ", 0) == 0) out.push_back(line.substr(6 + id.size()));
        return out;
    }

    // What the app's latest frame shows: "root" and the identified views' frames.
    std::map<std::string, std::string> frameTree() const {
        std::map<std::string, std::string> out;
        std::ifstream in(frames_ / "frame.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, name;
            words >> kind >> name;
            if (kind == "root") out["root"] = name;
            if (kind == "view") {
                std::string rest;
                std::getline(words, rest);
                out[name] = rest;
            }
        }
        return out;
    }

    // The app's window now (the last one of the name: SDL may replace its first while opening).
    std::string window() {
        const auto found = tool({"xdotool", "search", "--onlyvisible", "--name", "^tessavo$"});
        if (!found || found->empty()) return windowId_;
        std::string last = found->substr(0, found->size() - 1);
        last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
        return windowId_ = last;
    }

    std::optional<Picture> screenshot() {
        auto dump = tool({"xwd", "-silent", "-id", window()});
        return dump ? parseXwd(*dump) : std::nullopt;
    }

    // Waits until the window shows exactly the renderer's latest frame; keeps the screenshot.
    void expectWindowShowsTheFrame(const std::string& name) {
        std::optional<Picture> shot, frame;
        double share = 1;
        const bool same = eventually(
            [&] {
                frame = readPng((frames_ / "frame.png").string());
                shot = screenshot();
                share = shot && frame ? difference(*shot, *frame) : 1;
                return share < 0.001;
            },
            10s);
        if (shot) writePng(*shot, (artefacts_ / (name + ".png")).string());
        if (!same && shot && frame) difference(*shot, *frame, (artefacts_ / (name + "-diff.png")).string());
        EXPECT_TRUE(same) << name << ": the window differs from the renderer's frame in " << share * 100
                          << "% of pixels (see " << artefacts_.string() << ")";
    }

    // Where an identified view of the latest frame is, waiting for it to stand still: the same
    // place in two looks a poll apart (a screen sliding in moves it between frames).
    std::optional<std::array<double, 4>> placeOf(const std::string& id) {
        std::map<std::string, std::string> tree;
        std::string last;
        const bool steady = eventually(
            [&] {
                tree = frameTree();
                const auto at = tree.find(id);
                const std::string now = at == tree.end() ? std::string() : at->second;
                const bool same = !now.empty() && now == last;
                last = now;
                return same;
            },
            10s);
        if (!steady) return std::nullopt;
        std::istringstream r(tree[id]);
        std::array<double, 4> frame{};
        r >> frame[0] >> frame[1] >> frame[2] >> frame[3];
        return frame;
    }

    // Moves the pointer to a point of the window and does the xdotool steps there.
    bool pointAt(double x, double y, std::vector<std::string> then) {
        std::vector<std::string> args = {"xdotool", "mousemove", "--window", window(), std::to_string(int(x)),
                                         std::to_string(int(y))};
        args.insert(args.end(), then.begin(), then.end());
        return tool(std::move(args)).has_value();
    }

    // Waits for a row, turning the wheel over the screen's middle while it lies below the foot
    // (wholly above the tab bar, when that shows).
    bool reveal(const std::string& row) {
        return eventually(
            [&] {
                auto tree = frameTree();
                if (tree.count(row) > 0) {
                    std::array<double, 4> at{}, bar{0, double(kScreenH), 0, 0};
                    std::istringstream(tree[row]) >> at[0] >> at[1] >> at[2] >> at[3];
                    if (tree.count("mainTabBar") > 0) std::istringstream(tree["mainTabBar"]) >> bar[0] >> bar[1];
                    if (at[1] + at[3] <= bar[1]) return true;
                }
                pointAt(kScreenW / 2.0, kScreenH / 2.0, {"click", "5"});
                return false;
            },
            30s);
    }

    // Waits until an identified view stays where it is over two frames a moment apart (a
    // pushed screen has slid in), then clicks it.
    void clickAtRest(const std::string& id) {
        std::optional<std::array<double, 4>> last;
        const bool still = eventually(
            [&] {
                const auto now = placeOf(id);
                const bool same = now && last && *now == *last;
                last = now;
                return same;
            },
            10s);
        ASSERT_TRUE(still) << id << " does not come to rest; the app shows " << frameTree()["root"];
        click(id);
    }

    // Clicks the centre of an identified view of the latest frame.
    void click(const std::string& id) {
        const auto f = placeOf(id);
        ASSERT_TRUE(f) << id << " is not on screen; the app shows " << frameTree()["root"];
        ASSERT_TRUE(pointAt((*f)[0] + (*f)[2] / 2, (*f)[1] + (*f)[3] / 2, {"click", "1"}));
    }

    // Clicks the middle of a tab in the main screen's tab bar.
    void openTab(int tab) {
        const auto tabs = placeOf("mainTabBar");
        ASSERT_TRUE(tabs) << "no tab bar";
        ASSERT_TRUE(pointAt((*tabs)[0] + (*tabs)[2] * (tab + 0.5) / kTabs, (*tabs)[1] + (*tabs)[3] / 2, {"click", "1"}));
    }

    // Waits until the latest frame has every one of the views and none of those gone.
    bool showing(const std::vector<std::string>& ids, const std::vector<std::string>& gone = {},
                 std::chrono::milliseconds limit = 30s) {
        return eventually(
            [&] {
                const auto tree = frameTree();
                for (const auto& id : ids)
                    if (tree.count(id) == 0) return false;
                for (const auto& id : gone)
                    if (tree.count(id) > 0) return false;
                return true;
            },
            limit);
    }

    // How a step's view is clicked: at once; once it stands still (it is on a screen sliding
    // in); or turned into sight with the wheel first, then once it stands still.
    enum class Click { now, atRest, revealed };

    // One step through the screens: a click, what the frame then shows (the screen it opens, or
    // the one it goes back to) and what has gone, and the picture taken there, if one is named.
    struct Step {
        std::string click;
        Click when = Click::now;
        std::vector<std::string> shows, gone = {};
        std::string picture = {};
        std::chrono::milliseconds limit = 30s;
    };

    void go(const Step& step) {
        if (step.when == Click::revealed)
            ASSERT_TRUE(reveal(step.click)) << "no " << step.click << "; the app shows " << frameTree()["root"];
        if (step.when == Click::now)
            ASSERT_NO_FATAL_FAILURE(click(step.click));
        else
            ASSERT_NO_FATAL_FAILURE(clickAtRest(step.click));
        ASSERT_TRUE(showing(step.shows, step.gone, step.limit))
            << "clicked " << step.click << ": waited for " << ::testing::PrintToString(step.shows) << " with none of "
            << ::testing::PrintToString(step.gone) << "; the app shows " << frameTree()["root"];
        if (!step.picture.empty()) expectWindowShowsTheFrame(step.picture);
    }

    void walk(const std::vector<Step>& steps) {
        for (const auto& step : steps) ASSERT_NO_FATAL_FAILURE(go(step));
    }

    // The launched app's window, mapped with the screen's size.
    void openWindow() {
        ASSERT_TRUE(startApp());
        // The window, once it is mapped with its size (the app is still running).
        std::optional<std::string> geometry;
        int status = 0;
        // A loaded machine starts the sanitized app slowly: the limit is generous.
        const bool shown = eventually(
            [&] {
                if (::waitpid(app_, &status, WNOHANG) == app_) {
                    app_ = -1;
                    return true;
                }
                if (window().empty()) return false;
                geometry = tool({"xdotool", "getwindowgeometry", windowId_});
                return geometry.has_value();
            },
            60s);
        ASSERT_GT(app_, 0) << "the app ended before its window appeared, with status " << status;
        ASSERT_TRUE(shown) << "the app's window did not appear";
        EXPECT_NE(geometry->find(std::to_string(kScreenW) + "x" + std::to_string(kScreenH)), std::string::npos)
            << *geometry;
    }

    // Clicks into the sign-in fields, types, clicks sign in; the main screen comes.
    void signIn(const std::string& phone = kPhone) {
        ASSERT_TRUE(showing({"userName"})) << "no sign-in screen";
        click("userName");
        type(phone);
        click("passWord");
        type(kPassword);
        click("loginBtn");
        ASSERT_TRUE(eventually([&] { return frameTree()["root"] == "MainViewController"; }, 60s))
            << "the main screen did not come; the app shows " << frameTree()["root"];
    }

    void expectNoAlert(const std::string& where) {
        EXPECT_EQ(frameTree().count("alert"), 0u) << where << ": an alert is up (see the screenshot in "
                                                  << artefacts_.string() << ")";
    }

    void key(const std::string& name) { ASSERT_TRUE(tool({"xdotool", "key", name})); }

    void type(const std::string& text) { ASSERT_TRUE(tool({"xdotool", "type", "--delay", "30", text})); }

    std::unique_ptr<kqtest::AppPeers> peers_;
    std::unique_ptr<peers::MemberProcess> bob_;
    std::unique_ptr<peers::AnsweringMember> answering_;
    fs::path frames_, artefacts_;
    std::string display_, windowId_;
    pid_t xvfb_ = -1, app_ = -1;
};

TEST_F(DesktopWindowPeer, AMemberSignsInWithMouseAndKeyboard) {
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(showing({"userName"})) << "no sign-in screen";
    expectWindowShowsTheFrame("signin-empty");

    click("userName");
    // A slip mended with backspace: the sign-in below only goes through if it deleted them.
    type("999");
    ASSERT_TRUE(tool({"xdotool", "key", "--delay", "30", "BackSpace", "BackSpace", "BackSpace"}));
    type(kPhone);
    click("passWord");
    type(kPassword);
    // The typed text reached the fields: the sign-in goes through with it.
    expectWindowShowsTheFrame("signin");
    click("loginBtn");
    ASSERT_TRUE(eventually([&] { return frameTree()["root"] == "MainViewController"; }, 60s))
        << "the main screen did not come; the app shows " << frameTree()["root"];
    expectWindowShowsTheFrame("main");

    const Value requests = peers_->server().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["act"], "login");
    EXPECT_EQ(requests[0]["form"]["username"], kPhone);

    // Closing the window ends the app as the phone's termination does: it exits by itself.
    ASSERT_TRUE(askToClose(display_, window()));
    int status = -1;
    ASSERT_TRUE(eventually([&] { return ::waitpid(app_, &status, WNOHANG) == app_; }, 20s)) << "the app did not end";
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DesktopWindowPeer, TheMeTabsFriendCircleReachesThePublishersPlacePicker) {
    // One post of the member's own, for his timeline and its detail.
    ASSERT_FALSE(peers_->server()
                     .setCircle(Value{{"posts", Value::array({Value{{"member", kPhone}, {"text", "on my wall"},
                                                                     {"time", 1700000000}}})}})
                     .is_null());
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openTab(kMeTab));
    // The me page's first row is "朋友圈".
    const auto list = placeOf("tableView");
    ASSERT_TRUE(list) << "no me page; the app shows " << frameTree()["root"];
    ASSERT_TRUE(pointAt((*list)[0] + (*list)[2] / 2, (*list)[1] + 20, {"click", "1"}));
    ASSERT_TRUE(showing({"circleFeed"})) << "no friend circle; the app shows " << frameTree()["root"];
    // The header's avatar opens the member's timeline, its post's text the post's detail. The
    // first page in first: its reload replaces the rows under a click that comes before it.
    ASSERT_TRUE(showing({"circleText"})) << "no post in the feed; the app shows " << frameTree()["root"];
    ASSERT_NO_FATAL_FAILURE(walk({
        {.click = "circleAvatar", .when = Click::atRest, .shows = {"timelineText"}, .picture = "circle-timeline"},
        {.click = "timelineText", .shows = {"detailTable"}},
        {.click = "navigationBack", .shows = {"timelineTable"}, .gone = {"detailTable"}},
        {.click = "navigationBack", .shows = {"circleFeed"}, .gone = {"timelineTable"}},
    }));
    // The publisher from the bar's right item, then its place button opens the picker.
    ASSERT_TRUE(pointAt(kScreenW - 25, 42, {"click", "1"}));
    ASSERT_TRUE(showing({"publishPlace"})) << "no publisher; the app shows " << frameTree()["root"];
    walk({
        {.click = "publishPlace", .shows = {"locationBack"}, .picture = "place-picker"},
        {.click = "locationBack", .shows = {"publishPlace"}, .gone = {"locationBack"}},
    });
}

TEST_F(DesktopWindowPeer, AMemberChatsWithBobSendsHimAVoiceMessageAndCallsHim) {
    ASSERT_TRUE(startBob());
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(signIn());
    const std::string ann = messagingName(kPhone), bob = messagingName(kBobPhone);

    // The platform's device token is bound to the member under the notifier, with no notice.
    ASSERT_TRUE(eventually(
        [&] {
            const Value record = peers_->messaging().userRecord(kqtest::kTestMessagingAppKey, ann);
            return record.is_object() && !record.value("device_token", "").empty();
        },
        60s))
        << "the device was not bound";
    EXPECT_EQ(peers_->messaging().userRecord(kqtest::kTestMessagingAppKey, ann).value("notifier_name", ""), kNotifier);
    expectWindowShowsTheFrame("main-signed-in");
    expectNoAlert("after the sign-in");

    // A chatroom of bob's and a group of his with ann in it, for the play segment's lists.
    ASSERT_TRUE(peers_->messaging().createRooms(
        kqtest::kTestMessagingAppKey,
        Value::array({Value{{"id", "cr-window"}, {"name", "Window room"}, {"description", "About the window"},
                            {"owner", bob}, {"members", std::vector<std::string>{}}, {"roomtype", "chatroom"}, {"maxusers", 50}}})))
        << peers_->messaging().lastError();
    const auto created = bob_->call("group-create club " + ann + " 200 0", "group-create ").value_or("");
    std::istringstream createdWords(created);
    std::string verb, groupId, outcome;
    createdWords >> verb >> groupId >> outcome;
    ASSERT_EQ(outcome, "ok") << created;
    // And an open public group of his alone, for the public groups' list and its details.
    const auto opened = bob_->call("group-create open - 200 3", "group-create ").value_or("");
    std::istringstream openedWords(opened);
    std::string openVerb, openGroupId, openOutcome;
    openedWords >> openVerb >> openGroupId >> openOutcome;
    ASSERT_EQ(openOutcome, "ok") << opened;

    // bob writes first: his conversation is what tab 2 lists.
    const auto before = bob_->lines().size();
    ASSERT_TRUE(bob_->command("send " + ann + " hello from bob"));
    ASSERT_TRUE(bob_->expect("sent ", before)) << "bob's text did not go out";
    ASSERT_NO_FATAL_FAILURE(openTab(kSocialTab));
    ASSERT_TRUE(showing({"conversationCell"}, {}, 60s)) << "tab 2 lists no conversation; the app shows " << frameTree()["root"];
    expectWindowShowsTheFrame("conversations");
    // The search bar over the rows opens its results under it; an empty field closes them.
    click("conversationSearch");
    type("b");
    ASSERT_TRUE(showing({"conversationResults"})) << "no search results; the app shows " << frameTree()["root"];
    key("BackSpace");
    ASSERT_TRUE(showing({}, {"conversationResults"})) << "the results stay";
    click("conversationCell");
    ASSERT_TRUE(eventually([&] { return frameTree().count("chatBar.input") > 0 && views("message.received").size() == 1; },
                           30s))
        << "bob's chat with his text did not open";
    expectWindowShowsTheFrame("chat");
    expectNoAlert("in the chat");

    // A text: bob answers it and reads it.
    click("chatBar.input");
    type("hi bob");
    key("Return");
    const auto heard = bob_->expect("received ", before);
    ASSERT_TRUE(heard) << "bob did not receive the text";
    EXPECT_NE(heard->find(" " + ann + " hi bob"), std::string::npos) << *heard;
    ASSERT_TRUE(eventually([&] { return views("message.received").size() == 2; }, 30s)) << "bob's answer did not appear";
    ASSERT_TRUE(showing({"message.read"})) << "the sent text is not shown read";
    EXPECT_EQ(views("message.sent").size(), 1u);
    expectWindowShowsTheFrame("chat-read");

    // A voice message: the record button held for 2 s while the recording overlay shows.
    click("chatBar.voice");
    const auto record = placeOf("chatBar.record");
    ASSERT_TRUE(record) << "no record button";
    const auto beforeVoice = bob_->lines().size();
    ASSERT_TRUE(pointAt((*record)[0] + (*record)[2] / 2, (*record)[1] + (*record)[3] / 2, {"mousedown", "1"}));
    const bool recording = showing({"recordView"}, {}, 10s);
    if (recording) {
        expectWindowShowsTheFrame("recording");
        // The hold itself: 2 s of the person's time, the overlay up all along.
        EXPECT_FALSE(showing({}, {"recordView"}, 2s))
            << "the recording overlay went away while the button was held";
    }
    ASSERT_TRUE(tool({"xdotool", "mouseup", "1"}));
    ASSERT_TRUE(recording) << "holding the record button shows no recording overlay";
    ASSERT_TRUE(showing({}, {"recordView"}, 10s)) << "the overlay stays";
    std::optional<std::string> voice;
    ASSERT_TRUE(eventually(
        [&] {
            const auto lines = bob_->lines();
            for (auto i = beforeVoice; i < lines.size(); ++i)
                if (lines[i].rfind("received ", 0) == 0 && lines[i].find(" " + ann) != std::string::npos) voice = lines[i];
            return voice.has_value();
        },
        60s))
        << "bob received no voice message";
    const std::string voiceId = voice->substr(9, voice->find(' ', 9) - 9);
    const auto files = bob_->call("files " + ann + " " + voiceId, "files");
    ASSERT_TRUE(files);
    // One voice body ("| 5 ..."): the recording, not a text.
    EXPECT_NE(files->find("| 5 "), std::string::npos) << *files;
    ASSERT_EQ(bob_->call("fetch " + ann + " " + voiceId, "fetched"), "fetched " + voiceId + " ok");
    const auto fetched = bob_->call("files " + ann + " " + voiceId, "files");
    ASSERT_TRUE(fetched);
    std::istringstream body(fetched->substr(fetched->find('|') + 1));
    std::string type, status, thumbnailStatus, path;
    body >> type >> status >> thumbnailStatus >> path;
    std::error_code ec;
    EXPECT_GT(fs::file_size(path, ec), 0u) << "the voice file bob fetched: " << *fetched;
    ASSERT_TRUE(eventually([&] { return views("message.sent").size() == 2; }, 30s)) << "the voice row did not appear";
    expectWindowShowsTheFrame("chat-voice");

    // The more panel's "语音" calls bob: the call screen comes up, his phone rings.
    const auto beforeCall = bob_->lines().size();
    click("chatBar.more");
    ASSERT_NO_FATAL_FAILURE(go({.click = "chatMore.audioCall", .shows = {"callName"}, .picture = "call"}));
    expectNoAlert("on the call screen");
    // His phone has the call (status 1).
    const auto callStatusSeen = [&](std::size_t from, const std::string& status) {
        return bob_->waitUntil([&](const peers::MemberProcess::Lines& lines) {
            for (std::size_t i = from; i < lines.size(); ++i) {
                std::istringstream words(lines[i]);
                std::string verb, sid, now;
                words >> verb >> sid >> now;
                if (verb == "call-status" && now == status) return true;
            }
            return false;
        });
    };
    ASSERT_TRUE(callStatusSeen(beforeCall, "1")) << "bob's phone did not ring";
    click("hangupCall");
    EXPECT_TRUE(showing({}, {"callName"})) << "the call screen stays";
    // Ended on his side too before the next call (else it finds him busy).
    ASSERT_TRUE(callStatusSeen(beforeCall, "0")) << "the call did not end on bob's side";

    // "视频" calls him on video: the small preview in the corner shows the camera's film.
    click("chatBar.more");
    click("chatMore.videoCall");
    const auto preview = placeOf("callPreview");
    ASSERT_TRUE(preview) << "no preview; the app shows " << frameTree()["root"];
    EXPECT_TRUE(eventually(
        [&] {
            auto shot = screenshot();
            if (!shot) return false;
            std::set<std::uint32_t> colours;
            for (int y = int((*preview)[1]) + 2; y < int((*preview)[1] + (*preview)[3]) - 2; ++y)
                for (int x = int((*preview)[0]) + 2; x < int((*preview)[0] + (*preview)[2]) - 2; ++x)
                    if (x < shot->width && y < shot->height) colours.insert(shot->rgb[std::size_t(y * shot->width + x)]);
            return colours.size() > 6;  // the test pattern's bars, not the plain background
        },
        15s))
        << "the preview stays empty";
    expectWindowShowsTheFrame("video-call");
    // Seam: the app's and bob's sides do not find a path between them here (bob's side ends
    // the call as failed within seconds of a first call's hang-up), so the screen may already
    // have closed by itself; hung up while it shows, it closes.
    if (frameTree().count("callName") > 0) {
        click("hangupCall");
        EXPECT_TRUE(showing({}, {"callName"})) << "the video call screen stays";
    } else {
        std::printf("the video call ended by itself before its hang-up\n");
    }

    // Back to the list; the friends segment shows the contact list. Its new-friends row opens
    // the apply list, its nearby row the nearby list; the add button, add friend, which finds
    // bob by the number typed.
    ASSERT_NO_FATAL_FAILURE(walk({
        {.click = "chatBack", .shows = {"friendSegmentFriends"}},
        {.click = "friendSegmentFriends", .shows = {"contactStoreService"}, .picture = "contacts"},
        {.click = "contactNewFriends", .shows = {"applyBack"}, .picture = "apply"},
        {.click = "applyBack", .shows = {"contactNearby"}},
        {.click = "contactNearby", .shows = {"nearbyTable"}, .picture = "nearby"},
        {.click = "navigationBack", .shows = {"friendAdd"}},
        {.click = "friendAdd", .shows = {"addFriendField"}},
    }));
    click("addFriendField");
    this->type(kBobPhone);
    // Then the play segment.
    ASSERT_NO_FATAL_FAILURE(walk({
        {.click = "addFriendSearch", .shows = {"addFriendAdd"}, .picture = "add-friend"},
        {.click = "addFriendBack", .shows = {"friendSegmentPlay"}},
        {.click = "friendSegmentPlay", .shows = {"robotListButton"}},
    }));
    // bob serves as a robot from now on: the list fetched from the service shows him and his
    // row opens the robot chat.
    ASSERT_TRUE(peers_->messaging().setRobot(kqtest::kTestMessagingAppKey, bob, "Bob Bot", true));
    ASSERT_NO_FATAL_FAILURE(walk({
        {.click = "robotListButton", .shows = {"robotRow"}, .picture = "robots"},
        {.click = "robotRow", .shows = {"chatBar.input"}},
        {.click = "chatBack", .shows = {"robotListBack"}},
        // Back, then the member's chatrooms and from their first row every chatroom.
        {.click = "robotListBack", .shows = {"myChatroomsButton"}},
        {.click = "myChatroomsButton", .shows = {"chatroomListRow"}},
        {.click = "chatroomListRow", .shows = {"chatroom.cr-window"}, .picture = "chatrooms"},
        // The room's chat, its details button the room's details.
        {.click = "chatroom.cr-window", .shows = {"chatDetails"}},
        {.click = "chatDetails", .shows = {"chatroomMember." + bob}, .picture = "chatroom-details"},
        {.click = "chatroomDetailBack", .shows = {"chatBack"}, .gone = {"chatroomDetail"}},
        {.click = "chatBack", .shows = {"chatroomListBack"}},
        // Back to the play page, then the chat settings; the blacklist row opens the blocked
        // list, which loads from the service.
        {.click = "chatroomListBack", .shows = {"myChatroomListBack"}},
        {.click = "myChatroomListBack", .shows = {"chatSettingsButton"}},
        {.click = "chatSettingsButton", .shows = {"settingsLogout"}, .picture = "chat-settings"},
        {.click = "settingsBlackList", .shows = {"blackList"}, .picture = "blocked-list"},
        {.click = "navigationBack", .shows = {"settingsLogout"}},
    }));
    // The push options, the push nickname and diagnostics, each back to the settings.
    const auto openSetting = [&](const std::string& row, const std::string& shows, const std::string& back,
                                 const std::string& picture) {
        ASSERT_NO_FATAL_FAILURE(go({.click = row, .shows = {shows}, .picture = picture}));
        expectNoAlert(picture);
        ASSERT_NO_FATAL_FAILURE(go({.click = back, .shows = {"settingsLogout"}, .gone = {shows}}));
    };
    ASSERT_NO_FATAL_FAILURE(openSetting("settingsPushOptions", "pushDisplaySwitch", "navigationBack", "push-options"));
    ASSERT_NO_FATAL_FAILURE(openSetting("settingsDebug", "debugUploadLog", "debugBack", "diagnostics"));
    ASSERT_NO_FATAL_FAILURE(openSetting("settingsPushNickname", "nicknameField", "navigationBack", "push-nickname"));
    ASSERT_NO_FATAL_FAILURE(walk({
        // Back to the play page, then the backup page.
        {.click = "navigationBack", .shows = {"chatBackupButton"}},
        {.click = "chatBackupButton", .shows = {"backupStart"}, .picture = "backup"},
        // Back to the play page, then the member's groups and from their join row the public
        // groups.
        {.click = "navigationBack", .shows = {"groupListButton"}},
        {.click = "groupListButton", .shows = {"groupListJoinPublic"}},
    }));
    // The engine learns of bob's group from the service: the member pulls the list down.
    const auto groups = placeOf("groupList");
    ASSERT_TRUE(groups);
    const double pullX = (*groups)[0] + (*groups)[2] / 2, pullY = (*groups)[1] + 30;
    ASSERT_TRUE(pointAt(pullX, pullY, {"mousedown", "1"}));
    for (int step = 1; step <= 10; ++step) ASSERT_TRUE(pointAt(pullX, pullY + step * 15, {}));
    ASSERT_TRUE(tool({"xdotool", "mouseup", "1"}));
    ASSERT_TRUE(showing({"groupListGroup." + groupId}))
        << "the pulled group list does not show bob's group; the app shows " << frameTree()["root"];
    expectWindowShowsTheFrame("group-list");
    ASSERT_NO_FATAL_FAILURE(walk({
        // The group's chat, its details button the group's details.
        {.click = "groupListGroup." + groupId, .shows = {"chatDetails"}},
        {.click = "chatDetails", .shows = {"groupDetailList", "groupMemberGrid"}, .picture = "group-details"},
        // Its settings row opens the group's settings, whose back button returns.
        {.click = "groupDetailRow.3", .when = Click::atRest, .shows = {"groupSettingList"}, .picture = "group-settings"},
        {.click = "groupSettingBack", .shows = {"groupDetailBack"}, .gone = {"groupSettingList"}},
        {.click = "groupDetailBack", .shows = {"chatBack"}, .gone = {"groupDetailList"}},
        {.click = "chatBack", .shows = {"groupListJoinPublic"}},
        // The create row opens the new group's form; named, its add button opens the contact
        // selection.
        {.click = "groupListCreate", .shows = {"createGroupName"}},
    }));
    ASSERT_NO_FATAL_FAILURE(clickAtRest("createGroupName"));
    this->type("walk");
    ASSERT_NO_FATAL_FAILURE(walk({
        {.click = "createGroupAdd", .shows = {"chooseContactList"}, .picture = "contact-selection"},
        {.click = "chooseContactBack", .shows = {"createGroupBack"}, .gone = {"chooseContactList"}},
        {.click = "createGroupBack", .shows = {"groupListJoinPublic"}},
        {.click = "groupListJoinPublic", .shows = {"publicGroupList"}, .picture = "public-groups"},
    }));
    // bob's open group's row opens its details.
    ASSERT_TRUE(showing({"publicGroup." + openGroupId}))
        << "the public groups do not list bob's open group; the app shows " << frameTree()["root"];
    go({.click = "publicGroup." + openGroupId, .when = Click::atRest, .shows = {"publicGroupDetail"},
        .picture = "public-group-detail"});
}

// The me tab's rows open the friend circle, the account page, my code and promotion management; each
// screen's back button returns to the tab. The member owns the store with payments on, so
// promotion management shows the owner's layout: from it the referrer, the account opening, the
// grade upgrade (row and button) and an ally level open and come back.
TEST_F(DesktopWindowPeer, AMemberOpensTheMeTabsScreens) {
    constexpr const char* kOwner = "13800138009";
    ASSERT_TRUE(peers_->server().createMember(kOwner, kPassword, kqtest::kTestStoreId, "Own", true));
    ASSERT_TRUE(peers_->server().setMemberState(Value{{std::string("pay/") + kqtest::kTestStoreId, "1"}}));
    ASSERT_TRUE(peers_->server().setPromotionState(Value{
        {"grades", Value::array({Value{{"sg_id", "1"}, {"sg_name", "普通"}, {"sg_price", "100"}, {"sg_true", "1"}},
                                 Value{{"sg_id", "2"}, {"sg_name", "金牌"}, {"sg_price", "300"}, {"sg_true", "2"}}})},
        {"stores", {{kqtest::kTestStoreId, {{"sg_id", "1"}, {"store_name", "Own's"}}}}},
        {"figures", {{kOwner, {{"is_distrib", "1"}, {"frozen", "5.00"}}}}}}));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(signIn(kOwner));
    ASSERT_NO_FATAL_FAILURE(openTab(kMeTab));
    // A row turned into sight and clicked where it rests once the wheel's turns have been drawn.
    const auto open = [&](const std::string& row, const std::string& shows, const std::string& picture) {
        ASSERT_NO_FATAL_FAILURE(go({.click = row, .when = Click::revealed, .shows = {shows}, .picture = picture}));
        expectNoAlert(picture);
        // Back once the screen has slid out: a slow machine draws few frames of the slide, and
        // a row seen still in two of them may yet move.
        ASSERT_NO_FATAL_FAILURE(go({.click = "navigationBack", .shows = {}, .gone = {shows}}));
    };
    // The rows settle once the payment switch has answered (its top-up row comes before the
    // account row).
    ASSERT_TRUE(showing({"meRow.话费充值"})) << "payments are not on; the app shows " << frameTree()["root"];
    ASSERT_NO_FATAL_FAILURE(open("meRow.朋友圈", "circleFeed", "me-circle"));
    ASSERT_NO_FATAL_FAILURE(open("meRow.账户信息", "profileTable", "me-account"));
    ASSERT_NO_FATAL_FAILURE(open("meRow.我的二维码", "qrCodeImage", "me-qrcode"));

    // The owner's layout.
    ASSERT_NO_FATAL_FAILURE(go({.click = "meRow.推广管理", .when = Click::revealed, .shows = {"promotionRow.账号开户"},
                                .picture = "me-promotion"}));
    ASSERT_NO_FATAL_FAILURE(open("promotionRow.我的推荐人", "referrerTable", "promotion-referrer"));
    ASSERT_NO_FATAL_FAILURE(open("promotionRow.账号开户", "openAccountSubmit", "promotion-open-account"));
    ASSERT_NO_FATAL_FAILURE(open("promotionRow.当前等级", "upgradeSubmit", "promotion-upgrade"));
    ASSERT_NO_FATAL_FAILURE(open("promotionUpgrade", "upgradeSubmit", "promotion-upgrade-button"));
    ASSERT_NO_FATAL_FAILURE(open("promotionRow.一级盟友", "allyTable", "promotion-allies"));
    ASSERT_TRUE(showing({"promotionRow.一级盟友"}))
        << "promotion management did not come back; the app shows " << frameTree()["root"];
    go({.click = "navigationBack", .shows = {"meRow.推广管理"}});
}

// A member who owns no store tops up from the me tab with payments on at the app server:
// "话费充值" tops up 100 online by Alipay, the payment stand-in pays, the server credits the order
// and the result alert comes; its button closes the payment screen. Then promotion management's
// amount row opens the withdrawal screen, which shows the member's balance and withdraws 50.
TEST_F(DesktopWindowPeer, AMemberTopsUpFromTheMeTab) {
    ASSERT_TRUE(peers_->server().setMemberState(Value{{std::string("pay/") + kqtest::kTestStoreId, "1"}}));
    ASSERT_TRUE(peers_->server().setPromotionState(
        Value{{"balances", {{kPhone, "80.00"}}}, {"fee", {{"percent", 1}, {"minimum", "2.00"}}}}));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openTab(kMeTab));
    ASSERT_TRUE(showing({"meRow.话费充值"})) << "payments are not on; the app shows " << frameTree()["root"];
    ASSERT_NO_FATAL_FAILURE(go({.click = "meRow.话费充值", .when = Click::atRest, .shows = {"topUpOnlineTab"}}));
    click("topUpOnlineTab");
    // The pane slides in: the amount's place is taken once it stands on screen.
    ASSERT_TRUE(eventually(
        [&] {
            const auto tree = frameTree();
            const auto at = tree.find("topUpAmount.100");
            double x = -1;
            // Its place once the pane stands: the second of three columns.
            return at != tree.end() && (std::istringstream(at->second) >> x) &&
                   std::abs(x - ((kScreenW - 48) / 3.0 + 24)) < 1;
        },
        30s))
        << "the online pane did not show";
    click("topUpAmount.100");
    ASSERT_NO_FATAL_FAILURE(walk({
        {.click = "topUpPayOnline", .shows = {"payRow.2"}, .picture = "me-topup-pay"},
        // The result alert.
        {.click = "payRow.2", .shows = {"alert"}, .picture = "me-topup-paid"},
    }));
    bool paid = false;
    const Value wallet = peers_->server().walletState();
    for (const auto& [sn, order] : wallet["orders"].items())
        paid = paid || (order["kind"] == "topup" && order["member"] == kPhone && order["money"] == "100.00" &&
                        order["state"] == "paid" && order["method"] == "ali");
    EXPECT_TRUE(paid) << wallet.dump();
    // The alert's one button is its bottom strip.
    const auto alert = placeOf("alert");
    ASSERT_TRUE(alert);
    ASSERT_TRUE(pointAt((*alert)[0] + (*alert)[2] / 2, (*alert)[1] + (*alert)[3] - 20, {"click", "1"}));
    ASSERT_TRUE(showing({}, {"alert", "payRow.2"}))
        << "the alert or the payment screen stays; the app shows " << frameTree()["root"];
    ASSERT_TRUE(showing({"topUpPayOnline"})) << "the top-up screen did not come back";
    ASSERT_NO_FATAL_FAILURE(walk({
        {.click = "navigationBack", .shows = {"meRow.朋友圈"}},
        // A member who owns no store withdraws from promotion management's amount row.
        {.click = "meRow.推广管理", .when = Click::revealed, .shows = {"promotionRow.可提现金额"}},
        {.click = "promotionRow.可提现金额", .when = Click::atRest, .shows = {"withdrawSubmit"}},
    }));
    // The balance comes with the key the sign-in kept: the member's own figure, not a refusal.
    const auto answered = [&](const std::string& tag) {
        for (const auto& r : peers_->server().requests())
            if (r["op"] == "withdraw_cash" && r["form"]["tag"] == tag) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return answered("info"); }, 30s)) << "no balance asked";
    expectWindowShowsTheFrame("promotion-withdraw");
    expectNoAlert("promotion-withdraw");
    // A withdrawal of 50: the fee alert's 确定 (its right button) places it.
    click("withdrawCard");
    type("6222020200112233");
    click("withdrawHolder");
    type("Ann");
    click("withdrawAmount");
    type("50");
    // The fee alert; none when the balance or the fee was refused.
    ASSERT_NO_FATAL_FAILURE(go({.click = "withdrawSubmit", .shows = {"alert"}, .picture = "promotion-withdraw-fee"}));
    const auto fee = placeOf("alert");
    ASSERT_TRUE(fee);
    ASSERT_TRUE(pointAt((*fee)[0] + (*fee)[2] * 3 / 4, (*fee)[1] + (*fee)[3] - 20, {"click", "1"}));
    ASSERT_TRUE(eventually([&] { return peers_->server().promotionState()["balances"][kPhone] == "28.00"; }, 30s))
        << peers_->server().promotionState().dump();
    expectWindowShowsTheFrame("promotion-withdrawn");
    go({.click = "navigationBack", .shows = {"promotionTable"}});
}

// The phone tab: the dialer from its button, an unknown mobile number typed on the keypad, the
// call key, the call-back screen cancelled, back: the call is listed on the records page; then
// the contacts page's invite button opens the invitation screen and its back button closes it.
TEST_F(DesktopWindowPeer, AMemberDialsFromThePhoneTab) {
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openTab(kPhoneTab));
    ASSERT_TRUE(showing({"recordsTable"})) << "no phone tab; the app shows " << frameTree()["root"];
    EXPECT_TRUE(views("timeLabel").empty());
    click("dialingBtn");
    // The keys' entrance ends with the call key at rest above the bottom.
    const double d = double(kScreenW) / 7, pad = (d + 15) * 5 + 35;
    const double restY = kScreenH - pad + 4 * (d + 15) + 15;
    ASSERT_TRUE(eventually(
        [&] {
            const auto call = views("dialBtn");
            return !call.empty() && std::abs(std::stod(call.back().substr(call.back().find(' ') + 1)) - restY) < 0.5;
        },
        30s))
        << "no dialer at rest; the app shows " << frameTree()["root"];
    expectWindowShowsTheFrame("dialer");
    for (const char digit : std::string("13600000000")) click(std::string("key") + digit);
    ASSERT_TRUE(showing({"deleteBtn"}, {}, 10s));
    // The call-back screen.
    ASSERT_NO_FATAL_FAILURE(go({.click = "dialBtn", .shows = {"cancelBtn"}}));
    ASSERT_TRUE(eventually(
        [&] {
            const Value calls = peers_->server().phoneRecord()["calls"];
            return !calls.empty() && calls.back()["connect"] == "13600000000";
        },
        30s))
        << "the app server was not asked to call back";
    expectWindowShowsTheFrame("call-back");
    ASSERT_NO_FATAL_FAILURE(go({.click = "cancelBtn", .shows = {"backBtn"}, .gone = {"cancelBtn"}}));
    click("backBtn");
    ASSERT_TRUE(eventually([&] { return frameTree().count("dialBtn") == 0 && views("timeLabel").size() == 1; }, 30s))
        << "the call is not listed; the app shows " << frameTree()["root"];
    expectWindowShowsTheFrame("call-records");
    // The contacts page's invite button opens the invitation screen; its back button closes it.
    // Pages slide and screens rise: a button is clicked once it is at rest.
    const auto restsAt = [&](const std::string& id, double x, double y) {
        return eventually(
            [&] {
                const auto f = placeOf(id);
                return f && std::abs((*f)[0] - x) < 0.5 && std::abs((*f)[1] - y) < 0.5;
            },
            30s);
    };
    click("contactsBtn");
    ASSERT_TRUE(restsAt("headerBtn", 0, 80 + 44)) << "no contacts page; the app shows " << frameTree()["root"];
    click("headerBtn");
    ASSERT_TRUE(restsAt("invitationBackBtn", 0, 20)) << "no invitation screen; the app shows " << frameTree()["root"];
    ASSERT_TRUE(showing({"invitationTable"}));
    expectWindowShowsTheFrame("invitations");
    ASSERT_NO_FATAL_FAILURE(go({.click = "invitationBackBtn", .shows = {"headerBtn"}, .gone = {"invitationTable"}}));
    expectNoAlert("on the phone tab");
}

// The platform tab (shown first): its announcement and pictures, the shop from its first
// entry, the store's customer service (bob) from its last, where a text reaches bob, and the
// company page from its second entry with its category tabs.
TEST_F(DesktopWindowPeer, AMemberWalksThePlatformTabToTheShopCustomerServiceAndCompanyPage) {
    const Value notice{{"show_txt", "欢迎来到Varomelt平台"},
                       {"pic_info", Value::array({Value{{"pic", "platform_banner1.png"}, {"pic_url", ""}}})}};
    ASSERT_TRUE(peers_->server().setPlatformState(Value{{"notice", notice}}));
    ASSERT_TRUE(peers_->server().setMemberState(
        Value{{std::string("store/") + kqtest::kTestStoreId, Value{{"owner", kBobPhone}, {"name", "Varomelt"}}}}));
    ASSERT_TRUE(startBob());
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(showing({"entry.weiShop", "SystemMessageCell.image"}))
        << "no platform tab with its picture; the app shows " << frameTree()["root"];
    expectNoAlert("on the platform tab");

    // The shop; its back item (no page to go back to) closes it.
    ASSERT_NO_FATAL_FAILURE(
        go({.click = "entry.weiShop", .shows = {"webView"}, .gone = {"entry.weiShop"}, .picture = "platform-shop"}));
    ASSERT_TRUE(pointAt(22, 42, {"click", "1"}));
    ASSERT_TRUE(showing({"entry.CsOL"})) << "the platform tab did not come back; the app shows " << frameTree()["root"];

    // Customer service: bob's chat, titled with his nickname; a text reaches him.
    ASSERT_NO_FATAL_FAILURE(go({.click = "entry.CsOL", .shows = {"chatBar.input"}, .picture = "platform-service-chat"}));
    const auto before = bob_->lines().size();
    click("chatBar.input");
    type("hello service");
    key("Return");
    const auto heard = bob_->expect("received ", before);
    ASSERT_TRUE(heard) << "bob did not receive the text";
    EXPECT_NE(heard->find(" " + messagingName(kPhone) + " hello service"), std::string::npos) << *heard;
    ASSERT_NO_FATAL_FAILURE(walk({
        {.click = "chatBack", .shows = {"entry.companyShow"}},
        // The company page: three category tabs over their pages.
        {.click = "entry.companyShow", .shows = {"companyTab.2", "companyPage.0"}},
    }));
    // The pages load: the loading indicator goes.
    ASSERT_TRUE(showing({}, {"companyLoading"}))
        << "the company pages did not load; the app shows " << ::testing::PrintToString(frameTree());
    ASSERT_NO_FATAL_FAILURE(clickAtRest("companyTab.1"));
    ASSERT_TRUE(eventually([&] {
        const auto marker = views("sliderView");
        return !marker.empty() && std::abs(std::stod(marker.back()) - kScreenW / 3.0) < 1;
    }, 60s)) << "the marker did not move under the second tab: it stands at "
             << ::testing::PrintToString(views("sliderView")) << ", the tab at " << frameTree()["companyTab.1"] << "; "
             << ::testing::PrintToString(frameTree());
    expectWindowShowsTheFrame("platform-company");
    expectNoAlert("on the company page");
}

}  // namespace

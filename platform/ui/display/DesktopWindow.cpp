/*
 * Shows the app's windows in one desktop window and turns mouse, wheel and keyboard input into
 * touches, scrolling and editing. A watcher thread waits for input and queues pump on the main
 * queue; pump empties SDL's events and lets the watcher wait again. Before the run loop sleeps,
 * observe compares its block count and schedules a frame if anything ran. A frame renders,
 * compares the pixels with the last picture and presents only a change. The watcher and the main
 * thread share armed_ and stopping_ under mutex_; input and drawing stay on the main thread.
 */
#include "platform/ui/display/DesktopWindow.h"

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/HardwareKeys.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TouchSequence.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/render/Render.h"

// Last: the X11 headers define macros (None, Status, Always ...) that would reach the ones above.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace ui::display {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::microseconds(16667);  // 60 frames a second
constexpr double kWheelStep = 40;                                   // points per wheel notch

// The window the screen shows first: the lowest visible one (the renderer adds those above).
std::shared_ptr<UIWindow> baseWindow() {
    for (const auto& w : UIApplication::sharedApplication()->windows())
        if (!w->isHidden()) return w;
    return nullptr;
}

// A hidden or nearly transparent view drops its whole subtree from the list, as its children
// cannot be seen either. Views without an identifier print nothing, but their children are still
// visited.
void describeTree(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIWindow>& window, std::ostream& out) {
    if (view->isHidden() || view->alpha() < 0.01) return;
    if (!view->accessibilityIdentifier().empty()) {
        const CGRect r = view->convertRectToView(view->bounds(), window);
        out << "view " << view->accessibilityIdentifier() << ' ' << r.origin.x << ' ' << r.origin.y << ' '
            << r.size.width << ' ' << r.size.height << '\n';
    }
    for (const auto& sub : std::vector(view->subviews())) describeTree(sub, window, out);
}

// The rename replaces the old file in one step, so a reader polling the path finds a whole file,
// old or new. A failed write leaves the previous file in place.
void writeAtomically(const std::filesystem::path& path, const std::function<bool(const std::string&)>& write) {
    const std::string temporary = path.string() + ".part";
    if (write(temporary)) std::filesystem::rename(temporary, path);
}

}  // namespace

// Must be owned by a shared_ptr, because queued blocks and the screen observer take weak
// references to it. A block that runs after the window is gone then does nothing.
class DesktopWindow : public std::enable_shared_from_this<DesktopWindow> {
public:
    DesktopWindow() = default;
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    bool open(const UIDisplayOptions& options);

private:
    // Runs every event SDL has; true when it handled any.
    bool pump();
    void handle(const SDL_Event& event);
    void observe();
    void scheduleFrame();
    void frame();
    void draw();
    void present();
    void writeFrameFiles(cairo_surface_t* surface, bool pictureChanged);
    // Window pixels to screen points: at scale 2, pixel 300 is point 150.
    CGPoint pointOf(int x, int y) const { return {x / scale_, y / scale_}; }
    void touchDown(CGPoint point);
    // The held press to a screen point.
    void touchMove(CGPoint point);
    void scrollAt(CGPoint point, double dx, double dy);
    void key(const SDL_Keysym& keysym);
    void paste();
    void close();
    void watch();
    void rearm();

    SDL_Window* window_ = nullptr;
    bool sdlStarted_ = false;
    double scale_ = 1;
    std::string framesDir_;
    std::vector<std::uint32_t> shown_;  // the last picture presented, ARGB32
    int shownWidth_ = 0, shownHeight_ = 0;
    std::string shownTree_;
    std::shared_ptr<TouchSequence> touch_;
    // The main queue's block count that the last frame accounts for; a different count means
    // something ran since.
    std::uint64_t seenBlocks_ = 0;
    bool framePending_ = false;
    Clock::time_point lastFrame_{};

    // The watcher: waits on the display connection, then hands the events to the main queue
    // and waits until the main thread has taken them (so it never spins on pending input).
    int connection_ = -1;
    // The destructor writes to the second end to wake the watcher's poll on the first; -1 marks an
    // end not opened.
    int stopPipe_[2] = {-1, -1};
    std::thread watcher_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool armed_ = true;
    bool stopping_ = false;
};

std::shared_ptr<DesktopWindow> open(const UIDisplayOptions& options) {
    auto window = std::make_shared<DesktopWindow>();
    // A failed open needs no clean-up here: the destructor releases whatever had been set up by
    // then.
    if (!window->open(options)) return nullptr;
    return window;
}

void installDisplayHost() {
    // The host keeps the window as a shared_ptr<void>; letting go of the last reference still runs
    // the right destructor.
    setDisplayHost([](const UIDisplayOptions& options) -> std::shared_ptr<void> { return open(options); });
}

bool DesktopWindow::open(const UIDisplayOptions& options) {
    // The app keeps its own SIGTERM path (applicationWillTerminate).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "ui window: cannot open the display: %s\n", SDL_GetError());
        return false;
    }
    sdlStarted_ = true;
    const CGSize screen = UIScreen::mainScreen()->bounds().size;
    scale_ = options.scale;
    if (scale_ <= 0) {
        SDL_DisplayMode mode{};
        // Scale 2 is chosen when the desktop has room for the doubled height plus 80 pixels. A
        // screen 568 points high needs 1216: a desktop of 1080 gives 1, one of 1440 gives 2.
        scale_ = SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.h >= screen.height * 2 + 80 ? 2 : 1;
    }
    framesDir_ = options.framesDir;
    if (!framesDir_.empty()) std::filesystem::create_directories(framesDir_);
    std::string title = "TessaVo";
    std::error_code ec;
    if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) title = exe.filename().string();
    // Rounded up so a fractional size loses no edge: 375 points at scale 1.5 is 562.5 and becomes
    // 563.
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               int(std::ceil(screen.width * scale_)), int(std::ceil(screen.height * scale_)), 0);
    if (!window_) {
        std::fprintf(stderr, "ui window: cannot make the window: %s\n", SDL_GetError());
        return false;
    }
    SDL_StartTextInput();
    // The desktop's keyboard is a hardware one: the on-screen keys never cover the screen.
    Keyboard::shared().setHeight(0);

    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // On other systems connection_ stays -1, and the watcher looks for events on a timer.
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11)
        connection_ = XConnectionNumber(info.info.x11.display);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "ui window: no pipe\n");
        return false;
    }
    std::weak_ptr<DesktopWindow> weak = weak_from_this();
    setScreenObserver([weak] {
        if (auto self = weak.lock()) self->observe();
    });
    // Started after the pipe and the connection are set, since the thread reads both without a
    // lock. It can use a plain this because the destructor joins it.
    watcher_ = std::thread([this] { watch(); });
    seenBlocks_ = platform::RunLoop::main().blocksRun() + 1;  // draws once from the open below
    scheduleFrame();
    return true;
}

DesktopWindow::~DesktopWindow() {
    setScreenObserver(nullptr);
    // The thread has to end before its pipe is closed and before the display connection goes with
    // SDL. It may be asleep in either of two places, so both are woken: the condition variable by
    // notify_all, the poll by a byte in the pipe.
    if (watcher_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(stopPipe_[1], &byte, 1);
        watcher_.join();
    }
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
    if (window_) SDL_DestroyWindow(window_);
    if (sdlStarted_) SDL_Quit();
}

void DesktopWindow::watch() {
    std::weak_ptr<DesktopWindow> weak = weak_from_this();
    for (;;) {
        pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {connection_, POLLIN, 0}};
        // Without a display connection to wait on (not X11), look for events every 10 ms.
        const int n = ::poll(fds, connection_ >= 0 ? 2 : 1, connection_ >= 0 ? -1 : 10);
        // A signal interrupted the wait, which says nothing about input.
        if (n < 0 && errno == EINTR) continue;
        if (fds[0].revents) return;
        if (connection_ >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // The display went away: the app ends as when its window is closed.
            platform::DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock()) self->close();
            });
            return;
        }
        std::unique_lock lock(mutex_);
        // Cleared before the block is queued and with the lock held until the wait below. A pump
        // that runs at once has to stop in rearm until this thread is waiting, so its wake-up
        // cannot be lost.
        armed_ = false;
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->pump();
        });
        // If the window is already being destroyed, the queued block finds no owner and rearm is
        // not called; stopping_ is then what ends this wait.
        cv_.wait(lock, [this] { return armed_ || stopping_; });
        if (stopping_) return;
    }
}

// A frame pumps too, so this can run while the watcher is still polling; armed_ is then already
// true and nothing changes.
void DesktopWindow::rearm() {
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    cv_.notify_all();
}

bool DesktopWindow::pump() {
    bool any = false;
    SDL_Event event;
    // Polling moves input from the connection into SDL's own queue, where the watcher's poll
    // cannot see it. The queue is therefore emptied before the watcher is let go.
    while (window_ && SDL_PollEvent(&event)) {
        any = true;
        handle(event);
    }
    rearm();
    return any;
}

void DesktopWindow::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            close();
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) close();
            // The window's contents were uncovered: the stored picture is copied again without
            // rendering.
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) present();
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT) touchDown(pointOf(event.button.x, event.button.y));
            break;
        case SDL_MOUSEMOTION:
            // Movement without a held press is ignored, as a finger cannot hover.
            if (touch_ && (event.motion.state & SDL_BUTTON_LMASK)) touchMove(pointOf(event.motion.x, event.motion.y));
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT && touch_) {
                // The last move puts the touch at the release point. touch_ is emptied before end
                // runs, so handlers called from it find no press in progress.
                touchMove(pointOf(event.button.x, event.button.y));
                auto touch = std::move(touch_);
                touch->end();
            }
            break;
        case SDL_MOUSEWHEEL: {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            double dx = event.wheel.preciseX, dy = event.wheel.preciseY;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
            // SDL reports a notch away from the user as +1 in y, so the content offset falls by 40
            // points, towards the top.
            scrollAt(pointOf(x, y), -dx * kWheelStep, -dy * kWheelStep);
            break;
        }
        case SDL_TEXTINPUT:
            typeIntoFirstResponder(event.text.text);
            break;
        case SDL_KEYDOWN:
            key(event.key.keysym);
            break;
        default:
            break;
    }
}

// Handles keys that bring no text of their own. Typed characters arrive as SDL_TEXTINPUT with the
// keyboard layout applied, so a plain v does nothing here and pastes only with Ctrl.
void DesktopWindow::key(const SDL_Keysym& keysym) {
    const bool shift = keysym.mod & KMOD_SHIFT, ctrl = keysym.mod & KMOD_CTRL;
    switch (keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: typeIntoFirstResponder("\n"); break;
        case SDLK_BACKSPACE: performEditingKey(EditingKey::DeleteBackward); break;
        case SDLK_DELETE: performEditingKey(EditingKey::DeleteForward); break;
        case SDLK_LEFT: performEditingKey(EditingKey::Left); break;
        case SDLK_RIGHT: performEditingKey(EditingKey::Right); break;
        case SDLK_UP: performEditingKey(EditingKey::Up); break;
        case SDLK_DOWN: performEditingKey(EditingKey::Down); break;
        case SDLK_HOME: performEditingKey(EditingKey::Home); break;
        case SDLK_END: performEditingKey(EditingKey::End); break;
        case SDLK_TAB: performEditingKey(shift ? EditingKey::Previous : EditingKey::Next); break;
        case SDLK_v:
            if (ctrl) paste();
            break;
        case SDLK_INSERT:
            if (shift) paste();
            break;
        default: break;
    }
}

// The desktop's clipboard goes through the general pasteboard, as the edit menu's paste does.
void DesktopWindow::paste() {
    if (!SDL_HasClipboardText()) return;
    char* text = SDL_GetClipboardText();
    if (!text) return;
    UIPasteboard::generalPasteboard().setString(std::string(text));
    // SDL allocated the text for the caller; the pasteboard was given a std::string copy before
    // this.
    SDL_free(text);
    performEditingKey(EditingKey::Paste);
}

// Starts a touch in the topmost window that has a view at the point. The list runs from the lowest
// window up, so it is walked backwards; a window with nothing there lets the press through to the
// one below. If none is hit, touch_ stays empty and later moves and the release are ignored.
void DesktopWindow::touchDown(CGPoint point) {
    if (auto stale = std::move(touch_)) stale->cancel();  // a press whose release never came
    const auto windows = UIApplication::sharedApplication()->windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto& w = *it;
        if (w->isHidden()) continue;
        const CGPoint at = w->convertPointFromView(point, nullptr);
        if (!w->hitTest(at, nullptr)) continue;
        touch_ = TouchSequence::begin(w, at);
        return;
    }
}

// Needs a touch in progress; handle checks touch_ before both of its calls.
void DesktopWindow::touchMove(CGPoint point) {
    // Outside the window too (SDL keeps the pointer while the button is held): a control
    // tracking the finger sees it leave.
    touch_->moveTo(touch_->window()->convertPointFromView(point, nullptr));
}

// Scrolls the innermost enabled scroll view under the point that can still move. At offset 380
// with a maximum of 400, a step of 40 stops at 400; the next step changes nothing there and goes
// to the scroll view around it. A change on either axis is enough to stop the search.
void DesktopWindow::scrollAt(CGPoint point, double dx, double dy) {
    const auto windows = UIApplication::sharedApplication()->windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if ((*it)->isHidden()) continue;
        auto view = (*it)->hitTest((*it)->convertPointFromView(point, nullptr), nullptr);
        if (!view) continue;
        for (; view; view = view->superview()) {
            auto scroll = std::dynamic_pointer_cast<UIScrollView>(view);
            if (!scroll || !scroll->isScrollEnabled()) continue;
            const CGPoint min = scroll->minimumContentOffset(), max = scroll->maximumContentOffset();
            const CGPoint at = scroll->contentOffset();
            const CGPoint to{std::clamp(at.x + dx, min.x, max.x), std::clamp(at.y + dy, min.y, max.y)};
            if (to.x == at.x && to.y == at.y) continue;  // at its edge: the one around it scrolls
            scroll->setContentOffset(to);
            return;
        }
        // The topmost window with a view here keeps the wheel, even when nothing in it scrolled.
        return;
    }
}

// Ends the app and its run loop but does not destroy the window; that happens when its owner lets
// go.
void DesktopWindow::close() {
    if (!window_) return;
    UIApplication::sharedApplication()->terminate();
    platform::RunLoop::main().stop();
}

// The run loop is about to wait: draw when anything ran on the main queue since the last frame.
void DesktopWindow::observe() {
    const auto blocks = platform::RunLoop::main().blocksRun();
    // Without this test each wait of the run loop would ask for another frame and the app would
    // never be idle.
    if (blocks == seenBlocks_) return;
    seenBlocks_ = blocks;
    scheduleFrame();
}

// Queues at most one frame, however many changes come before it. If the last frame began 5 ms ago,
// this one waits about 11.7 ms; after a longer pause it is queued at once.
void DesktopWindow::scheduleFrame() {
    if (framePending_) return;
    framePending_ = true;
    std::weak_ptr<DesktopWindow> weak = weak_from_this();
    auto block = [weak] {
        if (auto self = weak.lock()) self->frame();
    };
    const auto wait = lastFrame_ + kFrameInterval - Clock::now();
    if (wait <= Clock::duration::zero())
        platform::DispatchQueue::main()->async(block);
    else
        platform::DispatchQueue::main()->after(std::chrono::duration_cast<platform::Duration>(wait), block);
}

// framePending_ is cleared first, so a change made while drawing can queue the next frame. If the
// block count is 41 here, seenBlocks_ becomes 42, which is the count once this block has returned,
// and observe stays quiet. When pump did handle events, seenBlocks_ is left alone, so observe sees
// a difference and a new frame follows.
void DesktopWindow::frame() {
    framePending_ = false;
    lastFrame_ = Clock::now();
    draw();
    // Drawing talks to the display, which may have read events meanwhile. When none came, this
    // block changed nothing more: the frame does not ask for another (it counts as it returns).
    if (!pump()) seenBlocks_ = platform::RunLoop::main().blocksRun() + 1;
}

void DesktopWindow::draw() {
    auto base = baseWindow();
    if (!base) return;
    cairo_surface_t* surface = render::drawToSurface(base, scale_);
    if (!surface) return;
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    // Rows of a cairo surface may be padded to the stride. Copying them one by one gives tightly
    // packed pixels, so the comparison does not look at padding and present can use four bytes
    // times the width as its pitch.
    for (int y = 0; y < height; ++y) std::memcpy(&pixels[std::size_t(y) * width], data + std::size_t(y) * stride, width * 4);
    const bool changed = width != shownWidth_ || height != shownHeight_ || pixels != shown_;
    if (changed) {
        shown_ = std::move(pixels);
        shownWidth_ = width;
        shownHeight_ = height;
        present();
    }
    // Called for an unchanged picture too, because identifiers or frames can change without
    // altering a pixel. It reads the surface, so it comes before the destroy.
    writeFrameFiles(surface, changed);
    cairo_surface_destroy(surface);
}

void DesktopWindow::present() {
    if (!window_ || shown_.empty()) return;
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target) return;
    // Copies only the area common to the picture and the window surface, in case their sizes
    // differ. The source pitch below remains that of the full picture.
    const int width = std::min(shownWidth_, target->w), height = std::min(shownHeight_, target->h);
    if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_ARGB8888, shown_.data(), shownWidth_ * 4, target->format->format,
                      target->pixels, target->pitch);
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    SDL_UpdateWindowSurface(window_);
}

// For tests and people checking the window: the picture shown (frame.png, the renderer's own
// pixels) and frame.txt: "root CLASS" of the base window, then "view ID x y w h" (window
// points) for each visible view with an identifier.
void DesktopWindow::writeFrameFiles(cairo_surface_t* surface, bool pictureChanged) {
    if (framesDir_.empty()) return;
    const std::filesystem::path dir(framesDir_);
    std::ostringstream tree;
    auto base = baseWindow();
    auto root = base ? base->rootViewController() : nullptr;
    tree << "root " << (root ? root->className() : std::string("none")) << '\n';
    // Coordinates are relative to each view's own window, not to the base window.
    for (const auto& w : UIApplication::sharedApplication()->windows())
        if (!w->isHidden()) describeTree(w, w, tree);
    // The picture is written before the text, so a reader that waits for a new frame.txt finds the
    // matching frame.png in place.
    if (pictureChanged)
        writeAtomically(dir / "frame.png", [&](const std::string& path) {
            return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        });
    if (pictureChanged || tree.str() != shownTree_) {
        shownTree_ = tree.str();
        writeAtomically(dir / "frame.txt", [&](const std::string& path) {
            std::ofstream out(path);
            out << shownTree_;
            // Flushing here brings a write error out before the rename, which is then skipped.
            return bool(out.flush());
        });
    }
}

}  // namespace ui::display

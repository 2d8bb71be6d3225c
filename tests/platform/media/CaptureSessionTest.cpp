// The camera capture stand-in: the pixel buffers it makes, the devices and inputs, and a
// session filming a two-frame picture sequence into a delegate on a serial queue (its rate, late
// pictures dropped while the delegate is busy, nothing after stop).
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/AVCaptureSession.h"
#include "platform/media/CameraSource.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// The 6x4 picture is 24 luma bytes, then 6 of U and 6 of V, 36 in all. Each byte holds its own
// index, so one copied to the wrong place shows up as a wrong value.
TEST(CapturePixelBuffer, PacksI420AsBiPlanarRowsPaddedToTheStride) {
    const int w = 6, h = 4;
    std::vector<std::uint8_t> i420(w * h * 3 / 2);
    for (std::size_t i = 0; i < i420.size(); ++i) i420[i] = static_cast<std::uint8_t>(i);
    auto picture = CVPixelBuffer::fromI420(i420.data(), w, h, 16);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelFormatType(), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    EXPECT_FALSE(picture->baseAddressOfPlane(0)) << "unreadable until locked";
    ASSERT_EQ(picture->lockBaseAddress(), 0);
    const std::uint8_t* y = picture->baseAddressOfPlane(0);
    const std::uint8_t* c = picture->baseAddressOfPlane(1);
    ASSERT_TRUE(y && c);
    EXPECT_EQ(picture->bytesPerRowOfPlane(0), 16u);
    EXPECT_EQ(picture->heightOfPlane(1), h / 2);
    // The chroma plane has half the rows but the full stride: 16 * 4 / 2 = 32 bytes, although only
    // 6 bytes of each row carry picture.
    EXPECT_EQ(picture->dataSizeOfPlane(1), 16u * h / 2);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) EXPECT_EQ(y[r * 16 + x], i420[r * w + x]);
    // U starts at byte 24 and V at 24 + 24 / 4 = 30 of the source.
    const std::uint8_t* u = i420.data() + w * h;
    const std::uint8_t* v = u + w * h / 4;
    for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
            // U and V alternate in the packed row. For r = 1, x = 2 the pair sits at c[20] and
            // c[21] and must hold u[5] = 29 and v[5] = 35.
            EXPECT_EQ(c[r * 16 + 2 * x], u[r * (w / 2) + x]);
            EXPECT_EQ(c[r * 16 + 2 * x + 1], v[r * (w / 2) + x]);
        }
    picture->unlockBaseAddress();
    // The lock brackets every read of the planes: after the unlock the address is null again, as
    // it was before the lock.
    EXPECT_FALSE(picture->baseAddressOfPlane(1));
    EXPECT_FALSE(CVPixelBuffer::fromI420(i420.data(), w, h, 4)) << "a stride under the width";
    EXPECT_FALSE(CVPixelBuffer::fromI420(i420.data(), 5, h, 16)) << "an odd width";
}

// A delegate that holds the queue on its first picture until released.
class HoldingDelegate : public AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    // The wait gives up the mutex while it blocks the queue, so count() and release() still work
    // from the test thread. Once released is set it stays set, and later pictures pass straight
    // through.
    void captureOutputDidOutputSampleBuffer(const AVCaptureVideoDataOutput&, const CMSampleBuffer& sample) override {
        std::unique_lock lock(mutex);
        ++seen;
        width = sample.imageBuffer ? sample.imageBuffer->width() : 0;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    // The flag changes under the mutex, so the wake-up cannot fall between the delegate's check of
    // released and its wait.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int seen = 0, width = 0;
};

// Writes the picture sequence that serves as the camera and undoes the static camera settings
// after each test, since they would otherwise carry over into the next one.
class CaptureSessionTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        for (int f = 0; f < 2; ++f) {
            // Makes frame000.pgm and frame001.pgm, the names the %03d pattern below expands to.
            // Each is a binary grey map of 64 * 48 = 3072 bytes, filled with 40 in the first and
            // 200 in the second.
            std::ofstream out(dir_ / ("frame00" + std::to_string(f) + ".pgm"), std::ios::binary);
            out << "P5\n64 48\n255\n" << std::string(64 * 48, char(f ? 200 : 40));
        }
        CameraSource::setVideoFile((dir_ / "frame%03d.pgm").string());
    }
    void TearDown() override {
        CameraSource::setVideoFile("");
        AVCaptureDevice::setAuthorizationStatus(AVAuthorizationStatusAuthorized);
        AVCaptureDeviceInput::setFailureReason("");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Runs the main loop until the condition holds and returns false if ten seconds pass first, so
    // callers must assert the result.
    static bool waitFor(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, seconds(10)); }

    // The process id keeps test processes that run at the same time out of each other's folder.
    fs::path dir_ = fs::temp_directory_path() / ("kq-capture-" + std::to_string(::getpid()));
};

TEST_F(CaptureSessionTest, CamerasAndInputsFollowTheFileAndTheAuthorization) {
    auto devices = AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->position(), AVCaptureDevicePositionFront);
    EXPECT_EQ(devices[1]->position(), AVCaptureDevicePositionBack);
    EXPECT_TRUE(AVCaptureDevice::devicesWithMediaType("soun").empty());
    std::string reason;
    EXPECT_TRUE(AVCaptureDeviceInput::deviceInputWithDevice(devices[0], &reason));
    EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(nullptr, &reason));
    AVCaptureDevice::setAuthorizationStatus(AVAuthorizationStatusDenied);
    EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(devices[0], &reason));
    EXPECT_FALSE(reason.empty());
    // Authorization is restored first, so that the refusal below can only come from the failure
    // reason, whose text is handed back unchanged.
    AVCaptureDevice::setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    AVCaptureDeviceInput::setFailureReason("busy");
    EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(devices[0], &reason));
    EXPECT_EQ(reason, "busy");
    CameraSource::setVideoFile("");
    EXPECT_TRUE(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo).empty()) << "no file, no camera";
}

TEST_F(CaptureSessionTest, FilmsAtTheOutputsRateDropsLatePicturesAndStopsForGood) {
    auto front = AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo).at(0);
    auto session = std::make_shared<AVCaptureSession>();
    session->setSessionPreset(AVCaptureSessionPreset352x288);
    session->addInput(AVCaptureDeviceInput::deviceInputWithDevice(front, nullptr));
    auto output = AVCaptureVideoDataOutput::output();
    output->setVideoSettings({{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange},
                              {kCVPixelBufferWidthKey, 64},
                              {kCVPixelBufferHeightKey, 48}});
    // A shortest frame duration of 1/15 s is a rate of 15 pictures a second.
    output->setMinFrameDuration(CMTimeMake(1, 15));
    auto delegate = std::make_shared<HoldingDelegate>();
    auto queue = DispatchQueue::serial("capture-test");
    output->setSampleBufferDelegate(delegate, queue);
    session->addOutput(output);
    int observed = 0;
    std::mutex observedMutex;
    // The returned token is needed to take the observer off again. The count has its own mutex,
    // which both the observer and the final check take.
    const int token = session->addPictureObserver([&](const std::shared_ptr<CVPixelBuffer>&) {
        std::lock_guard lock(observedMutex);
        ++observed;
    });
    session->startRunning();
    EXPECT_EQ(session->captureWidth(), 64) << "the output's size over the preset's";
    EXPECT_EQ(session->captureFrameRate(), 15);

    // The delegate holds its first picture: the ones made meanwhile are dropped, not queued.
    ASSERT_TRUE(waitFor([&] { return delegate->count() == 1 && output->framesDropped() >= 2; }));
    // However many pictures are dropped meanwhile, only the one the delegate is holding counts as
    // queued.
    EXPECT_EQ(output->framesQueued(), 1);
    // Readable without the lock: width was written in the same locked section as the count just
    // seen, and no further picture can reach the delegate before release().
    EXPECT_EQ(delegate->width, 64);
    delegate->release();
    ASSERT_TRUE(waitFor([&] { return delegate->count() >= 3; }));

    session->stopRunning();
    // The queue is serial, so this empty block runs only after the deliveries queued before it.
    // Without it the two counts below could be read while a picture is still on its way.
    queue->sync([] {});
    const long queued = output->framesQueued();
    const int seen = delegate->count();
    EXPECT_EQ(seen, queued) << "every queued picture reached the delegate";
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->captureFrameRate(), 0);
    // The observer refers to locals declared after the session, so it comes off before they go; it
    // also does not count the second run.
    session->removePictureObserver(token);
    {
        std::lock_guard lock(observedMutex);
        EXPECT_EQ(observed, queued + output->framesDropped()) << "the observers saw every picture made";
    }

    // A faster output runs the camera at its own fastest.
    output->setMinFrameDuration(CMTimeMake(1, 120));
    // The same session starts again after a stop. The output asks for 120 pictures a second and
    // the session reports 30.
    session->startRunning();
    EXPECT_EQ(session->captureFrameRate(), 30);
    session->stopRunning();
    queue->sync([] {});
}

}  // namespace

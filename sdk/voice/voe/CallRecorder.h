#pragma once
// The call recorder: what the user receives during a call, written to a QuickTime movie in a
// directory the caller names. The peer's H.264 access units go in as received (no re-encoding);
// the peer's decoded voice (16 kHz mono) is encoded to MP3 by a thread of the recorder's own in
// 576-sample frames from a 3.6 s ring.
//
// Timing: both streams count from one origin, the moment the recorder opened, on the one clock
// (platform/Clock.h). A video unit is stamped with its arrival. Audio is a continuous track from
// the origin: a block with an RTP timestamp goes where its timestamp puts it, the timestamps
// tied to arrival by the least delay seen (a packet held back behind a loss does not move the
// voice later). A block due before the end of the previous one gives up only its quiet samples
// there, so a lag is taken back in quiet stretches and gaps. What no block covers (lost or
// concealed packets, a stopped sender, the time before the first packet and up to the close) is
// silence. A block more than a second off that line (the sender's timestamps jumped) starts the
// line again.
//
// The process has one recording at a time, started and stopped by the audio engine client's
// record entries; the two feeds (the video player's access units, the Opus decoders' samples)
// reach it only through recordVideo / opus_decode_to_recorder, which take the recorder lock.
//
// Threads: the feeds from the video player's and the audio decoders' threads; start and stop
// from any thread. Lock order: recorder lock -> the recorder's own mutex.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace voe {

class CallRecorder {
public:
    static constexpr std::size_t kNameCapacity = 256;  // the file name, its NUL included
    static constexpr std::size_t kPacketCapacity = 65536;
    static constexpr std::size_t kSpsCapacity = 100;
    static constexpr std::size_t kPpsCapacity = 103;
    static constexpr std::size_t kParameterSetsCapacity = 200;
    static constexpr int kFrameSamples = 576;
    static constexpr int kRingSamples = 57600;  // 100 frames, 3.6 s at 16 kHz
    static constexpr int kSampleRate = 16000;

    CallRecorder();
    ~CallRecorder();  // closes a recording still open
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    // Makes a new movie file in directory, named by the local time `now` (a name already taken
    // gets "-2", "-3", ... before ".mov": an earlier recording is never overwritten). 0, or -1
    // with nothing left open: no directory, a name over 255 bytes, no mov muxer or MP3
    // encoder, or a file that cannot be created.
    int open(const char* directory, std::time_t now);
    // 16-bit samples of 16 kHz mono audio just received, whose first sample has the RTP
    // timestamp `timestamp` (16 kHz clock).
    void audioIn(std::uint32_t timestamp, const std::int16_t* samples, int count);
    // Samples without a timestamp: they follow the previous ones, or start where their arrival
    // puts them when that is later.
    void audioIn(const std::int16_t* samples, int count);
    // One Annex B access unit starting with a 4-byte start code.
    void videoIn(const std::uint8_t* unit, std::size_t length);
    // Finishes the file, encoding every whole frame still waiting. Its path, or none when
    // nothing was recorded (the empty file is removed then) or the recorder was never opened.
    std::optional<std::string> close();

    const std::string& fileName() const { return fileName_; }
    // Audio frames encoded and samples taken in so far.
    long long audioFramesEncoded() const;
    long long audioSamplesIn() const;

private:
    struct Media;
    void writeHeader() REQUIRES(mutex_);
    bool addAudioStream() REQUIRES(mutex_);
    void freeOutput() REQUIRES(mutex_);
    void audioProc();
    void encodeFrame(const std::int16_t* samples) REQUIRES(mutex_);
    void encodeWaiting() REQUIRES(mutex_);
    void writePacket(void* packet) REQUIRES(mutex_);
    // Samples since the origin, now.
    std::int64_t elapsedSamples() const;
    void startAudio() REQUIRES(mutex_);
    void placeAudio(std::int64_t position, const std::int16_t* samples, int count) REQUIRES(mutex_);
    // Writes samples (zeros when null) at the end of the track.
    void writeRing(const std::int16_t* samples, int count) REQUIRES(mutex_);
    void fillSilenceTo(std::int64_t position) REQUIRES(mutex_);

    std::string fileName_;
    int fd_ = -1;
    bool closed_ = false;

    // The ring, its positions, the encoder, the output and its streams. The muxer is written
    // by both feeds and the audio thread, always under this mutex.
    mutable platform::Mutex mutex_;
    platform::CondVar wake_;
    std::unique_ptr<Media> media_ GUARDED_BY(mutex_);
    bool stop_ GUARDED_BY(mutex_) = false;
    bool audioStarted_ GUARDED_BY(mutex_) = false;
    int readPosition_ GUARDED_BY(mutex_) = 0;
    int writePosition_ GUARDED_BY(mutex_) = 0;
    int waiting_ GUARDED_BY(mutex_) = 0;  // samples in the ring not yet encoded
    long long framesEncoded_ GUARDED_BY(mutex_) = 0;
    long long samplesIn_ GUARDED_BY(mutex_) = 0;
    // The track's timing, in samples since the origin: where the next sample written goes, and
    // the line from RTP timestamps (unwrapped) to that time.
    platform::TimePoint origin_{};
    std::int64_t audioEnd_ GUARDED_BY(mutex_) = 0;
    bool timed_ GUARDED_BY(mutex_) = false;
    std::uint32_t lastTimestamp_ GUARDED_BY(mutex_) = 0;
    std::int64_t unwrapped_ GUARDED_BY(mutex_) = 0;
    std::int64_t offset_ GUARDED_BY(mutex_) = 0;  // position minus unwrapped timestamp
    std::int64_t windowMin_ GUARDED_BY(mutex_) = 0;
    std::int64_t windowEnd_ GUARDED_BY(mutex_) = 0;
    std::thread audioThread_;
};

// The process-wide recording (the audio engine client's record entries).
// 0 when a recording started; -1 while one runs, for a missing or empty directory, or when the
// recorder could not open its file.
int startRecording(const char* directory);
// The path of the finished file; none without a running recording or when nothing was recorded.
std::optional<std::string> stopRecording();
bool recording();
// Samples the running recording has taken in (0 without one).
long long recordedSamples();

// The feeds; each does nothing unless a recording runs.
void recordVideo(const std::uint8_t* unit, std::size_t length);
// The Opus decoder's hook: `count` decoded samples (samples x channels) of the packet with RTP
// timestamp `timestamp`.
void opus_decode_to_recorder(std::uint32_t timestamp, const std::int16_t* samples, int count);
// Samples without a timestamp (CallRecorder::audioIn).
void opus_decode_to_recorder(const std::int16_t* samples, int count);

// A video player exists: the recorder then waits for the peer's SPS and PPS before it writes
// the header; without one a recording is voice-only and starts at the first samples.
void videoPlayerCreated();
void videoPlayerDestroyed();
bool videoPresent();

// The file name of a recording started at local time `t` in directory (no uniqueness suffix);
// empty when it does not fit the name buffer.
std::string recordingFileName(const char* directory, const std::tm& t);

}  // namespace voe

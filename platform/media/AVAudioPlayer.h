#pragma once
// The audio player stand-in: plays 16-bit linear PCM WAV files on the one clock. The speaker
// is a WAV sink a test names: what was played (up to a stop, or the whole file) is appended
// to it. The end of playback, or a decoding error where a damaged file's samples run out, is
// told to the delegate on the main queue. Main thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/media/WaveFile.h"

namespace platform {

class AVAudioPlayer;

class AVAudioPlayerDelegate {
public:
    virtual ~AVAudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(const std::shared_ptr<AVAudioPlayer>&, bool /*successfully*/) {}
    virtual void audioPlayerDecodeErrorDidOccur(const std::shared_ptr<AVAudioPlayer>&, const Error&) {}
};

class AVAudioPlayer : public std::enable_shared_from_this<AVAudioPlayer> {
public:
    // nullptr (with the error) when the file is not a 16-bit linear PCM WAV file.
    static std::shared_ptr<AVAudioPlayer> initWithContentsOfURL(const std::string& path,
                                                                std::shared_ptr<Error>* error = nullptr);

    const std::string& url() const { return path_; }
    void setDelegate(std::weak_ptr<AVAudioPlayerDelegate> delegate) { delegate_ = std::move(delegate); }
    bool prepareToPlay() { return true; }
    bool play();
    void pause();
    // Stops without telling the delegate.
    void stop();
    bool isPlaying() const { return playing_; }
    // Seconds of the file.
    double duration() const;
    // Seconds played, on the clock.
    double currentTime() const;

    // The speaker: the WAV file played samples are appended to ("" = nowhere). Naming it
    // starts it empty.
    static void setOutputSink(const std::string& wavPath);

    AVAudioPlayer(std::string path, WaveAudio audio);

private:
    std::size_t playedSamples() const;
    void finish();
    void sink(std::size_t from, std::size_t to);

    const std::string path_;
    const WaveAudio audio_;
    std::weak_ptr<AVAudioPlayerDelegate> delegate_;
    bool playing_ = false;
    std::size_t position_ = 0;  // samples played before the current run
    TimePoint startedAt_{};
    std::uint64_t generation_ = 0;  // the pending end belongs to this run
};

}  // namespace platform

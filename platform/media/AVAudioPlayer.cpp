/*
 * Simulates playback by the clock instead of a sound device. A player stores the frame where the
 * current run began and the time it began, and works out its position from these when asked.
 * play() schedules finish() on the main queue for the moment the samples run out; pause() and
 * finish() hand the stretch just played to sink(), which adds it to one speaker recording shared
 * by all players.
 */
#include "platform/media/AVAudioPlayer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

namespace {

struct Speaker {
    std::string path;
    WaveAudio played;
};
Speaker& speaker() {
    static Speaker s;
    return s;
}

}  // namespace

void AVAudioPlayer::setOutputSink(const std::string& wavPath) {
    // The 8000 Hz is only a starting value, as sink() sets the rate of the player it is writing
    // for.
    speaker() = Speaker{wavPath, WaveAudio{8000, 1, {}, false}};
    if (!wavPath.empty()) WaveFile::write(wavPath, speaker().played);
}

std::shared_ptr<AVAudioPlayer> AVAudioPlayer::initWithContentsOfURL(const std::string& path,
                                                                    std::shared_ptr<Error>* error) {
    auto audio = WaveFile::read(path);
    if (!audio) {
        if (error) *error = std::make_shared<Error>(Error{"NSOSStatusErrorDomain", 1954115647, "cannot play " + path});
        return nullptr;
    }
    return std::make_shared<AVAudioPlayer>(path, std::move(*audio));
}

AVAudioPlayer::AVAudioPlayer(std::string path, WaveAudio audio) : path_(std::move(path)), audio_(std::move(audio)) {}

double AVAudioPlayer::duration() const {
    // Samples are interleaved, so dividing by the channels gives frames: 16000 stereo samples at
    // 8000 Hz are 8000 frames, or 1 second.
    return static_cast<double>(audio_.samples.size() / static_cast<std::size_t>(audio_.channels)) / audio_.sampleRate;
}

std::size_t AVAudioPlayer::playedSamples() const {
    const std::size_t frames = audio_.samples.size() / static_cast<std::size_t>(audio_.channels);
    if (!playing_) return position_;
    const double seconds = std::chrono::duration<double>(Clock::current()->now() - startedAt_).count();
    // From position 4000 at 8000 Hz, 0.25 s adds 2000 frames and gives 6000. The 1e-6 keeps a
    // product such as 1999.9999999 from being floored to 1999, and a clock that went backwards
    // counts as no progress.
    const auto more = static_cast<std::size_t>(std::max(0.0, std::floor(seconds * audio_.sampleRate + 1e-6)));
    return std::min(frames, position_ + more);
}

double AVAudioPlayer::currentTime() const { return static_cast<double>(playedSamples()) / audio_.sampleRate; }

bool AVAudioPlayer::play() {
    if (playing_) return true;
    const std::size_t frames = audio_.samples.size() / static_cast<std::size_t>(audio_.channels);
    playing_ = true;
    startedAt_ = Clock::current()->now();
    const auto left = seconds(static_cast<double>(frames - position_) / audio_.sampleRate);
    // The number marks this run. After play, pause and play again, the first timer still fires but
    // finds a newer generation and does nothing. The weak pointer keeps a waiting timer from
    // prolonging the player's life.
    const auto run = ++generation_;
    DispatchQueue::main()->after(left, [weak = weak_from_this(), run] {
        auto self = weak.lock();
        if (self && self->playing_ && self->generation_ == run) self->finish();
    });
    return true;
}

void AVAudioPlayer::pause() {
    if (!playing_) return;
    // Must be read before playing_ and position_ change, since playedSamples() depends on both.
    const std::size_t at = playedSamples();
    sink(position_, at);
    position_ = at;
    playing_ = false;
    ++generation_;
}

void AVAudioPlayer::stop() {
    // pause() returns early when nothing plays, so the rewind below also applies to a player that
    // is already paused.
    pause();
    position_ = 0;
}

void AVAudioPlayer::finish() {
    const std::size_t frames = audio_.samples.size() / static_cast<std::size_t>(audio_.channels);
    sink(position_, frames);
    // The state is reset before the delegate is called, so a delegate that calls play() from its
    // callback starts a fresh run from the beginning.
    position_ = 0;
    playing_ = false;
    ++generation_;
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) {
        if (audio_.truncated)
            delegate->audioPlayerDecodeErrorDidOccur(self, Error{"NSOSStatusErrorDomain", 1685348671, "damaged file"});
        else
            delegate->audioPlayerDidFinishPlaying(self, true);
    }
}

void AVAudioPlayer::sink(std::size_t from, std::size_t to) {
    auto& s = speaker();
    if (s.path.empty() || to <= from) return;
    const auto channels = static_cast<std::size_t>(audio_.channels);
    s.played.sampleRate = audio_.sampleRate;
    // Only the first channel of each frame is kept, because the speaker file is mono.
    for (std::size_t i = from; i < to; ++i) s.played.samples.push_back(audio_.samples[i * channels]);
    WaveFile::write(s.path, s.played);
}

}  // namespace platform

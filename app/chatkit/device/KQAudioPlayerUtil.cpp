/*
 * Plays one voice file at a time through a system player held by a process-wide instance. A start
 * stores the completion, then makes the player; the end of playback, a decoding error or a failed
 * start takes that completion out and calls it, while a stop throws it away. A set player_ is what
 * marks a playback as present, so the paths that end one reset it.
 */
#include "chatkit/device/KQAudioPlayerUtil.h"

#include <filesystem>

#include "chatkit/device/KQDeviceError.h"
#include "platform/NeverDestroyed.h"

std::shared_ptr<KQAudioPlayerUtil> KQAudioPlayerUtil::sharedInstance() {
    static platform::NeverDestroyed<std::shared_ptr<KQAudioPlayerUtil>> instance(std::make_shared<KQAudioPlayerUtil>());
    return *instance;
}

bool KQAudioPlayerUtil::isPlaying() { return sharedInstance()->player_ != nullptr; }

std::optional<std::string> KQAudioPlayerUtil::playingFilePath() {
    // A player that exists but is not running gives nullopt here, while isPlaying() above still
    // answers true.
    const auto& player = sharedInstance()->player_;
    if (player && player->isPlaying()) return player->url();
    return std::nullopt;
}

void KQAudioPlayerUtil::asyncPlayingWithPath(const std::string& path, Completion completion) {
    auto self = sharedInstance();
    // The stop also clears the old completion, so the caller being replaced hears nothing.
    if (self->player_) stopCurrentPlaying();
    self->playFinish_ = std::move(completion);
    auto fail = [&](const char* key) {
        // The member is emptied before the call, so a completion that starts another playback does
        // not lose the one it has just stored.
        auto finish = std::move(self->playFinish_);
        self->playFinish_ = nullptr;
        if (finish) finish(kqDeviceError(-1, key));
    };
    // With an error code, exists() returns false on a failed lookup instead of throwing, so that
    // case also ends as "error.notFound".
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return fail("error.notFound");
    auto player = platform::AVAudioPlayer::initWithContentsOfURL(path);
    if (!player) return fail("error.initPlayerFail");
    self->player_ = player;
    player->setDelegate(self);
    player->prepareToPlay();
    player->play();
}

void KQAudioPlayerUtil::stopCurrentPlaying() {
    auto self = sharedInstance();
    if (self->player_) {
        // The delegate goes first, so the stopped player has nobody to report to.
        self->player_->setDelegate({});
        self->player_->stop();
    }
    self->player_.reset();
    self->playFinish_ = nullptr;
}

void KQAudioPlayerUtil::audioPlayerDidFinishPlaying(const std::shared_ptr<platform::AVAudioPlayer>& player, bool) {
    // A late report from a player already stopped or replaced must not end the current playback.
    if (player != player_) return;
    auto finish = std::move(playFinish_);
    player_.reset();
    playFinish_ = nullptr;
    if (finish) finish(nullptr);
}

void KQAudioPlayerUtil::audioPlayerDecodeErrorDidOccur(const std::shared_ptr<platform::AVAudioPlayer>& player,
                                                       const platform::Error&) {
    if (player != player_) return;
    auto finish = std::move(playFinish_);
    player_.reset();
    playFinish_ = nullptr;
    if (finish) finish(kqDeviceError(-1, "error.palyFail"));
}

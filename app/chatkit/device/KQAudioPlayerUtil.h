#pragma once
// Owner of the one system player of voice messages (WAV files). Main thread; the player's end
// and errors are reported on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/media/AVAudioPlayer.h"

class KQAudioPlayerUtil : public platform::AVAudioPlayerDelegate,
                          public std::enable_shared_from_this<KQAudioPlayerUtil> {
public:
    using Completion = std::function<void(std::shared_ptr<platform::Error>)>;

    static std::shared_ptr<KQAudioPlayerUtil> sharedInstance();

    // YES while a player exists.
    static bool isPlaying();
    // The file being played, nullopt when nothing plays.
    static std::optional<std::string> playingFilePath();
    // Plays the WAV file. The completion gets nil at the end of playback, -1 "error.palyFail"
    // on a decoding error, or at once -1 "error.notFound" (no such file) or -1
    // "error.initPlayerFail" (no player for it). Called at most once.
    static void asyncPlayingWithPath(const std::string& path, Completion completion);
    // Stops and drops the player; its completion is never called.
    static void stopCurrentPlaying();

    void audioPlayerDidFinishPlaying(const std::shared_ptr<platform::AVAudioPlayer>& player, bool successfully) override;
    void audioPlayerDecodeErrorDidOccur(const std::shared_ptr<platform::AVAudioPlayer>& player,
                                        const platform::Error& error) override;

private:
    std::shared_ptr<platform::AVAudioPlayer> player_;
    Completion playFinish_;
};

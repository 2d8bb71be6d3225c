// The voice device manager over the audio stand-ins: the recorder's errors and state machine
// on the manual clock, the AMR file a recording becomes, playback through the kept WAV copy,
// the session, the microphone permission, the meter, sounds and the proximity sensor.
#include <gtest/gtest.h>

#include <filesystem>

#include "VoiceFixtures.h"
#include "chatkit/device/AmrFileCodec.h"
#include "chatkit/device/KQAudioPlayerUtil.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/media/AVAudioPlayer.h"
#include "platform/media/AVAudioRecorder.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AudioServices.h"
#include "platform/ui/UIDevice.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using namespace voicetest;
using platform::AVAudioSession;
using platform::AVAudioSessionRecordPermission;
using platform::RunLoop;

// What the stop completion reported. It is held through a shared_ptr that the completion also
// owns, because the completion may run long after the call that asked for the stop.
struct StopResult {
    int calls = 0;
    bool onMain = false;
    std::optional<std::string> path;
    // A failed stop reports 0, so the -1 tells "reported nothing yet" apart from "reported
    // failure".
    std::int64_t duration = -1;
    std::shared_ptr<platform::Error> error;
};

// The playback counterpart. A playback that is replaced or stopped leaves calls at 0, and the
// tests read that as "dropped without its completion".
struct PlayResult {
    int calls = 0;
    bool onMain = false;
    std::shared_ptr<platform::Error> error;
};

// Tests set a WAV as the microphone, start the manager, move the manual clock and then turn the
// main run loop until the completion has run. The audio session, the sound event log, the
// recorder's source, the player's sink and the device are shared by the whole process, so the
// constructor and destructor both put state back.
class DeviceManager : public kqtest::TempHomeTest {
protected:
    DeviceManager() {
        AVAudioSession::sharedInstance().reset();
        platform::clearSystemSoundEvents();
        // Set before the manager is made: the sensor test shows that a manager created after the
        // flag is switched off reports no support.
        ui::UIDevice::currentDevice()->setHasProximitySensor(true);
        manager = KQCDDeviceManager::create();
        platform::AVAudioPlayer::setOutputSink(at("speaker.wav"));
    }
    // Recording and playback end first, while their source and sink are still set. The last turn
    // of the run loop lets blocks already queued run while the manager and the clock still exist,
    // since members are destroyed only after this body.
    ~DeviceManager() override {
        manager->cancelCurrentRecording();
        manager->stopPlayingWithChangeCategory(false);
        platform::AVAudioRecorder::setInputSource("");
        platform::AVAudioPlayer::setOutputSink("");
        ui::UIDevice::currentDevice()->setHasProximitySensor(true);
        RunLoop::main().runOnce();
    }

    std::string at(const std::string& name) const { return homePath() + "/" + name; }
    // The folder where the manager keeps its recordings and the WAV copies made for playback.
    // Tests look here for files they named only by their bare name.
    std::string buffer(const std::string& name) const { return homePath() + "/Library/appdata/chatbuffer/" + name; }
    // The limit makes a completion that never comes a failed check in the caller instead of a
    // hang, so the result has to be looked at.
    static bool runUntil(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, platform::seconds(30)); }
    // Only moves the time. A test that expects something to have become due turns the run loop
    // afterwards.
    void advance(double s) { clock->advanceSeconds(s); }

    // The microphone hears `seconds` of speech; its samples.
    std::vector<std::int16_t> speak(double seconds) {
        makeSpeech(at("mic.wav"), seconds, homePath());
        platform::AVAudioRecorder::setInputSource(at("mic.wav"));
        // Speech comes at 8000 samples a second, so 3.0 s gives 24000 samples. Sample counts
        // throughout the tests follow from that rate.
        return readWavSamples(at("mic.wav"));
    }

    // The completion writes to locals by reference, which holds only because it runs before the
    // call returns. The check on calls pins that rule; a late completion would write to a dead
    // stack frame.
    std::shared_ptr<platform::Error> start(const std::string& name) {
        std::shared_ptr<platform::Error> got;
        int calls = 0;
        manager->asyncStartRecordingWithFileName(name, [&](std::shared_ptr<platform::Error> e) {
            got = std::move(e);
            ++calls;
        });
        EXPECT_EQ(calls, 1) << "the start completion runs once, before the call returns";
        return got;
    }

    // Unlike start, the completion may come later, so it captures the result by value. Callers
    // read it at once for a refusal, or run the loop until calls is above 0 when a conversion has
    // to finish first.
    std::shared_ptr<StopResult> stop() {
        auto r = std::make_shared<StopResult>();
        manager->asyncStopRecordingWithCompletion(
            [r](std::optional<std::string> path, std::int64_t duration, std::shared_ptr<platform::Error> e) {
                ++r->calls;
                r->onMain = RunLoop::isMainThread();
                r->path = std::move(path);
                r->duration = duration;
                r->error = std::move(e);
            });
        return r;
    }

    // Returns while the sound is still playing. The caller advances the clock past its length and
    // turns the loop before reading the result.
    std::shared_ptr<PlayResult> play(const std::string& amrPath) {
        auto r = std::make_shared<PlayResult>();
        manager->asyncPlayingWithPath(amrPath, [r](std::shared_ptr<platform::Error> e) {
            ++r->calls;
            r->onMain = RunLoop::isMainThread();
            r->error = std::move(e);
        });
        return r;
    }

    // Records `seconds` and stops; the AMR path.
    std::string record(const std::string& name, double seconds) {
        EXPECT_EQ(start(name), nullptr);
        advance(seconds);
        auto r = stop();
        EXPECT_TRUE(runUntil([&] { return r->calls > 0; }));
        EXPECT_EQ(r->error, nullptr);
        return r->path.value_or("");
    }

    // The error's domain carries the localized text, not an identifier. A bundle hands back the
    // key itself when the table lacks it, so the last check catches a missing entry that the
    // comparison before it would let pass.
    static void expectError(const std::shared_ptr<platform::Error>& e, std::int64_t code, const char* key) {
        // A null error ends only this helper, before the pointer is read. The calling test carries
        // on.
        ASSERT_TRUE(e) << key;
        EXPECT_EQ(e->code, code) << key;
        EXPECT_EQ(e->domain, platform::Bundle::mainBundle()->localizedStringForKey(key, "", ""));
        EXPECT_NE(e->domain, key) << "the text of " << key << " ships in the string table";
    }

    // The state that recording, playback and their failures must all return to: ambient, inactive,
    // and deactivated with the option that tells other apps they may resume their own audio.
    void expectRestingSession() const {
        EXPECT_EQ(AVAudioSession::sharedInstance().category(), platform::AVAudioSessionCategoryAmbient);
        EXPECT_FALSE(AVAudioSession::sharedInstance().isActive());
        EXPECT_EQ(AVAudioSession::sharedInstance().lastActiveOptions(),
                  platform::AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation);
    }

    // Declared before the manager so that it is destroyed after it, and manual time is in place
    // before the constructor body creates the manager.
    platform::ScopedManualClock clock;
    std::shared_ptr<KQCDDeviceManager> manager;
};

TEST_F(DeviceManager, RecorderRefusalsAndCancel) {
    speak(1.0);
    // Nothing is recording, so the refusal comes inside the call and the result can be read
    // without turning the run loop.
    auto none = stop();
    EXPECT_EQ(none->calls, 1);
    EXPECT_FALSE(none->path);
    EXPECT_EQ(none->duration, 0);
    expectError(none->error, -103, "error.recordNotBegin");

    // A name must be a single plain file name. An empty one, a dot name or one with a slash could
    // lead out of the buffer folder and is refused before a recording starts.
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) expectError(start(bad), -1, "error.notFound");
    EXPECT_FALSE(manager->isRecording());

    EXPECT_EQ(start("first"), nullptr);
    EXPECT_TRUE(manager->isRecording());
    EXPECT_EQ(AVAudioSession::sharedInstance().category(), platform::AVAudioSessionCategoryRecord);
    EXPECT_TRUE(AVAudioSession::sharedInstance().isActive());
    // One recording at a time: the second start is refused and the first goes on undisturbed.
    expectError(start("second"), -102, "error.recordStoping");

    advance(0.5);
    manager->cancelCurrentRecording();
    EXPECT_FALSE(manager->isRecording());
    // 0.5 s at 8000 samples a second is 4000 samples. Cancelling closes the file but neither
    // converts nor deletes it.
    EXPECT_EQ(readWavSamples(buffer("first.wav")).size(), 4000u) << "a cancelled recording's WAV stays";
    EXPECT_FALSE(fs::exists(buffer("second.wav")));

    // A microphone that cannot be read: the recorder cannot be made.
    writeBytes(at("broken.wav"), {'n', 'o', 'p', 'e'});
    // Four bytes with no RIFF header make the recorder's creation fail. The manager must then not
    // count as recording, and the session must not stay in the record category.
    platform::AVAudioRecorder::setInputSource(at("broken.wav"));
    expectError(start("third"), -1, "error.initRecorderFail");
    EXPECT_FALSE(manager->isRecording());
    expectRestingSession();
}

TEST_F(DeviceManager, AStopBeforeTheMinimumIsTooShortAndTheRecordingRunsOnForASecond) {
    speak(3.0);
    ASSERT_EQ(start("short"), nullptr);
    // Just under the minimum: 0.9 s is refused here, while 1.0 s is accepted where other tests
    // record exactly that long.
    advance(0.9);
    auto r = stop();
    EXPECT_EQ(r->calls, 1) << "reported at once";
    EXPECT_FALSE(r->path);
    expectError(r->error, -100, "error.recordTooShort");
    EXPECT_TRUE(manager->isRecording());
    // The caller has its error already, but the recorder is still running, so a new start has to
    // wait for the delayed stop.
    expectError(start("again"), -102, "error.recordStoping");

    // Half a second after the refused stop, 1.4 s into the recording, the delayed stop is not due
    // yet.
    advance(0.5);
    RunLoop::main().runOnce();
    EXPECT_TRUE(manager->isRecording());
    advance(0.5);
    ASSERT_TRUE(runUntil([&] { return !manager->isRecording(); }));
    // The delayed stop ends the recording silently. A second run of the completion would report
    // the same stop twice.
    EXPECT_EQ(r->calls, 1);
    // 0.9 s before the stop and 1.0 s after it make 1.9 s, or 15200 samples.
    EXPECT_EQ(readWavSamples(buffer("short.wav")).size(), 15200u) << "stopped 1.0 s after the stop was asked";
    EXPECT_FALSE(fs::exists(buffer("short.amr")));
    expectRestingSession();
}

TEST_F(DeviceManager, TheDelayedStopOfATooShortRecordingLeavesANewRecordingAlone) {
    speak(3.0);
    ASSERT_EQ(start("short"), nullptr);
    advance(0.3);
    // Leaves a stop pending for 1.0 s later, that is 1.3 s on the clock. Cancelling ends the
    // recording but the time still comes, by which point another recording is running.
    stop();
    manager->cancelCurrentRecording();
    ASSERT_EQ(start("next"), nullptr);
    advance(1.0);  // the first recording's delayed stop is due
    RunLoop::main().runOnce();
    // The late stop must recognise that its own recording is gone. If it simply stopped whatever
    // is current, this recording would end after 1.0 s.
    EXPECT_TRUE(manager->isRecording());
    advance(1.0);
    auto r = stop();
    ASSERT_TRUE(runUntil([&] { return r->calls > 0; }));
    EXPECT_EQ(r->error, nullptr);
    EXPECT_EQ(r->duration, 2);
    // The second recording ran 2.0 s, which is 100 frames of 20 ms. At 32 bytes each, after the
    // 6-byte magic, that is 3206 bytes.
    EXPECT_EQ(readBytes(buffer("next.amr")).size(), 6u + 100 * 32);
}

TEST_F(DeviceManager, ARecordingBecomesAnAmrFileOfWholeSeconds) {
    const auto mic = speak(3.0);
    struct Case {
        const char* name;
        double seconds;
        const char* amr;
        std::int64_t duration;
        std::size_t frames;
    };
    // Frames count 20 ms each, while the duration drops the fraction: 1.9 s is 95 frames but 1
    // second, and 2.7 s is 135 frames but 2 seconds. An extension in the given name is replaced,
    // and a missing one is added.
    for (const Case& c : {Case{"noext", 1.9, "noext.amr", 1, 95}, Case{"two.wav", 2.0, "two.amr", 2, 100},
                          Case{"longer.caf", 2.7, "longer.amr", 2, 135}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(start(c.name), nullptr);
        advance(c.seconds);
        auto r = stop();
        // Asking for the stop does not end the recording. It ends once the run loop has delivered
        // the recorder's report, and the conversion follows.
        EXPECT_TRUE(manager->isRecording()) << "stopping until the system reports the end";
        ASSERT_TRUE(runUntil([&] { return r->calls > 0; }));
        EXPECT_TRUE(r->onMain);
        EXPECT_EQ(r->error, nullptr);
        ASSERT_EQ(r->path, buffer(c.amr));
        EXPECT_EQ(r->duration, c.duration);
        EXPECT_EQ(readBytes(*r->path).size(), 6u + 32 * c.frames);
        EXPECT_FALSE(fs::exists(fs::path(*r->path).replace_extension("wav"))) << "the WAV goes once the AMR exists";
        EXPECT_FALSE(manager->isRecording());
        expectRestingSession();

        ASSERT_TRUE(manager->convertAMR(*r->path, at("check.wav")));
        // A frame holds 160 samples, so 95 frames cover the first 15200 samples of the microphone.
        // Each recording hears the source from its beginning, which is why the comparison starts
        // at mic.begin() every time.
        const std::vector<std::int16_t> said(mic.begin(), mic.begin() + static_cast<long>(160 * c.frames));
        // AMR is lossy, so the test asks for likeness and not for equal samples.
        EXPECT_GT(similarity(said, readWavSamples(at("check.wav"))), 0.8);
    }
    // Both dates come from the last case and keep the fraction that the reported duration drops.
    EXPECT_NEAR(manager->recorderEndDate().timeIntervalSinceDate(manager->recorderStartDate()), 2.7, 1e-6);
}

TEST_F(DeviceManager, AFailedConversionIsAnErrorAndKeepsTheRecording) {
    speak(2.0);
    // A folder already sits where the output file belongs, so opening it for writing fails while
    // the recording itself succeeds.
    fs::create_directories(buffer("blocked.amr"));  // the AMR file cannot be created
    ASSERT_EQ(start("blocked"), nullptr);
    advance(1.5);
    auto r = stop();
    ASSERT_TRUE(runUntil([&] { return r->calls > 0; }));
    EXPECT_TRUE(r->onMain);
    EXPECT_FALSE(r->path);
    EXPECT_EQ(r->duration, 0);
    expectError(r->error, -104, "error.convertFail");
    // The WAV is the only copy of what was said, so it goes only after a successful conversion.
    // 1.5 s leaves 12000 samples.
    EXPECT_EQ(readWavSamples(buffer("blocked.wav")).size(), 12000u);
    expectRestingSession();

    // Too short to make a frame: the converter writes only the magic, which is no voice message.
    writeWav(at("tiny.wav"), std::vector<std::int16_t>(100, 5));
    // 100 samples are fewer than the 160 of one frame. The manager counts that as a failure and
    // also removes the file holding just the magic.
    EXPECT_FALSE(manager->convertWAV(at("tiny.wav"), at("tiny.amr")));
    EXPECT_FALSE(fs::exists(at("tiny.amr")));
    EXPECT_FALSE(manager->convertWAV(at("absent.wav"), at("absent.amr")));
}

TEST_F(DeviceManager, TheMeterFollowsThePeaksOfTheMicrophone) {
    EXPECT_EQ(manager->kqPeekRecorderVoiceMeter(), 0);
    // Half a second of each level, so the source is loud up to 0.5 s, quiet up to 1.0 s and then
    // over.
    std::vector<std::int16_t> loud(4000), quiet(4000);
    for (std::size_t i = 0; i < loud.size(); ++i) {
        loud[i] = i % 2 ? -32768 : 32767;
        // 3277 of 32768 is a tenth of full scale, or -20 dB, and the meter gives it back as the
        // linear value 0.1.
        quiet[i] = static_cast<std::int16_t>(i % 2 ? -3277 : 3277);
    }
    std::vector<std::int16_t> mic = loud;
    mic.insert(mic.end(), quiet.begin(), quiet.end());
    writeWav(at("levels.wav"), mic);
    platform::AVAudioRecorder::setInputSource(at("levels.wav"));
    ASSERT_EQ(start("levels"), nullptr);
    advance(0.2);
    EXPECT_DOUBLE_EQ(manager->kqPeekRecorderVoiceMeter(), 1.0);  // a peak of 0 dB
    // Now 0.9 s in, inside the quiet half. The loud half ended since the last reading, so a peak
    // held from then would still show 1.0; the meter has to follow the latest sound.
    advance(0.7);
    EXPECT_NEAR(manager->kqPeekRecorderVoiceMeter(), 0.1, 0.001);
    advance(0.5);  // past the end of the source: silence
    EXPECT_LT(manager->kqPeekRecorderVoiceMeter(), 1e-6);
    manager->cancelCurrentRecording();
    // With no recorder left the meter falls back to 0, as it was before the first start.
    EXPECT_EQ(manager->kqPeekRecorderVoiceMeter(), 0);
}

TEST_F(DeviceManager, PlaybackGoesThroughAWavCopyMadeOnceAndKept) {
    const auto mic = speak(3.0);
    const std::string amr = record("hello", 1.9);
    ASSERT_FALSE(amr.empty());
    // Recording deleted its WAV after the conversion, so a file of this name can only come from
    // playback.
    const std::string copy = buffer("hello.wav");

    auto first = play(amr);
    EXPECT_TRUE(manager->isPlaying());
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(KQAudioPlayerUtil::playingFilePath(), copy);
    EXPECT_EQ(AVAudioSession::sharedInstance().category(), platform::AVAudioSessionCategoryPlayback);
    EXPECT_TRUE(AVAudioSession::sharedInstance().isActive());
    advance(1.0);
    RunLoop::main().runOnce();
    // 1.0 s of 1.9 s has played, so the completion must not have run yet.
    EXPECT_EQ(first->calls, 0);
    advance(0.9);
    ASSERT_TRUE(runUntil([&] { return first->calls > 0; }));
    EXPECT_TRUE(first->onMain);
    EXPECT_EQ(first->error, nullptr);
    EXPECT_FALSE(manager->isPlaying());
    expectRestingSession();
    const auto heard = readWavSamples(at("speaker.wav"));
    // The sink collects what was played: 95 frames of 160 samples are 15200.
    ASSERT_EQ(heard.size(), 15200u);
    EXPECT_GT(similarity(std::vector<std::int16_t>(mic.begin(), mic.begin() + 15200), heard), 0.8);

    // The second play uses the kept copy: the AMR file is not read again.
    writeBytes(amr, {'g', 'o', 'n', 'e'});
    auto second = play(amr);
    advance(1.9);
    ASSERT_TRUE(runUntil([&] { return second->calls > 0; }));
    EXPECT_EQ(second->error, nullptr);
    // The sink appends, so two full plays add up to 30400 samples.
    EXPECT_EQ(readWavSamples(at("speaker.wav")).size(), 2 * 15200u);
}

TEST_F(DeviceManager, ANewPlaybackOrAStopDropsTheCurrentOneWithoutItsCompletion) {
    speak(3.0);
    const std::string a = record("a", 1.0);
    const std::string b = record("b", 2.0);
    auto first = play(a);
    advance(0.5);
    // Replacing a playback keeps the session active throughout. Letting it rest in between would
    // hand the audio back to other apps for a moment.
    auto second = play(b);
    EXPECT_TRUE(AVAudioSession::sharedInstance().isActive()) << "the playback session stays";
    EXPECT_EQ(AVAudioSession::sharedInstance().category(), platform::AVAudioSessionCategoryPlayback);
    advance(0.75);
    manager->stopPlaying();
    EXPECT_FALSE(manager->isPlaying());
    expectRestingSession();
    // Longer than both sounds together, so a completion still attached to either would have come
    // due by now.
    advance(5);
    RunLoop::main().runOnce();
    EXPECT_EQ(first->calls, 0);
    EXPECT_EQ(second->calls, 0);
    // The first was heard for 0.5 s and the second for 0.75 s: 4000 and 6000 samples, with nothing
    // after the stop.
    EXPECT_EQ(readWavSamples(at("speaker.wav")).size(), 4000u + 6000u);

    auto third = play(a);
    // Passing false stops the sound but leaves category and activation alone, for a caller about
    // to use the session itself.
    manager->stopPlayingWithChangeCategory(false);
    EXPECT_FALSE(manager->isPlaying());
    EXPECT_TRUE(AVAudioSession::sharedInstance().isActive()) << "the session is left as it is";
    EXPECT_EQ(third->calls, 0);
}

TEST_F(DeviceManager, PlaybackFailures) {
    // Nothing is recorded in this test, so the folder has to be made before the cases write into
    // it.
    fs::create_directories(buffer(""));
    std::vector<unsigned char> badType(kAmrMagic, kAmrMagic + kAmrMagicLength);
    // A header byte carries the frame type in bits 3 to 6. This one is of type 9, which the
    // decoder refuses.
    badType.push_back(9 << 3 | 4);
    badType.insert(badType.end(), 6, 1);
    // The data chunk claims 320000 bytes and holds 3200. The header reads well enough to open the
    // player, so the failure shows only during playback.
    auto damaged = riffFile({{"data", std::vector<unsigned char>(3200, 0), 320000}});

    struct Case {
        const char* what;
        std::string amr;
        std::function<void()> prepare;
        std::int64_t code;
        const char* key;
        bool copyLeft;
    };
    // The first three fail while the AMR is converted and must leave no WAV behind, or the next
    // play would take it for a good copy. The last two start with a WAV in place, so their AMR is
    // never needed and does not even exist; the player fails and the copy stays.
    const std::vector<Case> cases = {
        {"no AMR file", buffer("absent.amr"), [] {}, -101, "error.initRecorderFail", false},
        {"not an AMR file", buffer("text.amr"), [&] { writeBytes(buffer("text.amr"), {'h', 'i'}); }, -101,
         "error.initRecorderFail", false},
        {"first frame of no known type", buffer("sid.amr"), [&] { writeBytes(buffer("sid.amr"), badType); }, -101,
         "error.initRecorderFail", false},
        {"a kept copy the player cannot read", buffer("odd.amr"),
         [&] { writeBytes(buffer("odd.wav"), {'x', 'y', 'z'}); }, -1, "error.initPlayerFail", true},
        {"a damaged kept copy", buffer("cut.amr"), [&] { writeBytes(buffer("cut.wav"), damaged); }, -1,
         "error.palyFail", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        auto r = play(c.amr);
        advance(1.0);
        // These failures too come through the completion on the main thread, so a caller handles
        // them in the same place as success.
        ASSERT_TRUE(runUntil([&] { return r->calls > 0; }));
        EXPECT_EQ(r->calls, 1);
        EXPECT_TRUE(r->onMain);
        expectError(r->error, c.code, c.key);
        EXPECT_EQ(fs::exists(fs::path(c.amr).replace_extension("wav")), c.copyLeft);
        EXPECT_FALSE(manager->isPlaying());
        expectRestingSession();
    }
}

TEST_F(DeviceManager, TheAudioSessionFollowsItsUses) {
    auto& session = AVAudioSession::sharedInstance();
    // The number chooses the use: 2 records, 1 plays, and a value such as 7 that is neither gives
    // the ambient category. The flag says whether the session becomes active.
    EXPECT_EQ(manager->setupAudioSessionCategory(2, true), nullptr);
    EXPECT_EQ(session.category(), platform::AVAudioSessionCategoryRecord);
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(manager->setupAudioSessionCategory(1, true), nullptr);
    EXPECT_EQ(session.category(), platform::AVAudioSessionCategoryPlayback);
    EXPECT_EQ(manager->setupAudioSessionCategory(7, false), nullptr);
    expectRestingSession();
    EXPECT_EQ(manager->currCategory(), platform::AVAudioSessionCategoryAmbient);

    session.setActivationFails(true);
    expectError(manager->setupAudioSessionCategory(1, true), -1, "error.initPlayerFail");
    // The stored category is updated only after activation succeeds, so it still names the one set
    // by the last good call.
    EXPECT_EQ(manager->currCategory(), platform::AVAudioSessionCategoryAmbient) << "not stored on failure";
    session.setActivationFails(false);
}

TEST_F(DeviceManager, TheMicrophoneAnswerIsTheMembersAnswer) {
    auto& session = AVAudioSession::sharedInstance();
    struct Case {
        AVAudioSessionRecordPermission state;
        bool promptGrants;
        bool expected;
        int prompts;
    };
    // For the two settled permissions the prompt is set to answer the opposite, so a check that
    // asked the member anyway would give the wrong result as well as a wrong prompt count.
    for (const Case& c : {Case{AVAudioSessionRecordPermission::Granted, false, true, 0},
                          Case{AVAudioSessionRecordPermission::Denied, true, false, 0},
                          Case{AVAudioSessionRecordPermission::Undetermined, true, true, 1},
                          Case{AVAudioSessionRecordPermission::Undetermined, false, false, 1}}) {
        session.reset();
        session.setRecordPermission(c.state);
        session.setPromptAnswer(c.promptGrants);
        EXPECT_EQ(manager->kqCheckMicrophoneAvailability(), c.expected);
        EXPECT_EQ(session.promptCount(), c.prompts);

        // The first form may have prompted and settled the permission, so the state is set up
        // afresh. Otherwise the second form would never meet the undetermined case.
        session.reset();
        session.setRecordPermission(c.state);
        session.setPromptAnswer(c.promptGrants);
        std::optional<bool> answer;
        bool onMain = false;
        manager->kqCheckMicrophoneAvailability([&](bool granted) {
            answer = granted;
            onMain = RunLoop::isMainThread();
        });
        // The answer may arrive after the call returns, so it is awaited on the run loop, and it
        // has to come on the main thread.
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.expected);
        EXPECT_TRUE(onMain);
    }
}

TEST_F(DeviceManager, TheNewMessageSoundAndTheVibrationPlayAndAreDisposedOf) {
    using Event = platform::SystemSoundEvent;
    const auto sound = manager->playNewMessageSound();
    ASSERT_NE(sound, 0u);
    manager->playVibration();
    // Looks for an event wherever it stands, because sound and vibration finish on their own and
    // their later events have no fixed order between them.
    auto has = [](Event::Kind kind, platform::SystemSoundID id) {
        for (const auto& e : platform::systemSoundEvents())
            if (e.kind == kind && e.sound == id) return true;
        return false;
    };
    // 4095 is the system's vibration id, the value of kSystemSoundID_Vibrate. Waiting for both
    // disposals means the whole log is there when it is read below.
    ASSERT_TRUE(runUntil([&] { return has(Event::Disposed, sound) && has(Event::Disposed, 4095); }));
    const auto events = platform::systemSoundEvents();
    ASSERT_GE(events.size(), 2u);
    // Only the first two places are fixed: the sound has to be created before it can play, and
    // both happen before the vibration is asked for.
    EXPECT_EQ(events[0].kind, Event::Created);
    EXPECT_EQ(fs::path(events[0].path).filename(), "in.caf");
    EXPECT_EQ(fs::path(events[0].path).parent_path().filename(), "TessaVo.bundle");
    EXPECT_EQ(events[1].kind, Event::Played);
    EXPECT_TRUE(has(Event::Vibrated, platform::kSystemSoundID_Vibrate));

    // Without the sound file nothing plays.
    platform::clearSystemSoundEvents();
    // Points the bundle at a folder without the sound. The path is shared by the process, so it is
    // put back right after the call.
    platform::Bundle::setMainBundlePath(homePath());
    EXPECT_EQ(manager->playNewMessageSound(), 0u);
    platform::Bundle::setMainBundlePath("");
    EXPECT_TRUE(platform::systemSoundEvents().empty());
}

// Keeps every report in order, so a test can check repeats and sequence and not just the last
// state.
class SensorListener : public KQCDDeviceManagerDelegate {
public:
    void proximitySensorChanged(bool close) override { changes.push_back(close); }
    std::vector<bool> changes;
};

TEST_F(DeviceManager, TheProximitySensorIsFollowedWhileEnabled) {
    auto device = ui::UIDevice::currentDevice();
    auto listener = std::make_shared<SensorListener>();
    manager->setDelegate(listener);
    ASSERT_TRUE(manager->isSupportProximitySensor());
    EXPECT_FALSE(manager->isProximitySensorEnabled()) << "monitoring is off after the set-up";
    EXPECT_TRUE(manager->enableProximitySensor());
    EXPECT_TRUE(manager->isProximitySensorEnabled());
    device->setProximityState(true);
    EXPECT_TRUE(manager->isCloseToUser());
    device->setProximityState(false);
    device->setProximityState(true);
    // One report for each change, in order; a report sent twice or merged with another would
    // change the list.
    EXPECT_EQ(listener->changes, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(manager->disableProximitySensor());
    // The device still says "close" at this point. Once following is off, the manager must not go
    // on reporting that old state.
    EXPECT_FALSE(manager->isCloseToUser());
    EXPECT_FALSE(manager->isProximitySensorEnabled());

    // A device without the sensor.
    device->setHasProximitySensor(false);
    // A second manager is made after the flag changes, and it has its own listener so that reports
    // to the first cannot be mistaken for its own.
    auto without = KQCDDeviceManager::create();
    auto quiet = std::make_shared<SensorListener>();
    without->setDelegate(quiet);
    EXPECT_FALSE(without->isSupportProximitySensor());
    EXPECT_FALSE(without->enableProximitySensor());
    EXPECT_FALSE(without->disableProximitySensor());
    EXPECT_FALSE(without->isProximitySensorEnabled());
    // Even a state change on the device must not reach the delegate when the sensor is not
    // supported.
    device->setProximityState(true);
    EXPECT_TRUE(quiet->changes.empty());
}

}  // namespace

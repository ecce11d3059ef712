// The speaker test-sound player on the scripted driver: single channels, a channel replacing
// another (with the pause after the stop), sequences, channels without a file and a failing
// start, as the listener and the library's calls see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/core/tests/DriverFixture.h"
#include "controlprogram/skin/SkinListeners.h"

namespace test_sound_player_test {

// Both callbacks write into one list, so a test can check the order between channels, for instance
// that "0 stopped" comes before "1 started".
class RecordingListener : public ISoundPlayListener {
public:
    void OnTestSoundStarted(int channel) override {
        events.push_back(std::to_string(channel) + " started");
    }
    void OnTestSoundStopped(int channel) override {
        events.push_back(std::to_string(channel) + " stopped");
    }
    std::vector<std::string> events;
};

class TestSoundPlayerTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        vf::AddEndpoint(0, 1, 1, 1);
        Usable(1);
        Default(1);
        // The files' presence is what counts, as a channel whose file is missing gets an empty
        // path; four bytes of content are enough for the scripted driver.
        for (const char* file :
             {"L-Front.wav", "R-Front.wav", "L-BackSurround.wav", "R-BackSurround.wav",
              "Center.wav", "Subwoofer.wav", "L-Surround.wav", "R-Surround.wav"})
            Write(std::string("Program Files/Vistaro/sound/") + file, "RIFF");
    }
    // Runs `body` with a player on a ready link and a recording listener.
    void WithPlayer(const std::function<void(CTestSoundPlayer&, RecordingListener&)>& body) {
        WithLink([&](CDriverInstance& link) {
            link.RefreshDeviceList();
            // Clears the calls made by the refresh, so that a test sees only what the player
            // itself causes.
            vf::ClearCalls();
            RecordingListener listener;
            CTestSoundPlayer player(&link);
            player.SetListener(&listener);
            body(player, listener);
            // Detached before the player is destroyed, so the stop made by its destructor isn't
            // reported; the destruction test leaves its listener attached to see exactly that.
            player.SetListener(nullptr);
        });
    }
    static std::vector<std::string> LibraryCalls() {
        std::vector<std::string> out;
        // Keeps the calls with TestSound in their name, in order, so other driver traffic can't
        // upset the exact comparisons.
        for (const auto& name : vf::CallOrder())
            if (name.find("TestSound") != std::string::npos)
                out.push_back(name);
        return out;
    }
    using Events = std::vector<std::string>;
};

TEST_F(TestSoundPlayerTest, PathsFollowTheChannelTableAndTheFilesThere) {
    // Removed before any path is asked for: channel 4 is in the table, yet gives an empty path
    // just like -1 and 8, which lie outside its range of 0 to 7.
    std::filesystem::remove(Host("Program Files/Vistaro/sound/Center.wav"));
    WithLink([&](CDriverInstance&) {
        EXPECT_EQ(CTestSoundPlayer::TestSoundPath(0),
                  u"C:\\Program Files\\Vistaro\\sound\\L-Front.wav");
        EXPECT_EQ(CTestSoundPlayer::TestSoundPath(7),
                  u"C:\\Program Files\\Vistaro\\sound\\R-Surround.wav");
        EXPECT_EQ(CTestSoundPlayer::TestSoundPath(5),
                  u"C:\\Program Files\\Vistaro\\sound\\Subwoofer.wav");
        EXPECT_EQ(CTestSoundPlayer::TestSoundPath(4), u"");  // the file is missing
        EXPECT_EQ(CTestSoundPlayer::TestSoundPath(-1), u"");
        EXPECT_EQ(CTestSoundPlayer::TestSoundPath(8), u"");
    });
}

TEST_F(TestSoundPlayerTest, OneChannelPlaysOnceAndTheEndReportStopsIt) {
    WithPlayer([&](CTestSoundPlayer& player, RecordingListener& listener) {
        EXPECT_EQ(player.Play(2), 1);
        // Asking again for the current channel returns 0 and reaches neither the driver nor the
        // listener.
        EXPECT_EQ(player.Play(2), 0);  // restarts nothing
        EXPECT_EQ(listener.events, (Events{"2 started"}));
        // Even the first start is preceded by a close, so the driver never gets a play call on a
        // sound left open.
        EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"CloseTestSound", "PlayTestSound"}));
        EXPECT_TRUE(player.IsPlaying());
        player.OnPlaybackFinished();
        EXPECT_FALSE(player.IsPlaying());
        EXPECT_EQ(player.GetCurrentChannel(), -1);
        EXPECT_EQ(listener.events, (Events{"2 started", "2 stopped"}));
        // With no current channel a further report is ignored, so the listener doesn't hear a
        // second stop.
        player.OnPlaybackFinished();  // nothing plays
        EXPECT_EQ(listener.events.size(), 2u);
    });
}

TEST_F(TestSoundPlayerTest, AChannelReplacingAnotherStopsItPausesAndStarts) {
    WithPlayer([&](CTestSoundPlayer& player, RecordingListener& listener) {
        player.Play(0);
        // Drops the calls of the first start, so the list below begins with the stop.
        vf::ClearCalls();
        const ULONGLONG before = GetTickCount64();
        EXPECT_EQ(player.Play(1), 1);
        // The pause is spent inside Play, so the caller is blocked for at least kStopPauseMs
        // whenever one channel replaces another.
        EXPECT_GE(GetTickCount64() - before, CTestSoundPlayer::kStopPauseMs);
        EXPECT_EQ(listener.events, (Events{"0 started", "0 stopped", "1 started"}));
        EXPECT_EQ(LibraryCalls(),
                  (std::vector<std::string>{"StopTestSound", "CloseTestSound", "PlayTestSound"}));
        // The first end report belongs to the replaced sound: it reports the current channel
        // and leaves the player playing; the second one ends it.
        player.OnPlaybackFinished();
        EXPECT_TRUE(player.IsPlaying());
        player.OnPlaybackFinished();
        EXPECT_FALSE(player.IsPlaying());
        // "1 stopped" comes twice, once for each end report, so a listener has to cope with a
        // repeated stop for the same channel.
        EXPECT_EQ(listener.events,
                  (Events{"0 started", "0 stopped", "1 started", "1 stopped", "1 stopped"}));
    });
}

TEST_F(TestSoundPlayerTest, ASequenceMovesOnWithEachEndReport) {
    WithPlayer([&](CTestSoundPlayer& player, RecordingListener& listener) {
        EXPECT_EQ(
            player.PlaySequence(std::make_unique<std::vector<int>>(std::vector<int>{0, 1, 4})), 1);
        EXPECT_TRUE(player.IsSequence());
        // A second sequence while one runs changes nothing.
        EXPECT_EQ(player.PlaySequence(std::make_unique<std::vector<int>>(std::vector<int>{7})), 0);
        EXPECT_EQ(player.GetCurrentChannel(), 0);
        // Three reports for three channels: the first two each stop one channel and start the
        // next, and the third finds the list used up and ends the sequence.
        for (int i = 0; i < 3; ++i)
            player.OnPlaybackFinished();
        EXPECT_EQ(listener.events, (Events{"0 started", "0 stopped", "1 started", "1 stopped",
                                           "4 started", "4 stopped"}));
        EXPECT_FALSE(player.IsPlaying());
        EXPECT_FALSE(player.IsSequence());
        EXPECT_EQ(player.GetCurrentChannel(), -1);
        EXPECT_EQ(vf::CallsTo("PlayTestSound").size(), 3u);

        // Asked once the sequence is over, so the 0 comes from the empty or null list and not from
        // a running sequence.
        EXPECT_EQ(player.PlaySequence(std::make_unique<std::vector<int>>()), 0);
        EXPECT_EQ(player.PlaySequence(nullptr), 0);
        EXPECT_FALSE(player.IsPlaying());
    });
}

TEST_F(TestSoundPlayerTest, ASequenceStopsASingleChannelFirst) {
    WithPlayer([&](CTestSoundPlayer& player, RecordingListener& listener) {
        player.Play(5);
        // Only a running sequence blocks a new one. A single channel is stopped, and its stop is
        // reported before the first channel of the sequence starts.
        EXPECT_EQ(player.PlaySequence(std::make_unique<std::vector<int>>(std::vector<int>{6})), 1);
        EXPECT_EQ(listener.events, (Events{"5 started", "5 stopped", "6 started"}));
        // Stopping in mid-sequence ends the whole sequence, not just the current channel.
        player.Stop(0);
        EXPECT_EQ(listener.events.back(), "6 stopped");
        EXPECT_FALSE(player.IsSequence());
        EXPECT_EQ(player.Stop(0), 0);  // nothing plays: nobody hears of it
        EXPECT_EQ(listener.events.size(), 4u);
    });
}

TEST_F(TestSoundPlayerTest, ChannelsWithoutAFilePlayNothing) {
    std::filesystem::remove(Host("Program Files/Vistaro/sound/Subwoofer.wav"));
    WithPlayer([&](CTestSoundPlayer& player, RecordingListener& listener) {
        // Play returns 1 because the channel changed, not because a sound started: 9 becomes the
        // current channel though it has no file. The second Play(9) therefore returns 0, and
        // Play(5) returns 1 again.
        EXPECT_EQ(player.Play(9), 1);
        EXPECT_FALSE(player.IsPlaying());
        EXPECT_EQ(player.GetCurrentChannel(), 9);
        EXPECT_EQ(player.Play(9), 0);
        EXPECT_EQ(player.Play(5), 1);  // the file is missing
        EXPECT_FALSE(player.IsPlaying());
        EXPECT_TRUE(listener.events.empty());
        EXPECT_TRUE(LibraryCalls().empty());
    });
}

// The driver's refusal doesn't come back through Play, which still returns 1. The player counts as
// playing without a "started", and the next end report brings a "stopped" on its own.
TEST_F(TestSoundPlayerTest, AFailingStartStaysPlayingUntilTheEndReport) {
    WithPlayer([&](CTestSoundPlayer& player, RecordingListener& listener) {
        vf::State().testSoundResult = 5;
        EXPECT_EQ(player.Play(3), 1);
        EXPECT_TRUE(player.IsPlaying());
        EXPECT_TRUE(listener.events.empty());
        player.OnPlaybackFinished();
        EXPECT_FALSE(player.IsPlaying());
        EXPECT_EQ(listener.events, (Events{"3 stopped"}));
    });
}

TEST_F(TestSoundPlayerTest, DestructionStopsAndCloses) {
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        // Declared outside the inner block because the player's destructor still reports to it.
        RecordingListener listener;
        {
            CTestSoundPlayer player(&link);
            player.SetListener(&listener);
            player.Play(4);
            // Last step before the player goes, so the calls checked below are the destructor's
            // own: first the stop, then the close.
            vf::ClearCalls();
        }
        EXPECT_EQ(listener.events, (Events{"4 started", "4 stopped"}));
        EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"StopTestSound", "CloseTestSound"}));
    });
}

}  // namespace test_sound_player_test

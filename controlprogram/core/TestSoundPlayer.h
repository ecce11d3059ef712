// The speaker test-sound player: one channel's test sound, or every channel of a list one after
// the other, played through the driver link; the end reports of the driver move a sequence on,
// and the handler that started the test hears when a channel starts and stops.
#pragma once

#include <memory>
#include <string>
#include <vector>

class IDriverInstance;
class ISoundPlayListener;

class CTestSoundPlayer {
public:
    static constexpr int kChannelCount = 8;
    // The pause after a stop, so that the library can finish stopping before a new start.
    static constexpr unsigned kStopPauseMs = 100;

    // Plays through `link` (null: the program's one driver link).
    explicit CTestSoundPlayer(IDriverInstance* link = nullptr) : m_pLink(link) {}
    // Stops what plays (without a pause) and closes the library's test sound.
    ~CTestSoundPlayer();
    CTestSoundPlayer(const CTestSoundPlayer&) = delete;
    CTestSoundPlayer& operator=(const CTestSoundPlayer&) = delete;

    // The channel's file under the program folder's "sound\", or empty when the channel has
    // none or no file lies there.
    static std::u16string TestSoundPath(int channel);

    // 0 when the channel is the current one already, else 1.
    int Play(int channel);
    // Takes the list over; 0 when a sequence runs already or the list is empty, else 1.
    int PlaySequence(std::unique_ptr<std::vector<int>> channels);
    // Always 0.
    int Stop(int pause);
    // Stop in two halves, for a stop whose library call runs on another thread: BeginStop
    // resets the player and answers the channel that played (-1 when nothing played, and then
    // the rest is left out); after the library's stop FinishStop tells the listener.
    int BeginStop();
    void FinishStop(int channel);
    // The driver reported the end of a test sound.
    void OnPlaybackFinished();

    // The driver link the player plays through.
    IDriverInstance* GetLink();
    void SetListener(ISoundPlayListener* listener) { m_pListener = listener; }
    ISoundPlayListener* GetListener() const { return m_pListener; }
    int IsPlaying() const { return m_nPlaying; }
    void SetPlaying(int playing) { m_nPlaying = playing; }
    int IsSequence() const { return m_nSequence; }
    int GetCurrentChannel() const { return m_nCurrentChannel; }

private:
    void Start(int channel);
    void Reset();

    IDriverInstance* m_pLink;
    ISoundPlayListener* m_pListener = nullptr;
    int m_nPlaying = 0;
    int m_nSequence = 0;
    std::vector<int> m_channels;
    int m_nSequencePosition = 0;
    int m_nCurrentChannel = -1;
    int m_nStartingChannel = -1;
    int m_nPreviousChannel = -1;
};

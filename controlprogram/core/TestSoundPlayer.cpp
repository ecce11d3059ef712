/*
 * Plays one speaker test sound, or a list of them in turn, by handing a wave file to the driver
 * link and waiting for its end report. Start opens the sound, and OnPlaybackFinished either ends
 * the test or starts the next channel of the list. Both entry points stop a running sound before
 * starting theirs, and Reset returns the shared channel and sequence state to idle.
 */
#include "controlprogram/core/TestSoundPlayer.h"

#include <windows.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/SkinListeners.h"

namespace test_sound_player_detail {

// Indexed by channel number, so the order is fixed: channel 5 is Subwoofer.wav.
const char16_t* const kChannelFiles[CTestSoundPlayer::kChannelCount] = {
    u"L-Front.wav", u"R-Front.wav",   u"L-BackSurround.wav", u"R-BackSurround.wav",
    u"Center.wav",  u"Subwoofer.wav", u"L-Surround.wav",     u"R-Surround.wav"};

}  // namespace test_sound_player_detail

IDriverInstance* CTestSoundPlayer::GetLink() {
    return m_pLink ? m_pLink : CDriverInstance::GetInstance();
}

// A sound still playing is reported to the listener from here, so the listener must outlive the
// player.
CTestSoundPlayer::~CTestSoundPlayer() {
    Stop(0);
    GetLink()->CloseChannelTestSound();
}

std::u16string CTestSoundPlayer::TestSoundPath(int channel) {
    if (channel < 0 || channel >= kChannelCount)
        return {};
    CVistaroApp* app = GetVistaroApp();
    std::u16string path = app ? app->m_strProgramFolder : std::u16string();
    path += u"sound\\";
    path += test_sound_player_detail::kChannelFiles[channel];
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    FindClose(search);
    return path;
}

void CTestSoundPlayer::Start(int channel) {
    m_nStartingChannel = channel;
    const std::u16string path = TestSoundPath(channel);
    if (path.empty())
        return;
    IDriverInstance* link = GetLink();
    link->CloseChannelTestSound();
    // Set before the library is asked to play, because OnPlaybackFinished ignores reports while it
    // is 0.
    m_nPlaying = 1;
    if (link->PlayChannelTestSound(path, channel) && m_pListener)
        m_pListener->OnTestSoundStarted(channel);
}

void CTestSoundPlayer::Reset() {
    m_nCurrentChannel = -1;
    m_nPlaying = 0;
    m_nSequence = 0;
    m_nSequencePosition = 0;
}

int CTestSoundPlayer::BeginStop() {
    if (!m_nPlaying)
        return -1;
    // Read before Reset, which sets it to -1.
    const int stopped = m_nCurrentChannel;
    m_nSequence = 0;
    Reset();
    return stopped;
}

void CTestSoundPlayer::FinishStop(int channel) {
    if (m_pListener)
        m_pListener->OnTestSoundStopped(channel);
}

int CTestSoundPlayer::Stop(int pause) {
    if (!m_nPlaying)
        return 0;
    const int stopped = BeginStop();
    GetLink()->StopChannelTestSound();
    FinishStop(stopped);
    if (pause)
        Sleep(kStopPauseMs);
    return 0;
}

int CTestSoundPlayer::Play(int channel) {
    if (channel == m_nCurrentChannel)
        return 0;
    if (m_nPlaying) {
        // Saved before Stop clears the current channel. After Play(0) then Play(3), previous is 0
        // and current 3, so the first end report only makes them equal and the second ends the
        // test.
        m_nPreviousChannel = m_nCurrentChannel;
        Stop(1);
    } else {
        m_nPreviousChannel = channel;
    }
    m_nCurrentChannel = channel;
    Start(channel);
    return 1;
}

int CTestSoundPlayer::PlaySequence(std::unique_ptr<std::vector<int>> channels) {
    if (m_nSequence)
        return 0;
    if (m_nPlaying)
        Stop(1);
    if (!channels || channels->empty())
        return 0;
    m_channels = *channels;
    m_nSequencePosition = 0;
    m_nCurrentChannel = m_channels.front();
    Start(m_nCurrentChannel);
    m_nSequence = 1;
    return 1;
}

void CTestSoundPlayer::OnPlaybackFinished() {
    if (!m_nPlaying)
        return;
    if (!m_nSequence) {
        if (m_nPreviousChannel == m_nCurrentChannel) {
            m_nPlaying = 0;
            if (m_pListener)
                m_pListener->OnTestSoundStopped(m_nPreviousChannel);
        } else {
            if (m_pListener)
                m_pListener->OnTestSoundStopped(m_nCurrentChannel);
            m_nPreviousChannel = m_nCurrentChannel;
        }
    } else {
        // With three channels, position 2 is the last: 2 + 1 >= 3 ends the sequence.
        if (m_nSequencePosition + 1 >= static_cast<int>(m_channels.size())) {
            m_nPlaying = 0;
            m_nSequence = 0;
        }
        if (m_pListener)
            m_pListener->OnTestSoundStopped(m_nCurrentChannel);
        // Tested after the callback: a listener that calls Stop there clears it, and no further
        // channel starts.
        if (m_nPlaying) {
            ++m_nSequencePosition;
            m_nCurrentChannel = m_channels[static_cast<size_t>(m_nSequencePosition)];
            Start(m_nCurrentChannel);
        }
    }
    if (!m_nPlaying)
        Reset();
}

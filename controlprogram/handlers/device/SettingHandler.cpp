/*
 * Runs the settings panels of the headphone, S/PDIF and speaker outputs: channel count, channel
 * options, output terminal and speaker test. The common class fills the terminal list, routes
 * clicks, limits how often a test can be clicked and toggles options; each output's handler calls
 * the common Refresh first, then adds its own controls and test sequence. Channel counts and
 * options are announced only after the driver has accepted the write. On the speaker panel the
 * cached channel count decides which speakers are shown and tested, so it must be set before the
 * images are updated. Test sounds go through the main handler's player, with the panel as its
 * listener.
 */
#include "controlprogram/handlers/device/SettingHandler.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/Utility.h"

// The first row doubles as the fallback when the device reports a terminal that matches no row.
// Each name serves as both the text and the item name in the list, and OnSelectionChanged maps a
// pick back through it, so the names must stay distinct.
const OutputTerminalTypeEntry OutputTerminalTypeTable[kOutputTerminalTypeCount] = {
    {u"Speaker", 1, 1},
    {u"HeadPhone", 2, 2},
    {u"SPDIF Out", 4, 3},
};

namespace setting_handler_detail {

bool IsSettingSpeakerImage(const std::u16string_view name) {
    for (int i = 0; i < CTestSoundPlayer::kChannelCount; ++i)
        if (name == ImageNameFromSpeaker(i))
            return true;
    return false;
}

// A live read of a flag or integer with no argument block; `value` keeps 0 when it fails.
int ReadSettingValue(const WCHAR* name, int size, int record, int* value) {
    void* out = value;
    return GetDriverInstance()->GetProperty(name, &out, 1, size, nullptr, 0, 0, record, 0);
}

int ReadSettingFlag(const WCHAR* name) {
    int value = 0;
    ReadSettingValue(name, 0, 1, &value);
    return value;
}

// The 16-bit channel count, 0 when it cannot be read.
int ReadSettingChannels() {
    short count = 0;
    void* out = &count;
    if (GetDriverInstance()->GetProperty(u"DevChannelNumControl", &out, 1, 2, nullptr, 0, 0, 1,
                                         0) != 0)
        return 0;
    return count;
}

int WriteSettingChannels(int count) {
    short value = short(count);
    return GetDriverInstance()->SetProperty(u"DevChannelNumControl", &value, 1, 2, nullptr, 0, 0);
}

int WriteSettingFlag(const WCHAR* name, int value) {
    return GetDriverInstance()->SetProperty(name, &value, 1, 0, nullptr, 0, 0);
}

// An integer with the one-word argument block (a sub-code); 0 when the read fails.
int ReadSettingArgument(const WCHAR* name, int argument, int record, int* result) {
    int value = 0;
    void* out = &value;
    void* args = &argument;
    const int r = GetDriverInstance()->GetProperty(name, &out, 0, 0, &args, 0, 0, record, 0);
    *result = r == 0 ? value : 0;
    return r;
}

// The reads' results are not checked: both values start at 0, so if neither read fills its
// variable the setting counts as unchanged.
bool SettingDiffersFromStored(const WCHAR* name) {
    int live = 0, stored = 0;
    void* a = &live;
    void* b = &stored;
    IDriverInstance* link = GetDriverInstance();
    link->GetProperty(name, &a, 1, 0, nullptr, 0, 0, 0, 0);
    link->GetProperty(name, &b, 1, 0, nullptr, 0, 0, 0, 1);
    return live != stored;
}

IxSkinButton* SettingButton(CBaseHandler& h, const WCHAR* name) {
    return dynamic_cast<IxSkinButton*>(h.FindControl(name));
}

void SettingSetCheck(CBaseHandler& h, const WCHAR* name, int check, int redraw) {
    if (IxSkinButton* b = SettingButton(h, name))
        b->SetCheck(check, redraw);
}

void SettingShow(CBaseHandler& h, const WCHAR* name, BOOL visible, BOOL redraw) {
    if (CxSkinCtrl* c = h.FindControl(name))
        c->SetVisible(visible, redraw);
}

// Returns whether the radio exists, so a caller can try a second name when the layout lacks the
// first.
bool SettingCheckRadio(CBaseHandler& h, const WCHAR* name) {
    auto* radio = dynamic_cast<CxSkinRadioButton*>(h.FindControl(name));
    if (!radio)
        return false;
    radio->CheckInGroup(0);
    return true;
}

}  // namespace setting_handler_detail

using namespace setting_handler_detail;

// --- The common part ---------------------------------------------------------------------------

CTestSoundPlayer* CSettingHandler::GetPlayer() {
    // The result is null while there is no main handler. The pointer is borrowed and must not be
    // deleted.
    CMainHandler* main = GetMainHandler();
    return main ? main->GetTestSoundPlayer().get() : nullptr;
}

// Sub-code 0 reads the current terminal and sub-code 2 the mask of available ones. The combo is
// hidden when the first read fails or the mask is 0, which is also what a failed mask read gives.
void CSettingHandler::Refresh() {
    auto* combo = dynamic_cast<CxSkinComboBox*>(FindControl(u"OutputTerminalTypeControl"));
    int current = 0;
    if (ReadSettingArgument(u"OutputTerminalTypeControl", 0, 1, &current) != 0) {
        if (combo)
            combo->SetVisible(0, 1);
    } else if (combo) {
        int mask = 0;
        ReadSettingArgument(u"OutputTerminalTypeControl", 2, 1, &mask);
        // The list is rebuilt only when the mask has changed, so an ordinary refresh does not
        // empty it.
        if (mask != m_nOutputTypeMask) {
            combo->ResetContent();
            for (const OutputTerminalTypeEntry& row : OutputTerminalTypeTable) {
                if (!(mask & row.availability))
                    continue;
                const int index = combo->AddString(row.name);
                if (index != -1)
                    combo->SetItemName(index, row.name);
            }
            m_nOutputTypeMask = mask;
        }
        if (mask == 0) {
            combo->SetVisible(0, 1);
        } else {
            const OutputTerminalTypeEntry* row = &OutputTerminalTypeTable[0];
            for (const OutputTerminalTypeEntry& r : OutputTerminalTypeTable) {
                if (r.value == current) {
                    row = &r;
                    break;
                }
            }
            // Items are found by name, since unavailable rows are missing from the list and
            // positions can differ from the table. If the chosen row has no item, the selection
            // and visibility stay as they were.
            const int count = combo->GetCount();
            for (int i = 0; i < count; ++i) {
                if (combo->GetItemName(i) == row->name) {
                    combo->SetVisible(1, 1);
                    combo->SetCurSel(i, 1);
                    break;
                }
            }
        }
    }
    if (CTestSoundPlayer* player = GetPlayer())
        player->SetListener(this);
}

void CSettingHandler::RefreshChannelCopy(bool supported) {
    if (supported)
        SettingSetCheck(*this, u"ChannelCopy", ReadSettingFlag(u"Enable_Channel_COPY_LFX") == 1, 0);
}

void CSettingHandler::OnLeave() {
    RunDeviceTaskAndWait(0);
}

// Accepts a click only when more than kTestClickInterval milliseconds have passed since the last
// accepted one. A refused click does not move the time, so rapid clicking does not extend the
// wait. Across the wrap, a last click at 0xFFFFFF00 and a present time of 0x64 give 0x164, or 356
// ms. An accepted call starts a new interval, so callers check for a player first.
int CSettingHandler::IsTestClickAllowed() {
    const DWORD now = GetTickCount();
    // Unsigned, so that the counter's wrap still gives the time passed.
    if (DWORD(now - m_dwLastTestClick) <= kTestClickInterval)
        return 0;
    m_dwLastTestClick = GetTickCount();
    return 1;
}

void CSettingHandler::SetSpeakerImagesArmed(int armed) {
    for (int i = 0; i < CTestSoundPlayer::kChannelCount; ++i)
        if (auto* button =
                dynamic_cast<CxSkinButton*>(FindControl(ImageNameFromSpeaker(i).c_str())))
            button->SetArmed(armed);
}

// One button starts and stops the test, and the images are disarmed while it plays.
// StartSpeakerTest supplies the sequence for the panel's kind of output. The button's check is
// then taken from the player, so a start that plays nothing leaves it unchecked.
void CSettingHandler::OnSpeakerTestClicked() {
    CTestSoundPlayer* player = GetPlayer();
    if (!player || !IsTestClickAllowed())
        return;
    if (player->IsPlaying()) {
        SetSpeakerImagesArmed(1);
        player->Stop(1);
    } else {
        SetSpeakerImagesArmed(0);
        player->SetListener(this);
        StartSpeakerTest();
    }
    SettingSetCheck(*this, u"BtnSpeakerTest", player->IsPlaying() ? 1 : 0, 0);
    FlushMouseMessages();
}

void CSettingHandler::OnSpeakerImageClicked(const WCHAR* image) {
    CTestSoundPlayer* player = GetPlayer();
    if (player && IsTestClickAllowed() && !player->IsPlaying()) {
        SetSpeakerImagesArmed(0);
        player->SetListener(this);
        player->Play(::SpeakerFromImageName(image));
    } else {
        // The click checked the image already; nothing plays for it.
        SettingSetCheck(*this, image, 0, 1);
    }
    FlushMouseMessages();
}

int CSettingHandler::OnButtonClicked(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string_view n(name);
    ISettingHandler* self = this;
    if (n == u"HeadPhone" || n == u"Channels2")
        self->SetChannelNumber(2);
    else if (n == u"Channels4")
        self->SetChannelNumber(4);
    else if (n == u"Channels6")
        self->SetChannelNumber(6);
    else if (n == u"Channels8")
        self->SetChannelNumber(8);
    else if (n == u"ChannelCopy")
        self->ToggleChannelCopy();
    else if (n == u"WooferCenterSwap")
        self->ToggleSwapLfeCenter();
    else if (n == u"SideBackSwap")
        self->ToggleSwapSideBack();
    else if (n == u"BtnSpeakerTest")
        OnSpeakerTestClicked();
    else if (IsSettingSpeakerImage(n))
        OnSpeakerImageClicked(name);
    return 1;
}

// The surround virtualiser panels show a test sound the same way.
void CSettingHandler::OnTestSoundStarted(int speaker) {
    ShowSpeakerTestSoundStarted(m_pPanel, GetPlayer(), speaker);
}

// While the player still has a sequence the images stay disarmed; they are armed again when it has
// none or there is no player.
void CSettingHandler::OnTestSoundStopped(int speaker) {
    CTestSoundPlayer* player = GetPlayer();
    ShowSpeakerTestSoundStopped(m_pPanel, player, speaker);
    if (!player || !player->IsSequence())
        SetSpeakerImagesArmed(1);
}

// Reads the option live and writes the opposite. An old value other than 1, including the 0 of a
// failed read, counts as off, so 1 is written. If turning 0 into 1 is refused, the check is set
// back to 0; if it is accepted the property is announced, and for channel copy SwitchOffPLIIxNeoPC
// is called before that.
void CSettingHandler::ToggleOption(const WCHAR* property, const WCHAR* button, bool channelCopy) {
    int old = 0;
    ReadSettingValue(property, 0, 1, &old);
    const int value = old != 1 ? 1 : 0;
    if (WriteSettingFlag(property, value) == 0) {
        if (channelCopy && value == 1)
            SwitchOffPLIIxNeoPC();
        NotifyChanged(property);
    } else {
        // The click toggled the check already: show the device's state again.
        SettingSetCheck(*this, button, value == 0 ? 1 : 0, 0);
    }
}

void CSettingHandler::ToggleChannelCopy() {
    ToggleOption(u"Enable_Channel_COPY_LFX", u"ChannelCopy", true);
}

void CSettingHandler::ToggleSwapLfeCenter() {
    ToggleOption(u"Enable_SwapLfeCn_LFX", u"WooferCenterSwap", false);
}

void CSettingHandler::ToggleSwapSideBack() {
    ToggleOption(u"Enable_SwapSrBk_LFX", u"SideBackSwap", false);
}

void CSettingHandler::OnSelectionChanged(const WCHAR* name, int index) {
    if (!name || std::u16string_view(name) != u"OutputTerminalTypeControl")
        return;
    auto* combo = dynamic_cast<CxSkinComboBox*>(FindControl(u"OutputTerminalTypeControl"));
    if (!combo)
        return;
    // The index is a position in a list of available terminals, not a table row: when Speaker is
    // unavailable, index 0 can be HeadPhone. The item's name is therefore what gets looked up.
    const std::u16string value = combo->GetItemName(index);
    for (const OutputTerminalTypeEntry& row : OutputTerminalTypeTable) {
        if (value != row.name)
            continue;
        int terminal = row.value, zero = 0;
        GetDriverInstance()->SetProperty(u"OutputTerminalTypeControl", &terminal, 0, 0, &zero, 0,
                                         0);
        // The default device follows the new terminal at the next arrival, even when the
        // write was refused.
        if (IProgramServices* app = GetProgramServices())
            app->RequestDefaultDeviceUpdate();
        return;
    }
}

// Writes defaults for the given kind: two channels, the three channel options off, then the output
// terminal. A channel count read that returns 0 ends the method before anything is written.
void CSettingHandler::InitDefaultSettings(int kind) {
    IDriverInstance* link = GetDriverInstance();
    int channels = 0;
    void* out = &channels;
    if (link->GetPropertyOnKind(kind, u"DevChannelNumControl", &out, 1, 0, nullptr, 0, 0, 1, 0) ==
        0)
        return;
    const struct {
        const WCHAR* name;
        int value;
    } flags[4] = {{u"DevChannelNumControl", 2},
                  {u"Enable_SwapSrBk_LFX", 0},
                  {u"Enable_SwapLfeCn_LFX", 0},
                  {u"Enable_Channel_COPY_LFX", 0}};
    for (const auto& f : flags) {
        int value = f.value;
        link->SetPropertyOnKind(kind, f.name, &value, 1, 0, nullptr, 0, 0);
    }
    int speaker = 1, zero = 0;
    link->SetPropertyOnKind(kind, u"OutputTerminalTypeControl", &speaker, 0, 0, &zero, 0, 0);
}

// --- Headphone ---------------------------------------------------------------------------------

void CHeadPhoneSettingHandler::Refresh() {
    CSettingHandler::Refresh();
    IDriverInstance* link = GetDriverInstance();
    // Headphones are fixed at two channels: a device that reports another count, or whose count
    // cannot be read, is told to use 2, and the cached count is 2 whatever that write returns.
    m_nChannelCount = 2;
    if (ReadSettingChannels() != 2)
        WriteSettingChannels(2);
    if (!SettingCheckRadio(*this, u"HeadPhone"))
        SettingCheckRadio(*this, u"Channels2");
    if (CxSkinCtrl* copy = FindControl(u"ChannelCopy")) {
        const int s = link->IsSupported(u"SurroundMax");
        copy->SetVisible(s ? 1 : 0, 0);
        SettingShow(*this, u"ChannelCopy_Text", s ? 1 : 0, 0);
        RefreshChannelCopy(s != 0);
    }
    int current = 0;
    // Sub-codes 0 to 3 give the current gain, the maximum, the minimum and the step. A failed read
    // gives 0, so a missing step fails the check below before anything is divided by it.
    ReadSettingArgument(u"HPAmplifierControl", 0, 1, &current);
    ReadSettingArgument(u"HPAmplifierControl", 1, 0, &m_nAmplifierMax);
    ReadSettingArgument(u"HPAmplifierControl", 2, 0, &m_nAmplifierMin);
    ReadSettingArgument(u"HPAmplifierControl", 3, 0, &m_nAmplifierStep);
    auto* driver = dynamic_cast<CDriverInstance*>(link);
    auto* amplifier = dynamic_cast<CxSkinComboBox*>(FindControl(u"Amplifier"));
    if (driver && driver->GetHeadPhoneAmplifierFlag()) {
        // A range the division cannot use (no step, maximum below minimum) leaves the layout's
        // list as it is.
        if (amplifier && m_nAmplifierStep > 0 && m_nAmplifierMax >= m_nAmplifierMin) {
            // Turns the gain into a list position. With minimum -10, maximum 30, step 10 and gain
            // 10, index is (10 + 10) / 10 = 2 and keep is 40 / 10 + 1 = 5. The 64-bit type keeps
            // the subtractions from overflowing; an index that does not fit an int is passed as
            // -2.
            const int64_t step = m_nAmplifierStep;
            const int64_t index = (int64_t(current) - m_nAmplifierMin) / step;
            amplifier->SetCurSel(index < INT32_MIN || index > INT32_MAX ? -2 : int(index), 0);
            const int64_t keep = (int64_t(m_nAmplifierMax) - m_nAmplifierMin) / step + 1;
            // Deletes at position keep until no more than keep items are left. A delete that fails
            // has to end the loop, because the count would no longer go down.
            while (amplifier->GetCount() > keep) {
                if (amplifier->DeleteString(int(keep)) == -1)
                    break;
            }
        }
    } else {
        SettingShow(*this, u"AmplifierTB", 0, 0);
        SettingShow(*this, u"Amplifier", 0, 0);
    }
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

// Plays speakers 0 and 1, the pair that the speaker panel's own test includes at every channel
// count. Ownership of the sequence passes to the player.
void CSettingHandler::PlayFrontPair() {
    if (CTestSoundPlayer* player = GetPlayer())
        player->PlaySequence(std::make_unique<std::vector<int>>(std::vector<int>{0, 1}));
}

// Does nothing for the count already cached. The cache changes only after the driver accepts the
// write, so a refused count can be tried again, and the change is announced last.
void CSettingHandler::WriteTwoChannelOutputCount(int count) {
    if (count == m_nChannelCount)
        return;
    if (WriteSettingChannels(count) != 0)
        return;
    m_nChannelCount = count;
    NotifyChanged(u"DevChannelNumControl");
}

void CHeadPhoneSettingHandler::StartSpeakerTest() {
    PlayFrontPair();
}

void CHeadPhoneSettingHandler::SetChannelNumber(int count) {
    WriteTwoChannelOutputCount(count);
}

void CHeadPhoneSettingHandler::OnSelectionChanged(const WCHAR* name, int index) {
    CSettingHandler::OnSelectionChanged(name, index);
    if (!name || std::u16string_view(name) != u"Amplifier")
        return;
    // Reverses the position computed in Refresh, using the step and minimum read there: with step
    // 10 and minimum -10, index 2 gives 2 * 10 - 10 = 10. The product is taken in 64 bits.
    int gain = int(int64_t(index) * m_nAmplifierStep + m_nAmplifierMin);
    int zero = 0;
    GetDriverInstance()->SetProperty(u"HPAmplifierControl", &gain, 0, 0, &zero, 0, 0);
}

int CHeadPhoneSettingHandler::IsChanged() {
    for (const WCHAR* name :
         {u"DevChannelNumControl", u"HPAmplifierControl", u"Enable_Channel_COPY_LFX"})
        if (SettingDiffersFromStored(name))
            return 1;
    return 0;
}

// --- S/PDIF out --------------------------------------------------------------------------------

void CSPDIFOutSettingHandler::Refresh() {
    CSettingHandler::Refresh();
    m_nChannelCount = ReadSettingChannels();
    if (m_nChannelCount == 2)
        SettingCheckRadio(*this, u"Channels2");
    if (GetDriverInstance()->IsSupported(u"SPDIFOutSurroundMax"))
        RefreshChannelCopy(true);
    else
        SettingShow(*this, u"Canvas_ChannelCopy", 0, 1);
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

void CSPDIFOutSettingHandler::StartSpeakerTest() {
    PlayFrontPair();
}

void CSPDIFOutSettingHandler::SetChannelNumber(int count) {
    WriteTwoChannelOutputCount(count);
}

// --- Speakers ----------------------------------------------------------------------------------

void CSpeakerSettingHandler::Refresh() {
    CSettingHandler::Refresh();
    IDriverInstance* link = GetDriverInstance();
    const int most = link->GetMaxChannels(1);
    // The cached count must be read before UpdateSpeakerImages, which relies on it through
    // IsControlVisible. A count with no radio, such as the 0 of a failed read, checks nothing.
    m_nChannelCount = ReadSettingChannels();
    switch (m_nChannelCount) {
        case 2:
            SettingCheckRadio(*this, u"Channels2");
            break;
        case 4:
            SettingCheckRadio(*this, u"Channels4");
            break;
        case 6:
            SettingCheckRadio(*this, u"Channels6");
            break;
        case 8:
            SettingCheckRadio(*this, u"Channels8");
            break;
        default:
            break;
    }
    // Counts the device cannot play stay hidden for the panel's life.
    if (most < 4)
        SettingShow(*this, u"Canvas_Channels4", 0, 0);
    if (most < 6)
        SettingShow(*this, u"Canvas_Channels6", 0, 0);
    if (most < 8)
        SettingShow(*this, u"Canvas_Channels8", 0, 0);
    UpdateSpeakerImages(0);
    if (FindControl(u"ChannelCopy")) {
        const int s = link->IsSupported(u"SurroundMax");
        SettingShow(*this, u"ChannelCopy", s ? 1 : 0, 0);
        SettingShow(*this, u"ChannelCopy_Text", s ? 1 : 0, 0);
        RefreshChannelCopy(s != 0);
    }
    SettingSetCheck(*this, u"WooferCenterSwap", ReadSettingFlag(u"Enable_SwapLfeCn_LFX") == 1, 0);
    SettingSetCheck(*this, u"SideBackSwap", ReadSettingFlag(u"Enable_SwapSrBk_LFX") == 1, 0);
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

// Answers from the cached count, not from the device. At 6 channels ImgLB, ImgRB, ImgCenter and
// ImgWoofer are visible while ImgLS and ImgRS are not; null and names without a rule count as
// visible. StartSpeakerTest uses the same answers to choose its speakers.
int CSpeakerSettingHandler::IsControlVisible(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string_view n(name);
    if (n == u"ImgLB" || n == u"ImgRB" || n == u"Canvas_ChannelCopy")
        return m_nChannelCount >= 4 ? 1 : 0;
    if (n == u"ImgCenter" || n == u"ImgWoofer" || n == u"Canvas_WooferCenterSwap")
        return m_nChannelCount >= 6 ? 1 : 0;
    if (n == u"ImgLS" || n == u"ImgRS")
        return m_nChannelCount >= 8 ? 1 : 0;
    return 1;
}

// A control given a rule in IsControlVisible must be named here too, or this method will not
// update it. The controls are changed without a redraw, and the panel is redrawn once at the end
// when asked.
void CSpeakerSettingHandler::UpdateSpeakerImages(int redraw) {
    for (const WCHAR* name : {u"ImgCenter", u"ImgWoofer", u"ImgLB", u"ImgRB", u"ImgLS", u"ImgRS",
                              u"Canvas_ChannelCopy", u"Canvas_WooferCenterSwap"})
        SettingShow(*this, name, IsControlVisible(name), 0);
    if (redraw && m_pPanel)
        m_pPanel->Invalidate(0);
}

void CSpeakerSettingHandler::StartSpeakerTest() {
    CTestSoundPlayer* player = GetPlayer();
    if (!player)
        return;
    // Speakers are added in playing order, skipping those whose image is hidden: 2 channels give
    // 0, 1; 4 give 0, 1, 3, 2; 6 give 0, 4, 1, 3, 2, 5; and 8 give 0, 4, 1, 7, 3, 2, 6, 5.
    auto sequence = std::make_unique<std::vector<int>>();
    sequence->push_back(0);
    if (IsControlVisible(u"ImgCenter"))
        sequence->push_back(4);
    sequence->push_back(1);
    if (IsControlVisible(u"ImgRS"))
        sequence->push_back(7);
    if (IsControlVisible(u"ImgRB"))
        sequence->push_back(3);
    if (IsControlVisible(u"ImgLB"))
        sequence->push_back(2);
    if (IsControlVisible(u"ImgLS"))
        sequence->push_back(6);
    if (IsControlVisible(u"ImgWoofer"))
        sequence->push_back(5);
    player->PlaySequence(std::move(sequence));
}

void CSpeakerSettingHandler::SetChannelNumber(int count) {
    if (count == m_nChannelCount)
        return;
    // Playback stops before the count is written, so a test built for the old count does not run
    // on. It stays stopped even if the write is then refused.
    if (CTestSoundPlayer* player = GetPlayer(); player && player->IsPlaying())
        player->Stop(1);
    if (WriteSettingChannels(count) != 0)
        return;
    m_nChannelCount = count;
    if (count > 2) {
        // The surround virtualiser and GFS play only over two channels.
        int surround = 0;
        // Each step depends on the one before: GFS is switched off and the change announced only
        // when the virtualiser was read as on and switching it off was accepted.
        if (ReadSettingValue(u"Enable_RIRIRO_HPSPK_LFX", 0, 0, &surround) == 0 && surround != 0 &&
            WriteSettingFlag(u"Enable_RIRIRO_HPSPK_LFX", 0) == 0) {
            WriteSettingFlag(u"GFSControl", 0);
            NotifyChanged(u"Enable_RIRIRO_HPSPK_LFX");
        }
    }
    UpdateSpeakerImages(1);
    NotifyChanged(u"DevChannelNumControl");
}

int CSpeakerSettingHandler::IsChanged() {
    for (const WCHAR* name : {u"DevChannelNumControl", u"Enable_Channel_COPY_LFX",
                              u"Enable_SwapLfeCn_LFX", u"Enable_SwapSrBk_LFX"})
        if (SettingDiffersFromStored(name))
            return 1;
    return 0;
}

/*
 * Shows the state of the default playback and recording devices: their names, the channel count,
 * the sampling rate and a set of effect marks. Refresh reads everything from the driver and then
 * packs the visible marks into columns, while OnPropertyChanged updates just the part that a
 * changed property affects. Both rely on fixed tables that link driver properties, skin controls
 * and support names. IsChanged walks the same indicator rows, but compares the live values with
 * the stored ones and leaves the controls as they are.
 */
#include "controlprogram/handlers/device/PanelStatusHandler.h"

#include <algorithm>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/Utility.h"

// The rows must keep the order of the first rows of StatusItemTable, because RefreshDeviceNames
// finds the index there and takes the label from here.
const StatusDeviceLabel StatusDeviceLabelTable[kStatusDeviceRows] = {
    {u"Speaker", u"Speakers Out"},
    {u"SpeakerQuarter", u"Speakers Out"},
    {u"HeadPhone", u"HeadPhone"},
    {u"SPDIFOut", u"SPDIF Out"},
    {u"HDMI", u"HDMI"},
    {u"MicIn", u"Mic In"},
    {u"SPDIFIn", u"SPDIF In"},
    {u"SPDIFInRCA", u"SPDIF In"},
    {u"LineIn", u"Line in"},
    {u"StereoMix", u"Stereo Mix"},
    {u"DesktopMic", u"Desktop Mic"}};

// The driver's count is compared as text with the first column, while the second names the
// control: six channels match "6" and light the control "5.1". The first row has no separator
// before it.
const StatusChannelRow StatusChannelTable[4] = {
    {u"2", u"2", nullptr}, {u"4", u"4", u"2/"}, {u"6", u"5.1", u"4/"}, {u"8", u"7.1", u"5.1/"}};

// Rates are keyed by their hundreds, so 44100 is "441". Several rates share a unit control, which
// RefreshSamplingRate has to allow for when it hides units.
const StatusRateRow StatusRateTable[6] = {{u"441", u"KHz2"}, {u"480", u"KHz3"}, {u"882", u"KHz2"},
                                          {u"960", u"KHz3"}, {u"1764", u"KHz"}, {u"1920", u"KHz2"}};

// The device kinds come first, then the recording indicators, then the playback ones; the row
// number decides which device is asked. In the indicator rows the columns are the driver property,
// the control and the suffix of the support name. A property may stand in several rows, as
// EnableVirtualSurroundEffect does, so a search must not stop at the first match.
const StatusItemRow StatusItemTable[kStatusItemRows] = {
    {u"Speaker", u"Render_Method", u""},
    {u"SpeakerQuarter", u"Render_Method", u""},
    {u"HeadPhone", u"Render_Method", u""},
    {u"SPDIFOut", u"Render_Method", u""},
    {u"HDMI", u"Render_Method", u""},
    {u"MicIn", u"Capture_Method", u""},
    {u"SPDIFIn", u"Capture_Method", u""},
    {u"SPDIFInRCA", u"Capture_Method", u""},
    {u"LineIn", u"Capture_Method", u""},
    {u"StereoMix", u"Capture_Method", u""},
    {u"DesktopMic", u"Capture_Method", u""},
    {u"Enable_MICECHO", u"CR", u"Karaoke"},
    {u"Enable_MAGICVOICE", u"MV", u"AurelMagicVoice"},
    {u"Enable_MICARRAY_LFX", u"BF", u"BeamForming"},
    {u"Enable_ENC_LFX", u"ENC", u"ENC"},
    {u"Enable_AEC_LFX", u"AEC", u"AEC"},
    {u"Enable_NOISEREDUCTION_LFX", u"NR", u"NoiseReduction"},
    {u"Enable_EQ_GFX", u"EQ", u"EQ"},
    {u"Enable_RFX_GFX", u"EM", u"EM"},
    {u"Enable_SS_LFX", u"VSS", u"Virtual"},
    {u"Enable_KEYSHIFT_GFX", u"KS", u"Karaoke"},
    {u"Enable_VOCALCANCEL_GFX", u"VF", u"Karaoke"},
    {u"Enable_BM_GFX", u"FB", u"FlexBass"},
    {u"Enable_RIRIRO_HPSPK_LFX", u"ASP", u"AurelSurroundSpeakers"},
    {u"Enable_RIRIRO_HPSPK_LFX", u"ASH", u"AurelSurroundHeadPhone"},
    {u"EnableVirtualSurroundEffect", u"VirtualAurelSurroundHP", u"VirtualAurelSurroundHeadPhone"},
    {u"Enable_Channel_COPY_LFX", u"SMX", u"SurroundMax"},
    {u"Enable_AUDIOBRILLIANT_LFX", u"AB", u"AurelAudioBrilliant"},
    {u"Enable_VIRTUALBASS_LFX", u"DB", u"AurelDynamicBass"},
    {u"Enable_ADAPTIVEVOLUME_GFX", u"SVN", u"AurelSmartVolume"},
    {u"Enable_VOICECLARITY_LFX", u"VC", u"AurelVoiceClarity"},
    {u"Enable_DHDVS_LFX", u"DS", u"DolbyHPVS"},
    {u"Enable_DHV2_LFX", u"DS", u"DolbyHPV2"},
    {u"EnableVirtualSurroundEffect", u"VirtualDolbyHP", u"VirtualDolbyHPVS"},
    {u"EnableVirtualSurroundEffect", u"VirtualDolbyHPV2", u"VirtualDolbyHPV2"},
    {u"Enable_PLIIX_LFX", u"PLIIX", u"DolbyPLIIx"},
    {u"DolbyDigitalLiveControl", u"DL", u"IsSupportDolbyDigitalLive"},
    {u"Enable_SURRSENS_LFX", u"SS", u"DTSSS"},
    {u"Enable_NEOPC_LFX", u"Neo:PC", u"DTSNeoPC"},
    {u"DTSInteractiveControl", u"Interactive", u"IsSupportDTSInteractive"}};

// The order within a list is the order in which its marks fill the panel. "MV" is not listed,
// because it is handled through the slot of "CR".
const StatusWrapPanelRow StatusWrapPanelTable[4] = {
    {u"Out", u"EQ|EM|VSS|FB|KS|VF|ASP|ASH|VirtualAurelSurroundHP|AB|DB|SVN|VC|SMX",
     u"OutWrapPanel"},
    {u"In", u"CR|ENC|AEC|BF|NR", u"InWrapPanel"},
    {u"Dolby", u"DS|VirtualDolbyHP|VirtualDolbyHPV2|PLIIX|DL", u"DolbyWrapPanel"},
    {u"dts", u"SS|Neo:PC|Interactive", u"DTSWrapPanel"}};

void SplitByBar(const std::u16string& text, std::list<std::u16string>& out) {
    if (text.empty())
        return;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find(u'|', start);
        // "EQ|EM" gives "EQ" from the bar at index 2, then "EM" as the rest of the text. A bar at
        // the end would add an empty name, whereas an empty text adds none.
        out.push_back(text.substr(start, bar == std::u16string::npos ? bar : bar - start));
        if (bar == std::u16string::npos)
            return;
        start = bar + 1;
    }
}

namespace panel_status_handler_detail {

constexpr int kColumnPitch = 25;

// The channel count of the default playback device; 2 when it cannot be read.
int ReadChannelCount(int selector = kCopyLive, int record = 1) {
    // This property is read into two bytes, unlike the four-byte flags below. What a failed read
    // may have left here is not used.
    int16_t channels = 2;
    void* p = &channels;
    if (GetDriverInstance()->GetPropertyOnDefaultRender(u"DevChannelNumControl", &p, kValueFlag, 2,
                                                        nullptr, 0, 0, record, selector) != 0)
        return 2;
    return channels;
}

// A four-byte flag; `ok` says whether the read succeeded.
int32_t ReadFlag(bool render, const WCHAR* name, bool* ok) {
    int32_t v = 0;
    void* p = &v;
    IDriverInstance* link = GetDriverInstance();
    const int r = render ? link->GetPropertyOnDefaultRender(name, &p, kValueFlag, 0, nullptr, 0, 0,
                                                            1, kCopyLive)
                         : link->GetPropertyOnDefaultCapture(name, &p, kValueFlag, 0, nullptr, 0, 0,
                                                             1, kCopyLive);
    *ok = r == 0;
    return *ok ? v : 0;
}

// Live against stored on the kind, without recording; a failed read counts as 0.
bool DiffersOnKind(int kind, const WCHAR* name) {
    IDriverInstance* link = GetDriverInstance();
    int32_t live = 0, stored = 0;
    void* pl = &live;
    void* ps = &stored;
    if (link->GetPropertyOnKind(kind, name, &pl, kValueFlag, 0, nullptr, 0, 0, 0, kCopyLive) != 0)
        live = 0;
    if (link->GetPropertyOnKind(kind, name, &ps, kValueFlag, 0, nullptr, 0, 0, 0, kCopyStored) != 0)
        stored = 0;
    return live != stored;
}

}  // namespace panel_status_handler_detail

using namespace panel_status_handler_detail;

CPanelStatusHandler::CPanelStatusHandler() {
    m_strName = u"PanelStatus";
}

void CPanelStatusHandler::RefreshDeviceNames() {
    IDriverInstance* link = GetDriverInstance();
    const std::u16string names[2] = {link->GetDefaultRenderName(), link->GetDefaultCaptureName()};
    const WCHAR* controls[2] = {u"Render_Method", u"Capture_Method"};
    for (int side = 0; side < 2; ++side) {
        CxSkinCtrl* c = FindControl(controls[side]);
        if (!c)
            continue;
        // Without a default device the text is emptied; a kind that is not in the table leaves the
        // old text standing.
        if (names[side].empty()) {
            c->SetText(u"");
            continue;
        }
        for (int i = 0; i < kStatusDeviceRows; ++i) {
            // The index found in one table is used in the other: "SPDIFOut" is row 3 in both and
            // shows "SPDIF Out".
            if (names[side] == StatusItemTable[i].first) {
                c->SetText(StatusDeviceLabelTable[i].label);
                break;
            }
        }
    }
}

CxSkinCtrl* CPanelStatusHandler::RefreshChannelNumber() {
    const int channels = ReadChannelCount();
    const int max = GetDriverInstance()->GetMaxChannels(0);
    const std::u16string text = FormatString(u"%d", channels);
    CxSkinCtrl* last = nullptr;
    RECT end{0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const StatusChannelRow& row = StatusChannelTable[i];
        // A row stands for two more channels than the one before. A maximum of 6 shows rows 0 to
        // 2, that is 2, 4 and 5.1, and hides 7.1.
        const BOOL shown = i < max / 2;
        CxSkinCtrl* label = FindControl(row.label);
        if (label) {
            label->SetVisible(shown, TRUE);
            label->SetEnabled(text == row.value, FALSE);
            // Overwritten by each shown label, so after the loop it holds the last one, beside
            // which the caption is placed. If none is shown it stays zero and the caption does not
            // move.
            if (shown)
                label->GetRect(&end);
        }
        if (row.separator)
            if (CxSkinCtrl* sep = FindControl(row.separator))
                sep->SetVisible(shown, TRUE);
        if (i == 3)
            last = label;
    }
    // The counts' caption follows the last count shown.
    if (CxSkinCtrl* caption = FindControl(u"ChannelsCaption"); caption && end.right > 0)
        caption->MoveTo(end.right + 4, end.top);
    return last;
}

CxSkinCtrl* CPanelStatusHandler::RefreshSamplingRate() {
    CxSkinCtrl* value = FindControl(u"KHzVaule");
    int32_t rate = 0;
    void* p = &rate;
    if (GetDriverInstance()->GetPropertyOnDefaultRender(u"DevSampleRateControl", &p, kValueFlag, 0,
                                                        nullptr, 0, 0, 1, kCopyLive) != 0) {
        // Without a rate there is no number to show, so the units are hidden as well.
        for (const StatusRateRow& row : StatusRateTable)
            if (CxSkinCtrl* unit = FindControl(row.unit))
                unit->SetVisible(FALSE, FALSE);
        if (value)
            value->SetText(u"");
        return value;
    }
    if (!value)
        return nullptr;
    // 44100 becomes 441, which selects "KHz2" and is shown as "44.1"; 48000 becomes 480 and is
    // shown as "48", without a decimal. A rate that is not in the table still shows its number,
    // but no unit.
    const long hundreds = rate / 100;
    const std::u16string text = FormatString(u"%ld", hundreds);
    CxSkinCtrl* shown = nullptr;
    for (const StatusRateRow& row : StatusRateTable) {
        CxSkinCtrl* unit = FindControl(row.unit);
        if (text == row.hundreds) {
            if (unit)
                unit->SetVisible(TRUE, FALSE);
            // Remembered so that a later row with the same unit does not hide it again: at 441
            // "KHz2" is shown by the first row, and the rows for 882 and 1920 refer to it too.
            shown = unit;
        } else if (unit && unit != shown) {
            unit->SetVisible(FALSE, FALSE);
        }
    }
    const long whole = hundreds / 10;
    const int tenth = int(hundreds % 10);
    value->SetText(
        (tenth ? FormatString(u"%ld.%d", whole, tenth) : FormatString(u"%ld", whole)).c_str());
    return value;
}

int CPanelStatusHandler::IsIndicatorSupported(int row) {
    if (row < kStatusFirstCaptureIndicator || row >= kStatusItemRows)
        return 0;
    IDriverInstance* link = GetDriverInstance();
    const std::u16string kind = row >= kStatusFirstRenderIndicator ? link->GetDefaultRenderName()
                                                                   : link->GetDefaultCaptureName();
    if (kind.empty())
        return 0;
    // The support name is the device kind followed by the row's suffix, so the EQ mark on
    // "Speaker" asks for "SpeakerEQ".
    return link->IsSupported(FormatString(u"%s%s", kind.c_str(), StatusItemTable[row].third));
}

int CPanelStatusHandler::GetIndicatorState(int row) {
    if (row < kStatusFirstCaptureIndicator || row >= kStatusItemRows)
        return 0;
    const StatusItemRow& item = StatusItemTable[row];
    bool ok = false;
    if (row < kStatusFirstRenderIndicator) {
        const int32_t v = ReadFlag(false, item.first, &ok);
        if (ok && v != 0)
            return v;
        // The echo indicator also stands for the magic voice, which has no place of its own.
        if (row == kStatusFirstCaptureIndicator)
            return ReadFlag(false, u"Enable_MAGICVOICE", &ok);
        return v;
    }
    const int32_t v = ReadFlag(true, item.first, &ok);
    if (!ok || v == 0)
        return 0;
    const int channels = ReadChannelCount();
    const std::u16string name = item.first;
    // Two rows share this property, one for speakers and one for headphones. It counts only with
    // two channels, and the second flag then decides which of the two marks is on: at 1 "ASH" is
    // on and "ASP" off, at any other value the reverse.
    if (name == u"Enable_RIRIRO_HPSPK_LFX") {
        if (channels != 2)
            return 0;
        const int32_t useHeadphone = ReadFlag(true, u"RIRIRO_HPSPK_USEHP", &ok);
        if (!ok)
            return 0;
        // The property name is the same in both rows, so the support suffix has to tell them
        // apart.
        const bool headphoneRow = std::u16string(item.third) == u"AurelSurroundHeadPhone";
        return useHeadphone == 1 ? headphoneRow : !headphoneRow;
    }
    // This pair counts as on only up to two channels, the pair below only above two. With six
    // channels the first pair therefore reports 0, even if its flag is set.
    if (name == u"Enable_DHDVS_LFX" || name == u"Enable_SURRSENS_LFX")
        return channels <= 2 ? v : 0;
    if (name == u"Enable_PLIIX_LFX" || name == u"Enable_NEOPC_LFX")
        return channels > 2 ? v : 0;
    return v;
}

void CPanelStatusHandler::RefreshIndicators() {
    for (int row = kStatusFirstCaptureIndicator; row < kStatusItemRows; ++row) {
        CxSkinCtrl* c = FindControl(StatusItemTable[row].second);
        if (!c)
            continue;
        const int supported = IsIndicatorSupported(row);
        // Visibility tells whether the device supports the effect, the enabled state whether it is
        // on. The state is not read for an unsupported row.
        c->SetVisible(supported != 0, TRUE);
        if (supported)
            c->SetEnabled(GetIndicatorState(row) != 0, FALSE);
    }
}

void CPanelStatusHandler::LayoutWrapPanels() {
    for (const StatusWrapPanelRow& row : StatusWrapPanelTable) {
        std::list<std::u16string> names;
        SplitByBar(row.list, names);
        RECT r{0, 0, 0, 0};
        if (CxSkinCtrl* panel = FindControl(row.panel))
            panel->GetRect(&r);
        // Three marks fill a column: a panel 60 high puts them at 0, 20 and 40, and the fourth
        // starts the next column at the top.
        const int slotHeight = (r.bottom - r.top) / 3;
        int x = 0, slot = 0, column = 0;
        bool any = false;
        for (const std::u16string& name : names) {
            CxSkinCtrl* c = FindControl(name.c_str());
            bool takes = c && c->IsVisible();
            // When the echo mark is not visible but the magic voice mark is, the slot is still
            // taken, so the marks after it leave that place free.
            if (!takes && name == u"CR") {
                CxSkinCtrl* mv = FindControl(u"MV");
                takes = mv && mv->IsVisible();
            }
            if (!takes)
                continue;
            any = true;
            // The slot may have been taken on behalf of "MV" while "CR" itself does not exist.
            if (c) {
                c->MoveTo(x, slot * slotHeight);
                RECT mark{0, 0, 0, 0};
                c->GetRect(&mark);
                column = std::max<int>(column, mark.right - mark.left);
            }
            if (++slot == 3) {
                // The next column one pixel beside the widest mark of this one.
                slot = 0;
                // A widest mark of 30 moves the next column 31 to the right. The fixed pitch
                // applies when no mark in the column gave a width.
                x += column > 0 ? column + 1 : kColumnPitch;
                column = 0;
            }
        }
        if (CxSkinCtrl* caption = FindControl(row.caption))
            caption->SetVisible(any, TRUE);
    }
}

void CPanelStatusHandler::Refresh() {
    RefreshDeviceNames();
    RefreshChannelNumber();
    RefreshSamplingRate();
    // This must run before LayoutWrapPanels, which gives slots according to the visibility set
    // here.
    RefreshIndicators();
    LayoutWrapPanels();
    if (m_pPanel)
        m_pPanel->Invalidate(FALSE);
}

void CPanelStatusHandler::OnPropertyChanged(const WCHAR*, const WCHAR* property) {
    const std::u16string name = property ? property : u"";
    // A change without a property name may concern anything, so everything is read again.
    if (name.empty()) {
        Refresh();
        return;
    }
    CxSkinCtrl* repaint = nullptr;
    if (name == u"DevChannelNumControl") {
        repaint = RefreshChannelNumber();
        // Some indicators depend on the channel count as well as on their own flag, so they are
        // worked out again.
        RefreshIndicators();
    } else if (name == u"DevSampleRateControl") {
        repaint = RefreshSamplingRate();
    } else {
        // The loop runs on after a match, because one property can drive several indicators. Only
        // their on or off state changes here; support and layout are not worked out again.
        for (int row = kStatusFirstCaptureIndicator; row < kStatusItemRows; ++row) {
            if (name != StatusItemTable[row].first)
                continue;
            repaint = FindControl(StatusItemTable[row].second);
            if (repaint)
                repaint->SetEnabled(GetIndicatorState(row) != 0, FALSE);
        }
    }
    if (repaint)
        repaint->Invalidate(TRUE);
}

int CPanelStatusHandler::IsChanged() {
    // Passing 0 reads both values without recording them, as the other comparisons in this method
    // do.
    if (ReadChannelCount(kCopyLive, 0) != ReadChannelCount(kCopyStored, 0))
        return 1;
    IDriverInstance* link = GetDriverInstance();
    {
        // The results of the two reads are not checked; both values start at 0, so reads that fail
        // without writing anything compare as equal.
        int32_t live = 0, stored = 0;
        void* pl = &live;
        void* ps = &stored;
        link->GetPropertyOnDefaultRender(u"DevSampleRateControl", &pl, kValueFlag, 0, nullptr, 0, 0,
                                         0, kCopyLive);
        link->GetPropertyOnDefaultRender(u"DevSampleRateControl", &ps, kValueFlag, 0, nullptr, 0, 0,
                                         0, kCopyStored);
        if (live != stored)
            return 1;
    }
    const int render = link->KindFromPrefix(link->GetDefaultRenderName());
    const int capture = link->KindFromPrefix(link->GetDefaultCaptureName());
    for (int row = kStatusFirstCaptureIndicator; row < kStatusItemRows; ++row) {
        const StatusItemRow& item = StatusItemTable[row];
        // An effect that the skin does not show or the device does not support cannot count as a
        // change.
        if (!FindControl(item.second) || !IsIndicatorSupported(row))
            continue;
        const int kind = row < kStatusFirstRenderIndicator ? capture : render;
        if (DiffersOnKind(kind, item.first))
            return 1;
        // The echo row also stands for the magic voice, as in GetIndicatorState, so both flags are
        // compared.
        if (row == kStatusFirstCaptureIndicator && DiffersOnKind(kind, u"Enable_MAGICVOICE"))
            return 1;
        // The headphone flag decides which of the two marks is lit, so a difference there counts
        // even if the effect itself is unchanged.
        if (std::u16string(item.first) == u"Enable_RIRIRO_HPSPK_LFX" &&
            DiffersOnKind(kind, u"RIRIRO_HPSPK_USEHP"))
            return 1;
    }
    return 0;
}

void CPanelStatusHandler::RefreshControls() {
    TranslateControls(this, m_pPanel, 1);
}

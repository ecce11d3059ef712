/*
 * Lets the user pick a sampling rate, a bit depth or an encoded output, and shows just the choices
 * the driver reports as supported. The settings themselves live in the driver and are read again
 * through the small helpers below; the handler keeps only the slot positions it took from the
 * layout. Refresh is the hub: it records the slots, packs the rates, picks the checked radio, then
 * settles the bit-depth group and the two diagrams. The slots must be recorded before the first
 * packing moves a canvas. OnButtonClicked writes first and then updates the panel from what the
 * driver reports.
 */
#include "controlprogram/handlers/device/SamplingRateHandler.h"

#include <cstdint>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"

// UpdateRateChoices packs the supported rates in this order, and kFallbackRateRow is an index into
// the table, so moving the 48000 row away from index 1 changes the fallback.
const SampleRateEntry SampleRateTable[kSampleRateCount] = {
    {44100, u"Canvas44100", u"Hz44100", u"Diagram44100"},
    {48000, u"Canvas48000", u"Hz48000", u"Diagram48000"},
    {88200, u"Canvas88200", u"Hz88200", u"Diagram88200"},
    {96000, u"Canvas96000", u"Hz96000", u"Diagram96000"},
    {176400, u"Canvas176400", u"Hz176400", u"Diagram176400"},
    {192000, u"Canvas192000", u"Hz192000", u"Diagram192000"},
    {384000, u"Canvas384000", u"Hz384000", u"Diagram384000"},
};

namespace sampling_rate_detail {

// The canvases whose top-left corners are the slots, in slot order.
constexpr const WCHAR* kSlotCanvases[CSamplingRateHandler::kSlotCount] = {
    u"Canvas44100", u"Canvas96000",  u"Canvas48000", u"Canvas176400",
    u"Canvas88200", u"Canvas192000", u"Canvas384000"};

struct RateBitDepthEntry {
    short bits;
    const WCHAR* canvas;
};
constexpr RateBitDepthEntry kRateBitDepths[3] = {
    {16, u"Canvas16"}, {24, u"Canvas24"}, {32, u"Canvas32"}};

// The argument block of IsSupportFormat.
#pragma pack(push, 1)
struct RateFormatArgs {
    uint16_t channels;
    uint16_t bits;
    uint32_t rate;
};
#pragma pack(pop)
static_assert(sizeof(RateFormatArgs) == 8);

// A live read with the stored copy updated; `fallback` stays when it fails.
int ReadRateFlag(const WCHAR* name, int size, int fallback) {
    int value = fallback;
    void* out = &value;
    if (GetDriverInstance()->GetProperty(name, &out, 1, size, nullptr, 0, 0, 1, 0) != 0)
        return fallback;
    return value;
}

// Like ReadRateFlag for a 16-bit value: the buffer is a short and the size passed is 2. A failed
// read gives 0, which callers pass on as a channel count or bit depth of 0.
short ReadRateShort(const WCHAR* name) {
    short value = 0;
    void* out = &value;
    if (GetDriverInstance()->GetProperty(name, &out, 1, 2, nullptr, 0, 0, 1, 0) != 0)
        return 0;
    return value;
}

// Asks the driver about one combination of channels, bits and rate. A failed call counts as
// unsupported, and so does an answer other than 1.
bool IsRateFormatSupported(int channels, int bits, int rate) {
    RateFormatArgs args{uint16_t(channels), uint16_t(bits), uint32_t(rate)};
    int value = 0;
    void* out = &value;
    void* block = &args;
    const int r = GetDriverInstance()->GetProperty(u"IsSupportFormat", &out, 1, 0, &block, 4,
                                                   int(sizeof args), 1, 0);
    return r == 0 && value == 1;
}

// Live and stored copy differ (no stored copy written).
bool RateDiffersFromStored(const WCHAR* name, int size) {
    // Both start at 0 so that a two-byte read leaves equal upper halves, and so that two reads
    // that fill nothing compare as equal.
    int live = 0, stored = 0;
    void* a = &live;
    void* b = &stored;
    IDriverInstance* link = GetDriverInstance();
    link->GetProperty(name, &a, 1, size, nullptr, 0, 0, 0, 0);
    link->GetProperty(name, &b, 1, size, nullptr, 0, 0, 0, 1);
    return live != stored;
}

void RateShow(CBaseHandler& h, const WCHAR* name, BOOL visible, BOOL redraw) {
    if (CxSkinCtrl* c = h.FindControl(name))
        c->SetVisible(visible, redraw);
}

void RateEnable(CBaseHandler& h, const WCHAR* name, BOOL enable) {
    if (CxSkinCtrl* c = h.FindControl(name))
        c->SetEnabled(enable, 0);
}

// Matches exactly: 44100 gives row 0, while 32000, or the 0 of a failed read, gives the 48000 row.
const SampleRateEntry& RateRowOf(int rate) {
    for (const SampleRateEntry& row : SampleRateTable)
        if (row.rate == rate)
            return row;
    return SampleRateTable[kFallbackRateRow];
}

}  // namespace sampling_rate_detail

using namespace sampling_rate_detail;

int CSamplingRateHandler::SetSampleRate(int rate) {
    return GetDriverInstance()->SetProperty(u"DevSampleRateControl", &rate, 1, 0, nullptr, 0, 0);
}

int CSamplingRateHandler::GetSampleRate() {
    return ReadRateFlag(u"DevSampleRateControl", 0, 0);
}

int CSamplingRateHandler::SetBitDepth(short bits) {
    const int r =
        GetDriverInstance()->SetProperty(u"DevBitDepthControl", &bits, 1, 2, nullptr, 0, 0);
    if (CMainHandler* main = GetMainHandler())
        static_cast<IMainHandler*>(main)->OnPropertyChanged(u"DevBitDepthControl", 0);
    return r;
}

short CSamplingRateHandler::GetBitDepth() {
    return ReadRateShort(u"DevBitDepthControl");
}

int CSamplingRateHandler::IsDolbyDigitalLiveSupported() {
    return GetDriverInstance()->IsSupported(u"IsSupportDolbyDigitalLive");
}

int CSamplingRateHandler::SetDolbyDigitalLive(int on) {
    int value = on ? 1 : 0;
    return GetDriverInstance()->SetProperty(u"DolbyDigitalLiveControl", &value, 1, 0, nullptr, 0,
                                            0);
}

int CSamplingRateHandler::GetDolbyDigitalLive() {
    if (!IsDolbyDigitalLiveSupported())
        return 0;
    return ReadRateFlag(u"DolbyDigitalLiveControl", 0, 0) == 1 ? 1 : 0;
}

int CSamplingRateHandler::IsDTSInteractiveSupported() {
    return GetDriverInstance()->IsSupported(u"IsSupportDTSInteractive");
}

int CSamplingRateHandler::SetDTSInteractive(int on) {
    int value = on ? 1 : 0;
    return GetDriverInstance()->SetProperty(u"DTSInteractiveControl", &value, 1, 0, nullptr, 0, 0);
}

int CSamplingRateHandler::GetDTSInteractive() {
    if (!IsDTSInteractiveSupported())
        return 0;
    return ReadRateFlag(u"DTSInteractiveControl", 0, 0) == 1 ? 1 : 0;
}

// Runs once, while the canvases still stand where the layout put them. Recording again after
// UpdateRateChoices has moved them would take the packed positions for slots.
void CSamplingRateHandler::RecordRateSlots() {
    if (m_nSlotsRecorded)
        return;
    for (int i = 0; i < kSlotCount; ++i) {
        m_slots[i] = POINT{0, 0};
        m_slotFound[i] = false;
        if (CxSkinCtrl* c = FindControl(kSlotCanvases[i])) {
            m_slots[i] = c->GetPosition();
            m_slotFound[i] = true;
        }
    }
    m_nSlotsRecorded = 1;
}

// Fills the slots from the front so that hidden rates leave no gaps. With just 44100, 48000, 96000
// and 192000 supported and all slots found, they take slots 0 to 3, so 48000 lands where the
// layout had Canvas96000, and 96000 where it had Canvas48000. Support is asked for the current
// channel count and bit depth, so the list can differ after either changes.
void CSamplingRateHandler::UpdateRateChoices() {
    const int channels = ReadRateShort(u"DevChannelNumControl");
    const int bits = GetBitDepth();
    int next = 0;
    for (const SampleRateEntry& row : SampleRateTable) {
        const bool supported = IsRateFormatSupported(channels, bits, row.rate);
        CxSkinCtrl* canvas = FindControl(row.canvas);
        if (!canvas)
            continue;
        canvas->SetEnabled(1, 0);
        if (!supported) {
            canvas->SetVisible(0, 0);
            continue;
        }
        // Slots whose canvas the layout lacks have no position: they are passed over, and a
        // rate left without a slot stays where the layout put it.
        while (next < kSlotCount && !m_slotFound[next])
            ++next;
        if (next < kSlotCount) {
            canvas->MoveTo(m_slots[next].x, m_slots[next].y);
            ++next;
        }
        canvas->SetVisible(1, 0);
    }
}

// A depth other than 24 or 32, including the 0 of a failed read, checks the 16-bit radio.
void CSamplingRateHandler::UpdateBitDepthRadio() {
    const short bits = GetBitDepth();
    const WCHAR* name = bits == 24 ? u"BitDepth24" : bits == 32 ? u"BitDepth32" : u"BitDepth16";
    if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(name)))
        radio->CheckInGroup(0);
}

// The depths are shown only when there are at least two to choose from. If 16 and 24 bits are
// supported, offered is 2 and Canvas16 and Canvas24 appear; if just 16 is, the three canvases and
// DiagramBits are hidden. With enable 0 the group is disabled and what is shown stays as it was.
void CSamplingRateHandler::UpdateBitDepthChoices(int enable) {
    RateEnable(*this, u"CanvasBitDepth", enable ? 1 : 0);
    if (enable) {
        const int channels = ReadRateShort(u"DevChannelNumControl");
        const int rate = GetSampleRate();
        bool supported[3] = {};
        int offered = 0;
        for (int i = 0; i < 3; ++i) {
            supported[i] = IsRateFormatSupported(channels, kRateBitDepths[i].bits, rate);
            if (CxSkinCtrl* c = FindControl(kRateBitDepths[i].canvas)) {
                c->SetEnabled(1, 0);
                if (supported[i])
                    ++offered;
            }
        }
        for (int i = 0; i < 3; ++i)
            RateShow(*this, kRateBitDepths[i].canvas, supported[i] && offered > 1, 1);
        RateShow(*this, u"DiagramBits", offered > 1, 1);
    }
    RateEnable(*this, u"DiagramBits", 1);
}

// Hides the diagrams that do not apply without a redraw, then shows the picked one and redraws.
// Depths other than 24 and 32 take the 16-bit diagram, unknown rates the 48000 one.
void CSamplingRateHandler::ShowDiagram(int which) {
    const WCHAR* picked = nullptr;
    if (which == 1) {
        const int rate = GetSampleRate();
        for (const SampleRateEntry& row : SampleRateTable)
            RateShow(*this, row.diagram, 0, 0);
        picked = RateRowOf(rate).diagram;
    } else {
        const short bits = GetBitDepth();
        if (bits == 32)
            picked = u"Diagram32Bits";
        else
            RateShow(*this, u"Diagram32Bits", 0, 0);
        if (bits == 24)
            picked = u"Diagram24Bits";
        else
            RateShow(*this, u"Diagram24Bits", 0, 0);
        if (!picked)
            picked = u"Diagram16Bits";
        else
            RateShow(*this, u"Diagram16Bits", 0, 0);
    }
    if (CxSkinCtrl* c = FindControl(picked)) {
        c->SetVisible(1, 1);
        c->SetEnabled(1, 0);
    }
}

void CSamplingRateHandler::Refresh() {
    RecordRateSlots();
    UpdateRateChoices();
    int bitDepthEnable = 1;
    CxSkinCtrl* chosen = nullptr;
    bool encoded = false;
    // DTS Interactive is looked at first: when it is on, Dolby Digital Live is not asked about and
    // its canvas is left as it was. If the layout has no canvas for an output, that output is not
    // considered.
    if (CxSkinCtrl* dts = FindControl(u"CanvasDTSInteractive")) {
        const int s = IsDTSInteractiveSupported();
        dts->SetVisible(s ? 1 : 0, 0);
        if (s && GetDTSInteractive()) {
            chosen = FindControl(u"DTSInteractive");
            bitDepthEnable = 0;
            encoded = true;
        }
    }
    if (!encoded) {
        if (CxSkinCtrl* ddl = FindControl(u"CanvasDolbyDigitalLive")) {
            const int s = IsDolbyDigitalLiveSupported();
            ddl->SetVisible(s ? 1 : 0, 0);
            if (s && GetDolbyDigitalLive()) {
                chosen = FindControl(u"DolbyDigitalLive");
                bitDepthEnable = 0;
            }
        }
    }
    // Either no encoded output is on or its radio is missing, so the current rate's radio is
    // checked instead. In the second case the bit-depth choice still stays off.
    if (!chosen) {
        const int rate = GetSampleRate();
        chosen = FindControl(RateRowOf(rate).radio);
        if (!chosen)
            chosen = FindControl(SampleRateTable[kFallbackRateRow].radio);
    }
    if (auto* radio = dynamic_cast<CxSkinRadioButton*>(chosen))
        radio->CheckInGroup(0);
    UpdateBitDepthRadio();
    UpdateBitDepthChoices(bitDepthEnable);
    ShowDiagram(1);
    ShowDiagram(0);
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

// A click on a rate, depth or encoded output ends here, so the three properties are announced
// together whichever one was written.
void CSamplingRateHandler::NotifyFormatChanged() {
    NotifyChanged(u"DevSampleRateControl");
    NotifyChanged(u"DolbyDigitalLiveControl");
    NotifyChanged(u"DTSInteractiveControl");
}

int CSamplingRateHandler::OnButtonClicked(const WCHAR* name) {
    if (!name)
        return 0;
    const std::u16string_view n(name);
    if (n == u"DTSInteractive" || n == u"DolbyDigitalLive") {
        if (n == u"DTSInteractive")
            SetDTSInteractive(1);
        else
            SetDolbyDigitalLive(1);
        Refresh();
        NotifyFormatChanged();
        return 1;
    }
    for (const RateBitDepthEntry& depth : kRateBitDepths) {
        std::u16string radio = u"BitDepth";
        // Skips the six letters of Canvas, so Canvas24 gives BitDepth24; a canvas renamed with a
        // prefix of another length would no longer match its radio.
        radio += depth.canvas + 6;  // "16", "24" or "32"
        if (n == radio) {
            SetBitDepth(depth.bits);
            ShowDiagram(0);
            UpdateBitDepthChoices(1);
            if (m_pPanel)
                m_pPanel->Invalidate(0);
            NotifyFormatChanged();
            return 1;
        }
    }
    for (const SampleRateEntry& row : SampleRateTable) {
        if (n == row.radio) {
            SetSampleRate(row.rate);
            NotifyChanged(u"DevSampleRateControl");
            Refresh();
            NotifyFormatChanged();
            return 1;
        }
    }
    return 0;
}

// Compares the rate and the bit depth with their stored copies; the encoded outputs do not count
// here.
int CSamplingRateHandler::IsChanged() {
    if (RateDiffersFromStored(u"DevSampleRateControl", 0))
        return 1;
    return RateDiffersFromStored(u"DevBitDepthControl", 2) ? 1 : 0;
}

/*
 * Moves the bass management values between the driver, a cache and the panel. Refresh reads the
 * driver into the cache and then sets the controls from it; control events write to the driver,
 * and the switch, frequency and level are cached only once that succeeds. The speaker flags
 * differ, because all seven share one bit mask property: a flag is cached first and the mask is
 * then built from the whole array. The cache therefore has to be filled from the device before a
 * speaker is changed, or the other speakers' bits go out as the zeros they start with.
 */
#include "controlprogram/handlers/effects/FlexBassHandler.h"

#include <limits>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinSlider.h"

namespace flex_bass_handler_detail {

constexpr const char16_t* kFbEnable = u"Enable_BM_GFX";
constexpr const char16_t* kFbFrequency = u"BM_Slider_Frequency";
constexpr const char16_t* kFbBassLevel = u"BM_Slider_BassLevel";
constexpr const char16_t* kFbLarge = u"BM_LargeSpeaker";
constexpr const char16_t* kFbChannels = u"DevChannelNumControl";

// Names the two pictures of one speaker and its bit in the mask. The position in the table is its
// index everywhere: 0 and 2 are the front pair, 1 the centre, 3 and 4 the sides, 5 and 6 the back
// pair. Reordering it would break the group setters and FbInLayout.
struct FbSpeaker {
    const char16_t* large;
    const char16_t* small;
    int mask;
};
// The masks are the speaker-position bits of a multichannel format's channel mask.
constexpr FbSpeaker kFbSpeakers[CFlexBassHandler::kSpeakerCount] = {
    {u"FrontL_LARGE", u"FrontL", 0x1},   {u"Center_LARGE", u"Center", 0x4},
    {u"FrontR_LARGE", u"FrontR", 0x2},   {u"SideLS_LARGE", u"SideLS", 0x200},
    {u"SideRS_LARGE", u"SideRS", 0x400}, {u"BackLB_LARGE", u"BackLB", 0x10},
    {u"BackRB_LARGE", u"BackRB", 0x20},
};

// One combo box stands for a whole group; shownIndex is the speaker whose flag it displays, the
// left one of a pair.
struct FbGroup {
    const char16_t* combo;
    const char16_t* title;  // null: none
    int shownIndex;
    int minChannels;  // 0: always visible
};
// The channel limits agree with FbInLayout: with 6 channels centre and back are visible and the
// sides hidden, with 4 only the back joins the front.
constexpr FbGroup kFbGroups[] = {
    {u"FrontLR", nullptr, 0, 0},
    {u"CenterCombox", u"ComboxTitle_C", 1, 6},
    {u"SideLR", u"ComboxTitle_LsRs", 3, 8},
    {u"BackLR", u"ComboxTitle_LbRb", 5, 4},
};

// Whether a speaker is part of an output with that many channels.
bool FbInLayout(int index, int channels) {
    switch (channels) {
    case 2:
        return index == 0 || index == 2;
    case 4:
        return index == 0 || index == 2 || index == 5 || index == 6;
    case 6:
        return index != 3 && index != 4;
    // Any other count, 8 included, shows all seven speakers.
    default:
        return true;
    }
}

short FbReadChannels(bool defaultRender, int selector, int record) {
    // The property is a 16-bit number, hence the size 2 below. Starting at 0 means that a read
    // which stores nothing answers 0.
    short channels = 0;
    void* out = &channels;
    IDriverInstance* link = GetDriverInstance();
    if (defaultRender)
        link->GetPropertyOnDefaultRender(kFbChannels, &out, kValueFlag, 2, nullptr, 0, 0, record,
                                         selector);
    else
        link->GetProperty(kFbChannels, &out, kValueFlag, 2, nullptr, 0, 0, record, selector);
    return channels;
}

// The level offset added or removed without leaving the integer range.
int FbShifted(int value, int by) {
    // The sum is formed in a wider type, so it can be compared with the limits before narrowing.
    // With the offset 12, panel level -12 goes out as 0 and 3 as 15; reading back subtracts the
    // same 12.
    const long long v = static_cast<long long>(value) + by;
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

bool FlexIs(const WCHAR* name, const char16_t* wanted) {
    return name && std::u16string_view(name) == wanted;
}

}  // namespace flex_bass_handler_detail

using namespace flex_bass_handler_detail;

CFlexBassHandler::CFlexBassHandler() {
    m_strName = u"FlexBassHandler";
}

CFlexBassHandler::~CFlexBassHandler() = default;

// May be null when the panel has no such slider, so Refresh tests the result before using it.
IxSkinSlider* CFlexBassHandler::GetFrequencySlider() {
    return Find<IxSkinSlider>(u"CutFrequency");
}

IxSkinSlider* CFlexBassHandler::GetBassLevelSlider() {
    return Find<IxSkinSlider>(u"BassLevel");
}

int CFlexBassHandler::SetEnable(int value) {
    if (WriteValue(kFbEnable, value, kValueFlag) != 0)
        return 0;
    // Cached before Refresh, so that the new state remains if the live read fails.
    m_nEnabled = value;
    Refresh();
    Report(kFbEnable, 1);
    return 1;
}

int CFlexBassHandler::SetFrequency(int value) {
    if (WriteValue(kFbFrequency, value, kValueFlag) != 0)
        return 0;
    Report(kFbFrequency, 0);
    m_nFrequency = value;
    return 1;
}

int CFlexBassHandler::SetBassLevel(int position) {
    if (WriteValue(kFbBassLevel, FbShifted(position, kLevelOffset), kValueFlag) != 0)
        return 0;
    Report(kFbBassLevel, 0);
    // The cache keeps the panel position without the offset, as ReadDeviceState does.
    m_nBassLevel = position;
    return 1;
}

// Makes two writes. Starting with no large speakers, the first sends 0x1 and the second 0x3. Since
// the left flag stays cached even if the first write fails, the second carries both bits, and its
// result is the answer.
int CFlexBassHandler::SetFrontLarge(int large) {
    SetSpeakerLarge(0, large != 0 ? 1 : 0);
    return SetSpeakerLarge(2, large != 0 ? 1 : 0);
}

int CFlexBassHandler::SetSideLarge(int large) {
    SetSpeakerLarge(3, large != 0 ? 1 : 0);
    return SetSpeakerLarge(4, large != 0 ? 1 : 0);
}

// Works like the front pair: from an empty mask it sends 0x10, then 0x30.
int CFlexBassHandler::SetBackLarge(int large) {
    SetSpeakerLarge(5, large != 0 ? 1 : 0);
    return SetSpeakerLarge(6, large != 0 ? 1 : 0);
}

int CFlexBassHandler::SetCenterLarge(int large) {
    return SetSpeakerLarge(1, large != 0 ? 1 : 0);
}

int CFlexBassHandler::SetSpeakerLarge(int index, int large) {
    if (index < 0 || index >= kSpeakerCount)
        return 0;
    m_large[index] = large;
    // The property holds all speakers at once, so the mask is rebuilt from every flag; sending one
    // bit alone would turn the others small.
    int bits = 0;
    for (int i = 0; i < kSpeakerCount; ++i) {
        if (m_large[i])
            bits |= kFbSpeakers[i].mask;
    }
    if (WriteValue(kFbLarge, bits, kValueFlag) != 0)
        return 0;
    SetVisible(kFbSpeakers[index].small, large == 0, FALSE);
    SetVisible(kFbSpeakers[index].large, large != 0, TRUE);
    Report(kFbLarge, 0);
    return 1;
}

// Each value is read on its own, and a failed read leaves the previous one in the cache.
void CFlexBassHandler::ReadDeviceState() {
    int value = 0;
    if (TryReadLive(kFbEnable, kValueFlag, &value))
        m_nEnabled = value;
    if (TryReadLive(kFbFrequency, kValueFlag, &value))
        m_nFrequency = value;
    if (TryReadLive(kFbBassLevel, kValueFlag, &value))
        m_nBassLevel = FbShifted(value, -kLevelOffset);
    if (TryReadLive(kFbLarge, kValueFlag, &value)) {
        // A mask of 0x33 marks the front and back pairs as large and clears the other three flags.
        for (int i = 0; i < kSpeakerCount; ++i)
            m_large[i] = (value & kFbSpeakers[i].mask) != 0 ? 1 : 0;
    }
    short channels = 0;
    void* out = &channels;
    if (GetDriverInstance()->GetProperty(kFbChannels, &out, kValueFlag, 2, nullptr, 0, 0, 1,
                                         kCopyLive) == 0)
        m_nChannels = channels;
}

void CFlexBassHandler::ShowSpeaker(int index, int large) {
    const FbSpeaker& s = kFbSpeakers[index];
    // Unless the panel has both pictures, neither is touched.
    if (!FindControl(s.large) || !FindControl(s.small))
        return;
    // A speaker outside the current layout has both pictures hidden, whatever its flag.
    const bool shown = FbInLayout(index, m_nChannels);
    SetVisible(s.large, shown && large, FALSE);
    SetVisible(s.small, shown && !large, FALSE);
}

void CFlexBassHandler::Refresh() {
    // Must come first, since everything below is drawn from the cache, including the channel count
    // that decides visibility.
    ReadDeviceState();
    SetCheck(u"BtnEnableFlexBass", m_nEnabled, 0);
    if (IxSkinSlider* s = GetBassLevelSlider())
        s->SetPos(float(m_nBassLevel), 0);
    if (IxSkinSlider* s = GetFrequencySlider())
        s->SetPos(float(m_nFrequency), 0);
    for (int i = 0; i < kSpeakerCount; ++i)
        ShowSpeaker(i, m_large[i]);
    for (const FbGroup& g : kFbGroups) {
        if (auto* combo = Find<IxSkinComboBox>(g.combo))
            combo->SetCurSel(m_large[g.shownIndex] ? 1 : 0, 0);
        // The front group, the only one without a title, has the limit 0, so its null title never
        // reaches SetVisible.
        if (g.minChannels > 0) {
            const BOOL shown = m_nChannels >= g.minChannels ? TRUE : FALSE;
            SetVisible(g.combo, shown, FALSE);
            SetVisible(g.title, shown, FALSE);
        }
    }
    SetVisible(u"ImgWoofer", m_nChannels >= 6 ? TRUE : FALSE, FALSE);
    SetEnabled(u"MainContent", m_nEnabled ? TRUE : FALSE);
    SetEnabled(u"FB_Logo", m_nEnabled ? TRUE : FALSE);
    InvalidatePanel();
}

int CFlexBassHandler::IsChanged() {
    // A changed channel count on the default output counts as a change even while the effect is
    // off.
    if (FbReadChannels(true, kCopyLive, 0) != FbReadChannels(true, kCopyStored, 0))
        return 1;
    int live = 0;
    if (DiffersFromStored(kFbEnable, kValueFlag, &live))
        return 1;
    // With the effect off, differences in level, frequency or speakers are ignored.
    if (live == 0)
        return 0;
    for (const char16_t* name : {kFbBassLevel, kFbFrequency, kFbLarge}) {
        if (DiffersFromStored(name, kValueFlag))
            return 1;
    }
    return 0;
}

int CFlexBassHandler::OnButtonClicked(const WCHAR* name) {
    if (FlexIs(name, u"BtnEnableFlexBass"))
        SetEnable(m_nEnabled == 0 ? 1 : 0);
    return 1;
}

int CFlexBassHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    const int position = effect_frame::TruncatePosition(value);
    if (FlexIs(name, u"BassLevel")) {
        SetBassLevel(position);
        return 1;
    }
    if (FlexIs(name, u"CutFrequency")) {
        SetFrequency(position);
        return 1;
    }
    return 0;
}

// The combo index serves directly as the flag: 0 is small and anything else large, matching what
// Refresh selects.
void CFlexBassHandler::OnSelectionChanged(const WCHAR* name, int index) {
    if (FlexIs(name, u"FrontLR"))
        SetFrontLarge(index);
    else if (FlexIs(name, u"BackLR"))
        SetBackLarge(index);
    else if (FlexIs(name, u"CenterCombox"))
        SetCenterLarge(index);
    else if (FlexIs(name, u"SideLR"))
        SetSideLarge(index);
}

void CFlexBassHandler::InitDefaultSettings(int kind) {
    // The level is in device scale, so the offset itself means panel level 0.
    static const effect_frame::DefaultValue values[] = {
        {kFbEnable, kValueFlag, 0},
        {kFbFrequency, kValueFlag, 100},
        {kFbBassLevel, kValueFlag, kLevelOffset},
        {kFbLarge, kValueFlag, 0},
    };
    effect_frame::WriteDefaultsIfEnableMissing(kind, values, 4);
}

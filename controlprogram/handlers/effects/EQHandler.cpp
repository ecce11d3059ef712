/*
 * Keeps a copy of the equaliser's switch and bands in members and moves values between that copy,
 * the driver and the controls. Refresh loads the copy from the driver, and UpdateControls draws
 * from the copy alone. The current preset is not read from the driver but found by comparing the
 * bands with the built-in curves, so it must be worked out again after a band changes. Each
 * output's constructor sets its name and then loads its profiles.
 */
#include "controlprogram/handlers/effects/EQHandler.h"

#include <cmath>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

using namespace eq_tables;

namespace eq_handler_detail {

constexpr const char16_t* kEnable = u"Enable_EQ_GFX";
constexpr const char16_t* kProfileList = u"EQProfileList";
constexpr const char16_t* kProfileName = u"EQProfileName";
constexpr const char16_t* kProfileControls[] = {u"BtnSave", u"BtnDelete", kProfileName,
                                                kProfileList};

}  // namespace eq_handler_detail

using namespace eq_handler_detail;

CEQHandler::CEQHandler() {
    m_strName = u"EQHandler";
}

CEQHandler::~CEQHandler() = default;

// Decides by m_strName, so it answers false until the quarter handler's constructor has replaced
// the base class's name.
bool CEQHandler::IsQuarter() const {
    return m_strName == u"SpeakerQuarterEQHandler";
}

// Needs kBandCount values. The first curve with every band within 0.05 wins: 2.96 matches a
// preset's 3, 2.9 does not. A NaN fails the comparison and so matches no preset.
int CEQHandler::MatchPreset(const float* values) {
    for (int p = 0; p < kPresetCount; ++p) {
        bool all = true;
        for (int b = 0; b < kBandCount && all; ++b) {
            const float difference = kPresetValues[p][b] - values[b];
            all = std::fabs(double(difference)) <= 0.05;
        }
        if (all)
            return p;
    }
    return kUserDefined;
}

void CEQHandler::ReadDeviceState() {
    m_nEnable = ReadLive(kEnable, kValueFlag, 0);
    // The driver's band values are whole numbers, so any fraction a slider left in m_bands is gone
    // after this.
    for (int b = 0; b < kBandCount; ++b)
        m_bands[size_t(b)] = float(ReadLive(kBandProperties[b], kValueInt, 0));
    m_nCurrentPreset = MatchPreset(m_bands.data());
}

void CEQHandler::Refresh() {
    ReadDeviceState();
    SetCheck(u"BtnEnableEQ", m_nEnable, 0);
    UpdateControls(1, 1, 1);
    InvalidatePanel();
}

// Each flag selects one group of controls, so a caller can leave alone the group the user is
// working with. The logo is updated on every call.
void CEQHandler::UpdateControls(int sliders, int presets, int profile) {
    const BOOL on = m_nEnable ? TRUE : FALSE;
    if (sliders) {
        for (int b = 0; b < kBandCount; ++b) {
            SetSliderPos(kBandSliders[b], m_bands[size_t(b)], 0);
            SetEnabled(kBandSliders[b], on);
        }
        SetEnabledAll(kLabels, kLabelCount, on);
    }
    SetEnabled(u"EQ_Logo", on);
    if (presets) {
        for (int p = 0; p < kPresetButtonCount; ++p) {
            SetCheck(kPresetButtons[p], p == m_nCurrentPreset ? 1 : 0, 0);
            SetEnabled(kPresetButtons[p], on);
        }
    }
    if (profile) {
        SetEnabledAll(kProfileControls, 4, on);
        if (auto* list = Find<IxSkinComboBox>(kProfileList)) {
            // Filled only while empty, in map order; later changes to m_profiles do not appear
            // until the list has been emptied.
            if (list->GetCount() == 0) {
                for (const auto& [name, bands] : m_profiles) {
                    const int index = list->AddString(name);
                    if (index != -1)
                        list->SetItemText(index, name);
                }
            }
            const int count = list->GetCount();
            // Keeps the index inside the list: with 5 items, 7 becomes 4 and -1 becomes 0. An
            // empty list also gives 0.
            if (count <= 0 || m_nSelectedProfile < 0)
                m_nSelectedProfile = 0;
            else if (m_nSelectedProfile > count - 1)
                m_nSelectedProfile = count - 1;
            list->SetCurSel(m_nSelectedProfile, 0);
        }
    }
}

int CEQHandler::IsChanged() {
    int device = 0;
    if (DiffersFromStored(kEnable, kValueFlag, &device))
        return 1;
    // A switched-off equaliser has no changed bands, whatever the sliders hold.
    if (device == 0)
        return 0;
    for (int b = 0; b < kBandCount; ++b) {
        if (DiffersFromStored(kBandProperties[b], kValueInt))
            return 1;
    }
    return 0;
}

int CEQHandler::OnButtonClicked(const WCHAR* name) {
    // Building a string_view from null is undefined, so this test must come first.
    if (!name)
        return 0;
    const std::u16string_view n(name);
    if (n == u"BtnEnableEQ")
        return SwitchEnable();
    if (n == u"BtnSave")
        return SaveUserProfile();
    if (n == u"BtnDelete")
        return DeleteUserProfile(m_nSelectedProfile);
    const int preset = effect_frame::IndexOfName(kPresetButtons, kPresetButtonCount, name);
    if (preset < 0)
        return 0;
    if (preset < kPresetCount)
        return ApplyPreset(preset);
    // A button beyond the built-in curves loads the selected user profile; the panel is read again
    // only when that answers 0.
    const int result = LoadUserProfile(m_nSelectedProfile);
    if (result == 0)
        Refresh();
    return result;
}

void CEQHandler::OnSelectionChanged(const WCHAR*, int index) {
    m_nSelectedProfile = index;
    LoadUserProfile(index);
    StoreSelectedIndex();
}

// The last argument is ignored, so every reported move writes the band. Sliders are not redrawn
// here, only the preset buttons, whose match may have changed.
int CEQHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    int result = 0;
    const int band = effect_frame::IndexOfName(kBandSliders, kBandCount, name);
    if (band >= 0) {
        result = SetBand(band, value);
        Report(kBandProperties[band], 0);
    }
    m_nCurrentPreset = MatchPreset(m_bands.data());
    UpdateControls(0, 1, 0);
    InvalidatePanel();
    return result;
}

int CEQHandler::SwitchEnable() {
    m_nEnable = m_nEnable == 0 ? 1 : 0;
    if (WriteValue(kEnable, m_nEnable, kValueFlag) != 0)
        return 0;
    Refresh();
    Report(kEnable, 1);
    return 1;
}

int CEQHandler::SetBand(int band, float value) {
    if (band < 0 || band >= kBandCount)
        return 0;
    // The driver gets the value from TruncatePosition, while m_bands keeps the slider's own
    // position. A refused write leaves m_bands unchanged.
    if (WriteValue(kBandProperties[band], effect_frame::TruncatePosition(value), kValueInt) != 0)
        return 0;
    m_bands[size_t(band)] = value;
    return 1;
}

int CEQHandler::ApplyPreset(int preset) {
    // The unsigned comparison also rejects negative numbers: -1 becomes the largest unsigned
    // value. The answer is 0 both here and after a preset has been applied.
    if (unsigned(preset) > unsigned(kPresetCount - 1))
        return 0;
    m_nCurrentPreset = preset;
    for (int b = 0; b < kBandCount; ++b) {
        // A band whose write fails keeps its old value in m_bands, and its slider then shows that
        // value.
        SetBand(b, kPresetValues[preset][b]);
        Report(kBandProperties[b], 0);
    }
    UpdateControls(1, 0, 0);
    InvalidatePanel();
    return 0;
}

void CEQHandler::InitDefaultSettings(int kind) {
    // Switch off and all ten bands at 0. The count of 11 below is the switch plus the bands and
    // must change with this table.
    static const effect_frame::DefaultValue kDefaults[] = {
        {kEnable, kValueFlag, 0},       {u"EQ_Slider1", kValueInt, 0},
        {u"EQ_Slider2", kValueInt, 0},  {u"EQ_Slider3", kValueInt, 0},
        {u"EQ_Slider4", kValueInt, 0},  {u"EQ_Slider5", kValueInt, 0},
        {u"EQ_Slider6", kValueInt, 0},  {u"EQ_Slider7", kValueInt, 0},
        {u"EQ_Slider8", kValueInt, 0},  {u"EQ_Slider9", kValueInt, 0},
        {u"EQ_Slider10", kValueInt, 0},
    };
    effect_frame::WriteDefaultsIfEnableMissing(kind, kDefaults, 11);
}

CSpeakerEQHandler::CSpeakerEQHandler() {
    m_strName = u"SpeakerEQHandler";
    LoadProfileFile();
}

CSpeakerQuarterEQHandler::CSpeakerQuarterEQHandler() {
    m_strName = u"SpeakerQuarterEQHandler";
    LoadProfileFile();
}

CHeadPhoneEQHandler::CHeadPhoneEQHandler() {
    m_strName = u"HeadPhoneEQHandler";
    LoadProfileFile();
}

CSPDIFOutEQHandler::CSPDIFOutEQHandler() {
    m_strName = u"SPDIFOutEQHandler";
    LoadProfileFile();
}

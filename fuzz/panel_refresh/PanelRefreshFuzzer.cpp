// One effect, volume, setting or sampling-rate panel built from its fixture layout over the
// scripted configuration library, whose endpoint features, property values and failures come from
// the input: the panel refreshes, each of its controls is clicked or moved once, and the change
// test runs. Nothing may fault, hang or leak. The sliders' ranges come from the input too (an
// empty or inverted range included), as do the boost's and the headphone amplifier's range
// sub-codes, the output terminal and its mask, the supported formats, the texts typed into the
// text boxes and, for the volume panels, the channel count, the decibel limits and every
// channel's levels and failures. The status strip and the device list get a list of further
// devices (kinds, states, flows and default flags) from the input; the status strip also the
// single-property updates and the device list the marks and a jack menu on each selector.
// The control program runs once for the whole run, as a test fixture would: every row's panel is
// built before the first input and kept (an input may close it; the next of its row builds it
// again), and it draws what the input changed only when the input asks (redrawing is off
// otherwise), so that an input is the panel's refresh and its controls, not its layout's load.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <gdiplus.h>
#include <hxwin32.h>
#include <windows.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/PanelHandlerServices.h"
#include "controlprogram/handlers/device/DeviceHandlers.h"
#include "controlprogram/handlers/effects/EffectHandlers.h"
#include "controlprogram/handlers/effects/tests/support/EffectTestSupport.h"
#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "fuzz/common/FuzzSupport.h"
#include "fuzz/common/ProgramRunner.h"
#include "platform/vendor/fake/FakeVendor.h"

namespace vf = hx::vendorfake;

namespace {

struct PanelRow {
    const char* fixture;
    const char16_t* canvas;
    LONG kind;
    LONG flow;
    const char16_t* const* properties;
    int propertyCount;
    bool volume = false;  // a volume panel, its layout among the device handlers' fixtures
    const char* folder = nullptr;  // below the source tree; the effect fixtures when null
    bool deviceList = false;       // further devices from the input
    const char* const* extraLayouts = nullptr;  // more layouts of the same folder, null-ended
};

const char16_t* const kAGC[] = {u"AGCControl"};
const char16_t* const kEQ[] = {u"Enable_EQ_GFX", u"EQ_Slider1", u"EQ_Slider2", u"EQ_Slider3",
                               u"EQ_Slider4",    u"EQ_Slider5", u"EQ_Slider6", u"EQ_Slider7",
                               u"EQ_Slider8",    u"EQ_Slider9", u"EQ_Slider10"};
const char16_t* const kKaraoke[] = {u"Enable_KEYSHIFT_GFX", u"Enable_VOCALCANCEL_GFX",
                                    u"KEYSHIFT_LEVEL", u"VOCALCANCEL_LEVEL"};
const char16_t* const kMicKaraoke[] = {u"Enable_MICECHO", u"MICECHO_Level", u"Enable_MAGICVOICE",
                                       u"MagicVoice_Selection"};

const char16_t* const kPLIIx[] = {
    u"DevChannelNumControl", u"Enable_PLIIX_LFX",         u"PLIIX_MODE",
    u"PLIIX_PANORAMA",       u"PLIIX_SLIDER_CENTERWIDTH", u"PLIIX_SLIDER_DIMENSION"};
const char16_t* const kNeoPC[] = {u"DevChannelNumControl", u"Enable_NEOPC_LFX", u"NEOPC_MODE",
                                  u"NEOPC_SLIDER_CENTERGAIN", u"NEOPC_SLIDER_DIMENSION"};
const char16_t* const kFlexBass[] = {u"DevChannelNumControl", u"Enable_BM_GFX",
                                     u"BM_Slider_Frequency", u"BM_Slider_BassLevel",
                                     u"BM_LargeSpeaker"};
const char16_t* const kHWEQ[] = {u"HWEQBassControl", u"HWEQTrebleControl"};
const char16_t* const kEM[] = {u"Enable_RFX_GFX", u"RFX_ROOMSIZE", u"RFX_ENVIRONMENT"};
const char16_t* const kBrilliant[] = {u"Enable_AUDIOBRILLIANT_LFX", u"AUDIOBRILLIANT_LEVEL"};
const char16_t* const kDynamicBass[] = {u"Enable_VIRTUALBASS_LFX", u"VIRTUALBASS_Level",
                                        u"VIRTUALBASS_CutOffFrequency", u"VIRTUALBASS_Mode"};
const char16_t* const kSmartVol[] = {u"Enable_ADAPTIVEVOLUME_GFX", u"ADAPTIVEVOLUME_LEVEL",
                                     u"ADAPTIVEVOLUME_MODE"};
const char16_t* const kVoiceClarity[] = {u"Enable_VOICECLARITY_LFX", u"VOICECLARITY_LEVEL",
                                         u"VOICECLARITY_NOISESUPP_LEVEL"};
const char16_t* const kMicSwitches[] = {u"Enable_AEC_LFX", u"Enable_ENC_LFX",
                                        u"Enable_NOISEREDUCTION_LFX", u"Enable_MICARRAY_LFX"};
const char16_t* const kBoost[] = {u"BoostControl"};
const char16_t* const kAurelHeadPhone[] = {u"DevChannelNumControl",  u"Enable_RIRIRO_HPSPK_LFX",
                                           u"RIRIRO_HPSPK_USEHP",    u"Enable_Channel_COPY_LFX",
                                           u"RIRIRO_HPSPK_ROOMSIZE", u"RIRIRO_HPSPK_MODE"};
const char16_t* const kAurelSpeakers[] = {u"DevChannelNumControl", u"Enable_RIRIRO_HPSPK_LFX",
                                          u"RIRIRO_HPSPK_USEHP",   u"Enable_Channel_COPY_LFX",
                                          u"RIRIRO_HPSPK_SFX",     u"RIRIRO_HPSPK_SPKANGLE",
                                          u"RIRIRO_HPSPK_MODE"};
const char16_t* const kVirtualSurround[] = {u"DevChannelNumControl",
                                            u"VirtualSurroundEffectControl"};
const char16_t* const kDolbyHPVS[] = {u"DevChannelNumControl", u"Enable_DHDVS_LFX", u"DH_Mode",
                                      u"DVS_Mode", u"DHDVS_USEDH"};
const char16_t* const kDolbyHPV2[] = {u"Enable_DHV2_LFX"};
const char16_t* const kDTSSS[] = {u"DevChannelNumControl",
                                  u"Enable_SURRSENS_LFX",
                                  u"Enable_SURRSENS_USEHP",
                                  u"SURRSENS_CONTENTTYPE",
                                  u"SURRSENS_EXPFACTOR",
                                  u"SURRSENS_SPEAKERANGLE",
                                  u"SURRSENS_MIXLFE",
                                  u"ENABLE_SURRSENS_DIALOGCLARITY",
                                  u"SURRSENS_DIALOGCLARITY_GAIN"};
const char16_t* const kSurroundMax[] = {u"DevChannelNumControl", u"Enable_SS_LFX",
                                        u"Enable_RIRIRO_HPSPK_LFX", u"Enable_Channel_COPY_LFX"};
const char16_t* const kVolume[] = {u"MuteControl", u"AAMuteControl", u"DevChannelNumControl",
                                   u"Enable_AEC_LFX", u"AAVolumeControl"};

const char16_t* const kSetting[] = {u"DevChannelNumControl", u"Enable_Channel_COPY_LFX",
                                    u"Enable_SwapLfeCn_LFX", u"Enable_SwapSrBk_LFX",
                                    u"Enable_RIRIRO_HPSPK_LFX"};
const char16_t* const kSamplingRate[] = {u"DevChannelNumControl", u"DevSampleRateControl",
                                         u"DevBitDepthControl", u"DolbyDigitalLiveControl",
                                         u"DTSInteractiveControl", u"IsSupportDolbyDigitalLive",
                                         u"IsSupportDTSInteractive"};
const char16_t* const kStatus[] = {
    u"DevChannelNumControl", u"DevSampleRateControl", u"Enable_PLIIX_LFX",
    u"Enable_DHDVS_LFX",     u"Enable_DHV2_LFX",      u"RIRIRO_HPSPK_USEHP",
    u"Enable_RIRIRO_HPSPK_LFX", u"Enable_EQ_GFX",     u"Enable_SS_LFX",
    u"Enable_MICECHO",       u"Enable_MAGICVOICE",    u"Enable_ENC_LFX",
    u"Enable_AEC_LFX",       u"Enable_NEOPC_LFX",     u"Enable_SURRSENS_LFX"};
const char16_t* const kDeviceList[] = {u"DefaultDeviceControl"};
const char* const kJackMenus[] = {"MenuSPDIFOut.qvl", "MenuHeadPhone.qvl", nullptr};
// The kinds the device list shows, and one it does not.
const LONG kListKinds[] = {1, 12, 7, 9, 4, 2, 10, 3, 104, 11, 8, 5};
const char kDeviceFixtures[] = "/controlprogram/handlers/device/tests/fixtures/";

const PanelRow kPanels[] = {
    {"AGC.qvl", u"MicInAGC", 2, 1, kAGC, 1},
    {"SpeakerEQ.qvl", u"SpeakerEQ", 1, 0, kEQ, 11},
    {"SpeakerKaraoke.qvl", u"SpeakerKaraoke", 1, 0, kKaraoke, 4},
    {"MicInKaraoke.qvl", u"MicInKaraoke", 2, 1, kMicKaraoke, 4},
    {"SpeakerDolbyPLIIx.qvl", u"SpeakerDolbyPLIIx", 1, 0, kPLIIx, 6},
    {"SpeakerDTSNeoPC.qvl", u"SpeakerDTSNeoPC", 1, 0, kNeoPC, 5},
    {"SpeakerFlexBass.qvl", u"SpeakerFlexBass", 1, 0, kFlexBass, 5},
    {"SpeakerHWEQ.qvl", u"SpeakerHWEQ", 1, 0, kHWEQ, 2},
    {"SpeakerEM.qvl", u"SpeakerEM", 1, 0, kEM, 3},
    {"SpeakerAurelAudioBrilliant.qvl", u"SpeakerAurelAudioBrilliant", 1, 0, kBrilliant, 2},
    {"SpeakerAurelDynamicBass.qvl", u"SpeakerAurelDynamicBass", 1, 0, kDynamicBass, 4},
    {"SpeakerAurelSmartVolume.qvl", u"SpeakerAurelSmartVolume", 1, 0, kSmartVol, 3},
    {"SpeakerAurelVoiceClarity.qvl", u"SpeakerAurelVoiceClarity", 1, 0, kVoiceClarity, 3},
    {"MicInAEC.qvl", u"MicInAEC", 2, 1, kMicSwitches, 4},
    {"DesktopMicAEC.qvl", u"DesktopMicAEC", 10, 1, kMicSwitches, 4},
    {"MicInENC.qvl", u"MicInENC", 2, 1, kMicSwitches, 4},
    {"MicInNoiseReduction.qvl", u"MicInNoiseReduction", 2, 1, kMicSwitches, 4},
    {"MicInBeamForming.qvl", u"MicInBeamForming", 2, 1, kMicSwitches, 4},
    {"MicInBoost.qvl", u"MicInBoost", 2, 1, kBoost, 1},
    {"HeadPhoneAurelSurroundHeadPhone.qvl", u"HeadPhoneAurelSurroundHeadPhone", 7, 0,
     kAurelHeadPhone, 6},
    {"SpeakerVirtualAurelSurroundHeadPhone.qvl", u"SpeakerVirtualAurelSurroundHeadPhone", 1, 0,
     kVirtualSurround, 2},
    {"SpeakerAurelSurroundSpeakers.qvl", u"SpeakerAurelSurroundSpeakers", 1, 0, kAurelSpeakers, 7},
    {"HeadPhoneDolbyHPVS.qvl", u"HeadPhoneDolbyHPVS", 7, 0, kDolbyHPVS, 5},
    {"SpeakerVirtualDolbyHPVS.qvl", u"SpeakerVirtualDolbyHPVS", 1, 0, kVirtualSurround, 2},
    {"HeadPhoneDolbyHPV2.qvl", u"HeadPhoneDolbyHPV2", 7, 0, kDolbyHPV2, 1},
    {"SpeakerVirtualDolbyHPV2.qvl", u"SpeakerVirtualDolbyHPV2", 1, 0, kVirtualSurround, 2},
    {"HeadPhoneDTSSS.qvl", u"HeadPhoneDTSSS", 7, 0, kDTSSS, 9},
    {"SpeakerSurroundMax.qvl", u"SpeakerSurroundMax", 1, 0, kSurroundMax, 4},
    {"HeadPhoneSurroundMax.qvl", u"HeadPhoneSurroundMax", 7, 0, kSurroundMax, 4},
    {"SpeakerVol.qvl", u"SpeakerVol", 1, 0, kVolume, 5, true, kDeviceFixtures},
    {"SpeakerVolSparse.qvl", u"SpeakerVol", 1, 0, kVolume, 5, true, kDeviceFixtures},
    {"HeadPhoneVol.qvl", u"HeadPhoneVol", 7, 0, kVolume, 5, true, kDeviceFixtures},
    {"SPDIFOutVol.qvl", u"SPDIFOutVol", 4, 0, kVolume, 5, true, kDeviceFixtures},
    {"SPDIFInVol.qvl", u"SPDIFInVol", 104, 1, kVolume, 5, true, kDeviceFixtures},
    {"MicInVol.qvl", u"MicInVol", 2, 1, kVolume, 5, true, kDeviceFixtures},
    {"MicInVolMainOnly.qvl", u"MicInVol", 2, 1, kVolume, 5, true, kDeviceFixtures},
    {"DesktopMicVol.qvl", u"DesktopMicVol", 10, 1, kVolume, 5, true, kDeviceFixtures},
    {"LineInVol.qvl", u"LineInVol", 3, 1, kVolume, 5, true, kDeviceFixtures},
    {"LineInVolAAOnly.qvl", u"LineInVol", 3, 1, kVolume, 5, true, kDeviceFixtures},
    {"SpeakerSetting.qvl", u"SpeakerSetting", 1, 0, kSetting, 5, false, kDeviceFixtures},
    {"HeadPhoneSetting.qvl", u"HeadPhoneSetting", 7, 0, kSetting, 5, false, kDeviceFixtures},
    {"SPDIFOutSetting.qvl", u"SPDIFOutSetting", 4, 0, kSetting, 5, false, kDeviceFixtures},
    {"SpeakerSamplingRate.qvl", u"SpeakerSamplingRate", 1, 0, kSamplingRate, 7,
     false, kDeviceFixtures},
    {"SpeakerSamplingRateGap.qvl", u"SpeakerSamplingRate", 1, 0, kSamplingRate, 7,
     false, kDeviceFixtures},
    {"PanelStatus.qvl", u"PanelStatus", 1, 0, kStatus, 15, false, kDeviceFixtures, true},
    {"PanelDeviceList.qvl", u"PanelDeviceList", 1, 0, kDeviceList, 1, false, kDeviceFixtures,
     true, kJackMenus},
};


class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Word() {
        return Byte() | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 24;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The volume panels' float values: the limits of both sets and every channel's scalar and
// decibels (channel -1 the master), each set, failing on a read or failing on a write as the
// input says.
void ScriptVolumes(effect_test::ScriptedDevices& devices, ULONG endpoint, Input& in) {
    const auto text = [](double value) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%f", value);
        return std::u16string(buffer, buffer + std::strlen(buffer));
    };
    const auto script = [&](const std::u16string& name, double value) {
        const uint8_t mode = in.Byte();
        if (mode & 1)
            devices.SetText(endpoint, name, text(value));
        if (mode & 2)
            devices.Fail(endpoint, name, false, int(in.Byte()) + 1);
        if (mode & 4)
            devices.Fail(endpoint, name, true, int(in.Byte()) + 1);
    };
    for (const char16_t* limit : {u"GetMinVol", u"GetMaxVol", u"GetAAMinVol", u"GetAAMaxVol"})
        script(limit, double(int8_t(in.Byte())) / 2.0);
    for (int channel = -1; channel < 8; ++channel) {
        using effect_test::ScriptedDevices;
        script(ScriptedDevices::Channel(u"VolumeScalarControl", channel),
               double(int8_t(in.Byte())) / 100.0);
        script(ScriptedDevices::Channel(u"VolumeControl", channel),
               double(int8_t(in.Byte())) / 2.0);
    }
    script(effect_test::ScriptedDevices::Channel(u"DeviceSpecificControl", 0),
           double(int8_t(in.Byte()) % 3));
}

class QuietMainHandler : public CMainHandler {
public:
    QuietMainHandler() { m_strName = u"MainWindow"; }
    void ShowInfoDialog() override {}
    void ShowSettingsDialog() override {}
    int RestoreWindow() override { return 0; }
    int MinimizeWindow() override { return 0; }
    int CloseWindow() override { return 0; }
    int ShowAsioPanel() override { return 0; }
    void OnDeviceEvent(int) override {}
    using CBaseHandler::OnDeviceEvent;
    HINSTANCE OpenWithShell(const WCHAR*) override { return nullptr; }
    void SwitchSidePanel(int, int) override {}
    void OnPropertyChanged(const WCHAR*, int) override {}
    float GetMasterVolume() override { return 0; }
};

std::vector<WORD> DialogTemplate() {
    std::vector<WORD> w;
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    dword(WS_POPUP);
    dword(0);
    w.push_back(0);
    for (WORD v : {0, 0, 100, 60})
        w.push_back(v);
    w.push_back(0);
    w.push_back(0);
    for (char16_t c : std::u16string(u"Skin"))
        w.push_back(c);
    w.push_back(0);
    return w;
}

// Every slider below `layer` gets a range from the input, an empty or inverted one included.
void SetRanges(CLayerWnd* layer, Input& in) {
    for (CLayerWnd* child = layer->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (auto* slider = dynamic_cast<CxSkinSlider*>(child)) {
            if (in.Byte() & 1) {
                slider->SetMin(int(int8_t(in.Byte())));
                slider->SetMax(int(int8_t(in.Byte())));
            }
        }
        SetRanges(child, in);
    }
}

// A short text of digits, signs, spaces and letters.
std::u16string TypedText(Input& in) {
    static const char16_t kChars[] = u"0123456789-+ x";
    std::u16string text;
    for (int n = in.Byte() % 12; n > 0; --n)
        text.push_back(kChars[in.Byte() % 14]);
    return text;
}

// Every control below `layer` once: a slider moved (the final flag from the input), a list
// choosing an item, a text box typed into and left, anything else clicked.
void Exercise(IHandler* handler, CLayerWnd* layer, Input& in) {
    for (CLayerWnd* child = layer->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (auto* c = dynamic_cast<CxSkinCtrl*>(child)) {
            const std::u16string name = c->GetName();
            if (dynamic_cast<CxSkinSlider*>(c)) {
                const float position = float(int8_t(in.Byte())) + float(in.Byte()) / 256.0f;
                handler->OnSliderChanged(name.c_str(), position, in.Byte() & 1);
            } else if (dynamic_cast<CxSkinComboBox*>(c)) {
                handler->OnSelectionChanged(name.c_str(), int(in.Byte() % 30) - 1);
            } else if (dynamic_cast<CxSkinTextBox*>(c)) {
                const std::u16string typed = TypedText(in);
                if (in.Byte() & 1)
                    handler->OnTextSubmitted(name.c_str(), typed.c_str());
                handler->OnEditEnded(name.c_str(), typed.c_str());
            } else if (!name.empty()) {
                handler->OnButtonClicked(name.c_str());
            }
        }
        if (!dynamic_cast<CxSkinComboBox*>(child))
            Exercise(handler, child, in);
    }
}

// The status strip's single-property updates and the device list's own operations, with a jack
// menu opened (and left open for the panel's end to close) on selectors of the input.
void ExerciseStrip(IHandler* handler, const PanelRow& row, Input& in) {
    if (auto* status = dynamic_cast<IPanelStatusHandler*>(handler)) {
        for (int n = in.Byte() % 6; n > 0; --n) {
            const uint8_t pick = in.Byte();
            status->OnPropertyChanged(
                u"", pick < row.propertyCount ? row.properties[pick] : (pick & 1 ? u"" : u"X"));
        }
        status->RefreshControls();
    }
    if (auto* list = dynamic_cast<IPanelDeviceListHandler*>(handler)) {
        static const char16_t* const kSelectors[] = {
            u"MenuSpeakers", u"MenuHeadPhone", u"MenuSPDIFOut", u"MenuMicIn", u"PanelSpeaker"};
        GetDriverInstance()->SelectDeviceByName(u"SpeakerVol");
        list->MarkCurrentDevice();
        list->MarkDefaultDevices(in.Byte() & 1);
        list->UpdateDeviceToolTips();
        for (int n = in.Byte() % 4; n > 0; --n) {
            const char16_t* name = kSelectors[in.Byte() % std::size(kSelectors)];
            if (in.Byte() & 1)
                handler->OnButtonRightClicked(name);
            else
                handler->OnButtonDoubleClicked(name);
            handler->OnPanelChanged(1, int(in.Byte()));
        }
        if (in.Byte() & 1)
            list->ReleaseChild();
    }
}

// The input's last byte that closes its panel.
constexpr uint8_t kCloseByte = 0xC3;

std::string g_root;
ULONG_PTR g_gdiplus = 0;
effect_test::ScriptedDevices* g_devices = nullptr;

// One panel of a row: its dialog with the layout loaded, kept from input to input.
struct SPanel {
    CxSkinDialog* dialog = nullptr;
    QuietMainHandler* main = nullptr;
    CQvlController* controller = nullptr;
};

// The control program, started once: its application object, language and handlers, and the
// panels built so far. Each input's work runs on the program's main thread (Run).
class CProgram {
public:
    CVistaroApp* App = nullptr;

    void Start() {
        m_Runner = new hxfuzz::ProgramRunner({});
        m_Runner->Run([this] {
            App = new CVistaroApp;  // the program's, for the run
            App->InitFolders();
            App->CreateSettings();
            App->SetMessageBoxPresenter(
                [](HWND, const std::u16string&, const std::u16string&, UINT) { return IDNO; });
            App->LoadLanguage(u"en-US");
            App->SetLanguageString(u"ml_SpeakerVol_VoldB_Range_Error", u"{0:F2} to {1:F2}");
            SetSkinHost(App->GetSkinHost());
            RegisterEffectHandlers();
            RegisterDeviceHandlers();
        });
    }
    void Run(std::function<void()> job) { m_Runner->Run(std::move(job)); }
    // The row's panel, built on first use (on the program's thread).
    SPanel& Panel(size_t row) {
        SPanel& panel = m_Panels[row];
        if (panel.dialog)
            return panel;
        static const std::vector<WORD> templ = DialogTemplate();
        auto* dialog = new CxSkinDialog;
        if (!dialog->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr)) {
            delete dialog;
            return panel;
        }
        const PanelRow& r = kPanels[row];
        dialog->SetSurfaceSize(620, 340);
        static_cast<IxSkinObject*>(dialog)->Create();
        // Drawn when an input asks (Draw), not on every change: the layout's load below draws
        // once at its end.
        ::SendMessageW(dialog->m_hWnd, WM_SETREDRAW, FALSE, 0);
        panel.main = new QuietMainHandler;
        dialog->SetListener(panel.main);
        panel.main->SetPanel(dialog);
        panel.controller = CQvlController::Create();
        App->SetLayoutController(panel.controller);
        std::u16string path = App->m_strSkinFolder;
        path.append(r.fixture, r.fixture + std::strlen(r.fixture));
        panel.controller->LoadInto(path, dialog, nullptr);
        effect_test::StyleEditControls(dialog, App->m_strSkinFolder);
        App->SetLayoutController(nullptr);
        panel.dialog = dialog;
        Draw(panel);
        return panel;
    }
    // What changed since the last drawing, drawn once.
    static void Draw(SPanel& panel) {
        ::SendMessageW(panel.dialog->m_hWnd, WM_SETREDRAW, TRUE, 0);
        ::SendMessageW(panel.dialog->m_hWnd, WM_SETREDRAW, FALSE, 0);
    }
    // The row's panel closed and gone.
    void Drop(size_t row) {
        SPanel& panel = m_Panels[row];
        if (!panel.dialog)
            return;
        panel.dialog->DestroyWindow();
        delete panel.dialog;
        panel.controller->Release();
        panel = SPanel{};
    }

private:
    hxfuzz::ProgramRunner* m_Runner = nullptr;  // lives for the process, with its program
    std::map<size_t, SPanel> m_Panels;
};
CProgram* g_Program = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = root.Path();
    HxSetSandboxRoot(g_root);
    for (const auto& [path, module] :
         {std::pair{"/Program Files/Vistaro/Driver/x64/vista/Cfglink.dll", HX_FAKE_CFGLINK},
          std::pair{"/Program Files/Vistaro/Driver/QVHID/QVHID_X64.dll", HX_FAKE_QVHID}}) {
        std::filesystem::path p = g_root + path;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(module, p, std::filesystem::copy_options::overwrite_existing);
    }
    const std::string skin = g_root + "/Program Files/Vistaro/Skin/Vistaro";
    effect_test::WriteFixtureImages(skin);
    std::ofstream(skin + "/DesignDictResource.qvl")
        << "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>";
    for (const PanelRow& row : kPanels) {
        std::ifstream in(std::string(HX_FUZZ_SOURCE_DIR) +
                         (row.folder ? row.folder
                                     : "/controlprogram/handlers/effects/tests/fixtures/") +
                         row.fixture);
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream(skin + "/" + row.fixture) << text.str();
        for (const char* const* extra = row.extraLayouts; extra && *extra; ++extra) {
            std::ifstream more(std::string(HX_FUZZ_SOURCE_DIR) + row.folder + *extra);
            std::stringstream moreText;
            moreText << more.rdbuf();
            std::ofstream(skin + "/" + *extra) << moreText.str();
        }
    }
    Gdiplus::GdiplusStartupInput gdi;
    Gdiplus::GdiplusStartup(&g_gdiplus, &gdi, nullptr);
    g_devices = new effect_test::ScriptedDevices;
    g_Program = new CProgram;  // lives for the process, with its program
    g_Program->Start();
    // Every row's panel built once, by an input of the row and nothing else.
    for (size_t row = 0; row < std::size(kPanels); ++row) {
        const uint8_t only = uint8_t(row);
        LLVMFuzzerTestOneInput(&only, 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    vf::Reset();
    CDeviceInfoSetting::ResetTables();
    PropertyCopyStore::Destroy();
    g_devices->Clear();
    g_devices->Install();
    // The volume properties, as the device keeps them: per channel, floats.
    for (const char16_t* name : {u"VolumeControl", u"VolumeScalarControl"}) {
        g_devices->MarkChannelled(name);
        g_devices->MarkFloat(name);
    }
    g_devices->MarkChannelled(u"DeviceSpecificControl");
    for (const char16_t* name : {u"AAVolumeControl", u"AAVolumeScalarControl", u"GetMinVol",
                                 u"GetMaxVol", u"GetAAMinVol", u"GetAAMaxVol"})
        g_devices->MarkFloat(name);
    const size_t rowIndex = in.Byte() % std::size(kPanels);
    const PanelRow& row = kPanels[rowIndex];
    const ULONG endpoint = 1;
    vf::AddEndpoint(int(row.flow), endpoint, row.kind, 1, row.flow);
    const uint32_t w1 = in.Word(), w2 = in.Word();
    const std::string features = std::to_string(w1) + ",0,0,0," + std::to_string(w2) + ",0,0";
    vf::AddGet(endpoint, u"GetDeviceID", u"usb\\vid_1234&pid_abcd");
    vf::AddGet(endpoint, u"GetSupportFeature", std::u16string(features.begin(), features.end()));
    for (int i = 0; i < row.propertyCount; ++i) {
        const uint8_t mode = in.Byte();
        if (mode & 1)
            g_devices->Set(endpoint, row.properties[i], int(int32_t(in.Word())));
        if (mode & 2)
            g_devices->Fail(endpoint, row.properties[i], false, int(in.Byte()) + 1);
        if (mode & 4)
            g_devices->Fail(endpoint, row.properties[i], true, int(in.Byte()) + 1);
    }
    if (row.volume)
        ScriptVolumes(*g_devices, endpoint, in);
    if (row.deviceList) {
        // Up to 15 more endpoints: kind, state (any value, listed or not), flow and default
        // flag, the first one's switches again from the input.
        for (ULONG more = 2, n = in.Byte() % 16; n > 0; --n, ++more) {
            const LONG kind = kListKinds[in.Byte() % std::size(kListKinds)];
            const LONG state = LONG(in.Byte() % 10);
            const uint8_t flags = in.Byte();
            const LONG flow = flags & 1;
            vf::AddEndpoint(int(flow), more, kind, state, flow);
            vf::AddGet(more, u"GetDeviceID", u"usb\\vid_1234&pid_abcd");
            const std::string f = std::to_string(in.Word()) + ",0,0,0,0,0,0";
            vf::AddGet(more, u"GetSupportFeature", std::u16string(f.begin(), f.end()));
            vf::AddGet(more, u"DefaultDeviceControl", flags & 2 ? u"1" : u"0");
            if (flags & 4)
                g_devices->Fail(more, u"DefaultDeviceControl", true, int(in.Byte()) + 1);
            for (int i = 0; i < row.propertyCount; ++i)
                if (in.Byte() & 1)
                    g_devices->Set(more, row.properties[i], int(int32_t(in.Word())));
        }
    }
    // The boost's range sub-codes (1 maximum, 2 minimum, 3 step) answer numbers of the input.
    const int boostRange[3] = {int(int8_t(in.Byte())), int(int8_t(in.Byte())),
                               int(int8_t(in.Byte()))};
    // The headphone amplifier's sub-codes (0 gain, 1 maximum, 2 minimum, 3 step), the output
    // terminal and its availability mask (sub-codes 0 and 2), and which formats are supported.
    const int amplifier[4] = {int(int8_t(in.Byte())), int(int8_t(in.Byte())),
                              int(int8_t(in.Byte())), int(int8_t(in.Byte()))};
    const int terminal[3] = {int(in.Byte() % 5), 0, int(in.Byte() % 9)};
    const uint32_t formatBits = in.Word();
    {
        std::lock_guard hold(vf::Lock());
        auto scripted = vf::State().propertyHook;
        vf::State().propertyHook = [scripted, boostRange, amplifier, terminal, formatBits](
                                       const vf::Call& call, BYTE* value) -> std::optional<int> {
            auto answer = [value](int number) -> std::optional<int> {
                if (value) {
                    const std::string text = std::to_string(number);
                    for (size_t i = 0; i < text.size(); ++i)
                        reinterpret_cast<char16_t*>(value)[i] = char16_t(text[i]);
                }
                return 0;
            };
            int code = -1;
            if (call.args.size() >= 4)
                std::memcpy(&code, call.args.data(), 4);
            if (!call.set && call.name == u"HPAmplifierControl" && code >= 0 && code <= 3)
                return answer(amplifier[code]);
            if (!call.set && call.name == u"OutputTerminalTypeControl" && (code == 0 || code == 2))
                return answer(terminal[code]);
            if (!call.set && call.name == u"IsSupportFormat" && call.args.size() >= 8) {
                uint16_t channels = 0, bits = 0;
                uint32_t rate = 0;
                std::memcpy(&channels, call.args.data(), 2);
                std::memcpy(&bits, call.args.data() + 2, 2);
                std::memcpy(&rate, call.args.data() + 4, 4);
                return answer(int((formatBits >> ((channels + bits + rate / 1000) % 32)) & 1));
            }
            if (!call.set && call.name == u"BoostControl" && call.args.size() >= 4) {
                int sub = 0;
                std::memcpy(&sub, call.args.data(), 4);
                if (sub >= 1 && sub <= 3) {
                    if (value) {
                        const std::string text = std::to_string(boostRange[sub - 1]);
                        for (size_t i = 0; i < text.size(); ++i)
                            reinterpret_cast<char16_t*>(value)[i] = char16_t(text[i]);
                    }
                    return 0;
                }
            }
            return scripted ? scripted(call, value) : std::nullopt;
        };
    }
    g_Program->Run([&row, rowIndex, &in] {
        CVistaroApp& app = *g_Program->App;
        app.m_bVista = in.Byte() & 1;
        app.GetSettings()->m_strAudioDevice = (in.Byte() & 1) ? u"Headset" : u"";
        app.GetSettings()->m_nUITransparent = int(int8_t(in.Byte()));
        auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
        link->RefreshDeviceList();
        link->SelectDeviceByName(row.canvas);
        SPanel& panel = g_Program->Panel(rowIndex);
        if (!panel.dialog)
            return;
        SetRanges(panel.dialog, in);
        if (IHandler* handler = effect_test::HandlerOf(panel.dialog, row.canvas)) {
            handler->Refresh();
            Exercise(handler, panel.dialog, in);
            ExerciseStrip(handler, row, in);
            handler->IsChanged();
            handler->Refresh();
            // Now and then the panel draws what the input changed, or goes as the program
            // closes it (a jack menu still open among them) and the next input of its row
            // builds it again (one value in 256: a rebuild is twenty times an input's work).
            // Neither value is one the mutations favour (0, 1, 0x7F, 0x80, 0xFF...): on 0xFF
            // the rebuilds took a tenth of the run. An input that ended before this byte does
            // neither: most inputs are shorter than a panel reads.
            const uint8_t end = in.Byte();
            if ((end & 15) == 6)
                CProgram::Draw(panel);
            if (end == kCloseByte)
                g_Program->Drop(rowIndex);
            else if (auto* list = dynamic_cast<IPanelDeviceListHandler*>(handler))
                list->ReleaseChild();
        }
    });
    return 0;
}

// What the engine client tests share: formats, a stream whose visibility can fail, a device
// manager of test devices that counts the devices alive, and a module that names stages and
// records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/devices/HvSetDevice.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"
#include "mac/settings/tests/SettingsTestSupport.h"

namespace client_test {

// The container is always 32 bits wide, so a frame takes channels * 4 bytes: eight channels at
// 48000 give 32 bytes a frame and 1536000 bytes a second. The mask goes in unchecked, which lets a
// test pass 0 or a mask that does not match the channel count.
inline WaveFormatExtensible Format(uint16_t channels, uint32_t rate, uint32_t mask,
                                   uint16_t validBits = 32) {
    WaveFormatExtensible f{};
    f.wFormatTag = Common::kWaveFormatExtensible;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<uint16_t>(channels * 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    // The size of the fields after the basic wave format: 2 bytes of valid bits, 4 of mask and 16
    // of sub-format.
    f.cbSize = 22;
    f.wValidBitsPerSample = validBits;
    f.dwChannelMask = mask;
    f.SubFormat = Common::kSubFormatIeeeFloat;
    return f;
}

// Both declarations registered once per process.
inline void RegisterOnce() {
    // The static makes the lambda run at the first call in the process, and later calls find the
    // work done. A failed registration is therefore reported in the first test that gets here and
    // not in the later ones.
    static const bool done = [] {
        HalvionQRT2::Initialize();
        EXPECT_EQ(CQRTClientRender::Register(), 0);
        EXPECT_EQ(CQRTClientRenderGlobal::Register(), 0);
        std::printf("registered descriptors: stream render %lu, global render %lu\n",
                    CQRTClientRender::m_descID, CQRTClientRenderGlobal::m_descID);
        return true;
    }();
    (void)done;
}

class TestStream : public CHvSetStream {
public:
    // Read afresh at each call, so a test can change m_visibility in mid-stream and the client
    // meets the failure at its next check.
    EErrorHolder CheckVisibility() override { return m_visibility; }
    EResult m_visibility = eResult_NoError;
};

// What the manager's devices leave behind when they go.
struct DeviceLedger {
    int alive = 0;
    int made = 0;
    // Starts true, so a false found here shows that a device has been destroyed and that it held
    // false by then.
    bool lastEQOptimizationState = true;
};

class TestDevice : public CHvSetDevice {
public:
    TestDevice(DeviceLedger* ledger, long formFactor)
        : m_pLedger(ledger), m_formFactor(formFactor) {
        ++m_pLedger->alive;
        ++m_pLedger->made;
    }
    // The setting is read in the derived destructor body, while the base that holds the settings
    // still exists. The ledger has to outlive the device.
    ~TestDevice() override {
        bool state = true;
        ReadSetting(kHvSet_EQOptimizationState, state);
        m_pLedger->lastEQOptimizationState = state;
        --m_pLedger->alive;
    }
    EErrorHolder GetFormFactor(long& formFactor) override {
        formFactor = m_formFactor;
        return eResult_NoError;
    }

private:
    DeviceLedger* m_pLedger;
    long m_formFactor;
};

// Every model is found; each device starts from the template's settings.
class TestDeviceManager : public HalvionSettings::IDeviceManager {
public:
    using Setup = void (*)(CHvSetDevice& device, void* context);

    EErrorHolder GetDeviceCount(size_t* count) override {
        *count = 1;
        return eResult_NoError;
    }
    EErrorHolder GetDevice(size_t, AHalvionSettingsBaseDevice** device) override {
        *device = nullptr;
        return eResult_NotImplemented;
    }
    EErrorHolder FindDevice(EHalvionFormFactorOverride, char*,
                            AHalvionSettingsBaseDevice** device) override {
        *device = nullptr;
        return eResult_NotImplemented;
    }
    // Makes a new device at each call, even for the same id, and keeps no pointer to it, so
    // releasing it falls to the caller; the ledger's alive count shows whether that happened.
    // setup runs before the device is handed over, so the client finds the settings already
    // written.
    EErrorHolder FindDevice(Common::GUID id, AHalvionSettingsBaseDevice** device) override {
        lastId = id;
        auto* made = new TestDevice(&ledger, formFactor);
        if (setup != nullptr)
            setup(*made, context);
        *device = made;
        return eResult_NoError;
    }

    DeviceLedger ledger;
    long formFactor = 0;
    Setup setup = nullptr;
    // Setup is a plain function pointer, so a lambda given to it cannot capture; state for it has
    // to travel through here.
    void* context = nullptr;
    Common::GUID lastId{};
};

// What a recording module saw (kept outside the module, which owns nothing).
struct ModuleLedger {
    std::vector<EHalvionSetting> changed;
    std::vector<int> events;
    int updates = 0;
    int devices = 0;
    EHalvionSetting handles = kHvSet_Count;  // answered as changed; kHvSet_Count: every id
    EHalvionSetting heavy = kHvSet_Count;    // answered heavy
    std::vector<const char*> stages;
};

class RecordingModule : public QRTClient::AModule {
public:
    RecordingModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client, ModuleLedger* ledger)
        : AModule(engine, client), m_pLedger(ledger) {}
    EErrorHolder GetStages(std::vector<const char*>* names) override {
        names->insert(names->end(), m_pLedger->stages.begin(), m_pLedger->stages.end());
        return eResult_NoError;
    }
    EErrorHolder Update() override {
        ++m_pLedger->updates;
        return eResult_NoError;
    }
    // Records the id whatever the answer. *load is written for the heavy id alone, so in other
    // cases the caller's own starting value stands.
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed,
                                QRTClient::EProcessingLoad* load) override {
        m_pLedger->changed.push_back(id);
        *changed = m_pLedger->handles == kHvSet_Count || m_pLedger->handles == id;
        if (id == m_pLedger->heavy)
            *load = QRTClient::eProcessingLoad_Heavy;
        // Reading the setting consumes its modification, as a real module does.
        float f;
        long l;
        bool b;
        // Tries float, then long, then bool, and stops at the first read that succeeds; the values
        // themselves are dropped.
        if (m_pSettings->ReadSetting(id, f) != eResult_NoError &&
            m_pSettings->ReadSetting(id, l) != eResult_NoError) {
            m_pSettings->ReadSetting(id, b);
        }
        return eResult_NoError;
    }
    EErrorHolder DeviceChanged(AHalvionSettingsBaseDevice*) override {
        ++m_pLedger->devices;
        return eResult_NoError;
    }
    EErrorHolder HandleEvent(int event) override {
        m_pLedger->events.push_back(event);
        return eResult_NoError;
    }

private:
    ModuleLedger* m_pLedger;
};

// Returns the pointer by reference so that a test can assign to it. The factory below is a plain
// function with no argument for a ledger and finds it here, so a test sets this before the client
// builds its modules and clears it before the ledger goes.
inline ModuleLedger*& CurrentLedger() {
    static ModuleLedger* ledger = nullptr;
    return ledger;
}

inline void RecordingFactory(CQRTClientRender* client, HalvionQRT2::CHalvionQRT* engine, bool,
                             std::vector<QRTClient::AModule*>& modules) {
    if (CurrentLedger() != nullptr)
        modules.push_back(new RecordingModule(engine, client, CurrentLedger()));
}

// Every stage of the stream render graph.
inline std::vector<const char*> AllRenderStages() {
    // The order counts: the stream graph test compares entry i with engine stage i, and the signal
    // path test expects one enabled bit for each of the 28 names.
    return {"lowpass_stage",
            "source_gain_stage",
            "gain_stage",
            "vumeter_stage",
            "mbcompressor_stage",
            "bassboost_stage",
            "equalizer_stage",
            "volumeBoost_stage",
            "fft_fwd_upmix_clarity_stage",
            "upmix_stage",
            "widening_stage",
            "center_extraction_stage",
            "mix_excenter_stage",
            "clarity_stage",
            "fft_rev_upmix_clarity_stage",
            "gain_norm_before_downmix_to_20_stage",
            "no_upmix_downmix_stage",
            "mono_mix_reverb_stage",
            "delay_mono_reverb_stage",
            "gain_normalization_entry_stage",
            "mix_sub_center_stage",
            "fft_fwd_spat_rev_stage",
            "reverb_downmix_stage",
            "mix_reverb_to_front_stage",
            "fft_rev_spat_rev_stage",
            "volumeSupport_stage",
            "normalization_stage",
            "output_gain_stage"};
}

// Interleaved sines, channel c at amplitude amplitudes[c].
inline std::vector<float> Sines(size_t frames, const std::vector<float>& amplitudes,
                                size_t offset = 0) {
    // The offset is in frames: passing block * 512 carries the phase on, so consecutive blocks
    // form one unbroken sine. Channel c runs at 440 + 110 * c Hz, 660 Hz for channel 2, at a rate
    // fixed at 48000.
    const size_t n = amplitudes.size();
    std::vector<float> x(frames * n);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < n; ++c) {
            const double t = static_cast<double>(f + offset) / 48000.0;
            x[f * n + c] =
                amplitudes[c] * static_cast<float>(std::sin(2 * M_PI * (440.0 + 110.0 * c) * t));
        }
    }
    return x;
}

}  // namespace client_test

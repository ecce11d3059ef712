// The device panel tests' fixture: the effect panels' harness with this library's layouts and
// classes, per-channel volumes on the scripted devices, and short hands for float values.
#pragma once

#include <cstdio>

#include "controlprogram/core/DeviceInfoSetting.h"
#include "controlprogram/handlers/device/DeviceHandlers.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"

namespace device_test {

using effect_test::Panel;
using effect_test::ScriptedDevices;

class DevicePanelTest : public effect_test::EffectPanelTest {
protected:
    void SetUp() override {
        EffectPanelTest::SetUp();
        fixtureFolder = "controlprogram/handlers/device/tests/fixtures/";
        // The library the link loads before Windows Vista.
        Install("Program Files/Vistaro/Driver/x64/xp/Cfglink.dll", HX_FAKE_CFGLINK);
        for (const char16_t* n : {u"VolumeControl", u"VolumeScalarControl"}) {
            devices.MarkChannelled(n);
            devices.MarkFloat(n);
        }
        devices.MarkChannelled(u"DeviceSpecificControl");
        prepare = [this](CVistaroApp& app) {
            app.m_bVista = vista;
            // The program's dictionary, empty: the tests put in the texts they need.
            app.LoadLanguage(u"en-US");
            if (setup)
                setup(app);
            RegisterDeviceHandlers();
        };
    }

    // Starts the scripted machine again: no devices, no values, fresh device settings.
    void Fresh() {
        vf::Reset();
        CDeviceInfoSetting::ResetTables();
        devices.Clear();
        devices.Install();
    }
    void SetF(ULONG endpoint, const std::u16string& name, float value) {
        char text[32];
        std::snprintf(text, sizeof text, "%f", double(value));
        devices.SetText(endpoint, name, std::u16string(text, text + std::strlen(text)));
    }
    void SetChannel(ULONG endpoint, const char16_t* name, int channel, float value) {
        SetF(endpoint, ScriptedDevices::Channel(name, channel), value);
    }
    float GetChannel(ULONG endpoint, const char16_t* name, int channel) {
        auto text = devices.Text(endpoint, ScriptedDevices::Channel(name, channel));
        return text ? float(std::atof(effect_test::Narrow(*text).c_str())) : -999.0f;
    }
    // Limits and a two-channel volume.
    void Volumes(ULONG endpoint, float min, float max, int channels = 2) {
        SetF(endpoint, u"GetMinVol", min);
        SetF(endpoint, u"GetMaxVol", max);
        for (int c = 0; c < channels; ++c) {
            SetChannel(endpoint, u"VolumeScalarControl", c, 0.5f);
            SetChannel(endpoint, u"VolumeControl", c, -20.0f);
        }
    }

    BOOL vista = TRUE;
    std::function<void(CVistaroApp&)> setup;
};

template <class T>
T* Ctl(const Panel& p, const char16_t* name) {
    return p.As<T>(name);
}

}  // namespace device_test

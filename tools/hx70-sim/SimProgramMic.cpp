// hx70-sim's look at the microphone side for the control program's steps: the capture filter's
// three voice switches, read as --voice sets them; and a choice in a shown skin menu, as the
// device list's jack menus offer the panels, and a slider's thumb dragged.
#include <cstdio>
#include <cstring>
#include <string>

#include <ks.h>
#include <ksmedia.h>

#include <hxuser.h>
#include <hxwin32.h>

#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "tools/hx70-sim/SimEffects.h"
#include "tools/hx70-sim/SimProgram.h"

namespace hx70sim {

namespace sim_program_mic_detail {

struct SVoiceSwitch {
    ULONG id;
    const char* name;  // the word of --voice that sets it
};
constexpr SVoiceSwitch kVoiceSwitches[] = {{12, "enc"}, {18, "bf"}, {19, "nr"}};

}  // namespace sim_program_mic_detail

int PrintVoiceState(win_computer::CComputer& rig) {
    namespace d = sim_program_mic_detail;
    HANDLE h = nullptr;
    for (const win_computer::SWaveFilter& f : win_computer::WaveFilters()) {
        bool capture = false;
        for (const GUID& g : f.Categories)
            capture = capture || IsEqualGUID(g, KSCATEGORY_CAPTURE);
        if (capture && NT_SUCCESS(rig.Open(f.Link, &h)))
            break;
        h = nullptr;
    }
    if (!h) {
        printf("Voice: no capture wave filter to read\n");
        return 1;
    }
    CHxKsControl ks(rig.Process(), h);
    std::string on, words;
    bool read = true;
    for (const d::SVoiceSwitch& s : d::kVoiceSwitches) {
        std::vector<UCHAR> bytes;
        ULONG value = 0;
        if (!NT_SUCCESS(GetEffect(ks, {s.id}, &bytes)) || bytes.size() < sizeof value) {
            read = false;
            break;
        }
        memcpy(&value, bytes.data(), sizeof value);
        words += std::string(words.empty() ? "" : ", ") + s.name + " " + std::to_string(value);
        if (value)
            on += std::string(on.empty() ? "" : "+") + s.name;
    }
    rig.Close(h);
    if (!read) {
        printf("Voice: the capture filter has no voice processing\n");
        return 1;
    }
    printf("Voice: %s (switches %s)\n", on.empty() ? "off" : on.c_str(), words.c_str());
    return 0;
}

}  // namespace hx70sim

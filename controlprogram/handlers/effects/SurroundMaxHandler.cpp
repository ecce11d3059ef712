/*
 * Switches channel copy on the device and shows the speaker diagram that fits the output's channel
 * count. A click runs ToggleEnable, reports the change and then calls Refresh, which reads the
 * switch back from the device, so SurroundMaxOn ends up following the device. IsChanged watches
 * the switches that Refresh draws from, plus the channel count.
 */
#include "controlprogram/handlers/effects/SurroundMaxHandler.h"

#include <string_view>

#include "controlprogram/core/DriverInstance.h"

int SurroundMaxOn = 0;

namespace surround_max_handler {

// A live read that leaves the stored copy alone; 0 when it fails.
bool ReadUnremembered(const WCHAR* name, int* value) {
    int local = 0;
    void* out = &local;
    // The call takes the address of a pointer to the result, and the size 4 has to match the int
    // it points to.
    const bool ok = GetDriverInstance()->GetProperty(name, &out, kValueFlag, 4, nullptr, 0, 0, 0,
                                                     kCopyLive) == 0;
    *value = ok ? local : 0;
    return ok;
}

}  // namespace surround_max_handler

CSurroundMaxHandler::~CSurroundMaxHandler() = default;

const char16_t* CSurroundMaxHandler::DiagramFor(int channels) {
    switch (channels) {
        // Stereo shares the eight-channel diagram; a count not listed here shows none.
        case 2:
        case 8:
            return u"Diagram_SM_8";
        case 4:
            return u"Diagram_SM_4";
        case 6:
            return u"Diagram_SM_6";
        default:
            return nullptr;
    }
}

int CSurroundMaxHandler::ToggleEnable() {
    // The shared state flips before the write. Refresh, which OnButtonClicked calls next, sets it
    // again from the device, whether or not the write succeeded.
    SurroundMaxOn = SurroundMaxOn ? 0 : 1;
    if (WriteValue(u"Enable_Channel_COPY_LFX", SurroundMaxOn, kValueFlag) != 0)
        return 0;
    int value = 0;
    if (SurroundMaxOn) {
        // Surround max takes the channels over from the surround engine.
        surround_max_handler::ReadUnremembered(u"GFSControl", &value);
        if (value == 0)
            return 1;
        return WriteValue(u"GFSControl", 0, kValueFlag) == 0 ? 1 : 0;
    }
    // And gives them back when the engine is on.
    if (!surround_max_handler::ReadUnremembered(u"Enable_RIRIRO_HPSPK_LFX", &value))
        return 0;
    if (value == 0)
        return 1;
    // The engine's own value is handed on, not a plain 1.
    WriteValue(u"GFSControl", value, kValueFlag);
    return 1;
}

void CSurroundMaxHandler::Refresh() {
    const short channels = ReadChannelCount();
    int room = 0, aurel = 0;
    TryReadLive(u"Enable_SS_LFX", kValueFlag, &room);
    surround_max_handler::ReadUnremembered(u"Enable_RIRIRO_HPSPK_LFX", &aurel);
    // Grey only for stereo with both engines off: 2 channels with room 1 stays usable.
    ShowGreyMainContent(aurel == 0 && channels == 2 && room == 0 ? TRUE : FALSE);
    int copy = 0;
    TryReadLive(u"Enable_Channel_COPY_LFX", kValueFlag, &copy);
    SurroundMaxOn = copy != 0 ? 1 : 0;
    const BOOL on = SurroundMaxOn ? TRUE : FALSE;
    SetCheck(u"BtnEnableSM", SurroundMaxOn, 0);
    SetVisible(u"Diagram_SM_Off", !on, FALSE);
    SetEnabled(u"SurroundMax_Logo_Image", on);
    // All are hidden first, so a change from 6 to 4 channels leaves no old diagram behind.
    for (const char16_t* diagram : {u"Diagram_SM_4", u"Diagram_SM_6", u"Diagram_SM_8"})
        SetVisible(diagram, FALSE, FALSE);
    if (const char16_t* diagram = DiagramFor(channels))
        SetVisible(diagram, on, FALSE);
    InvalidatePanel();
}

int CSurroundMaxHandler::IsChanged() {
    for (const char16_t* name : {u"Enable_Channel_COPY_LFX", u"Enable_RIRIRO_HPSPK_LFX",
                                 u"DevChannelNumControl", u"Enable_SS_LFX"}) {
        if (DiffersFromStored(name, kValueFlag))
            return 1;
    }
    return 0;
}

int CSurroundMaxHandler::OnButtonClicked(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string_view clicked(name);
    if (clicked == u"BtnEnableSM") {
        ToggleEnable();
        Report(u"Enable_Channel_COPY_LFX", 1);
        Refresh();
    } else if (clicked == u"ChannelsSetting") {
        RequestSurroundPanel();
    }
    return 1;
}

/*
 * Drives the effect panels from the driver's live properties. A click is matched by control name,
 * the new value goes to the driver, the controls are set again from what the driver then holds,
 * and the property's name is passed to Report. The first generation works out visibility, greying
 * and checks control by control; the other handlers set a few named controls directly in Refresh.
 * UpdateControls must store m_nStereo before it calls IsControlVisible, because the two content
 * areas depend on it.
 */
#include "controlprogram/handlers/effects/DolbyHPVSHandler.h"

#include <string_view>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

namespace dolby_hpvs_handler {

// The switch button has this one name in both generations; which property it toggles depends on
// the handler.
const char16_t* const kDolbyEnable = u"BtnEnableDolbySurroundEffect";

// The controls the update walks, in order.
const char16_t* const kDolbyWalked[] = {u"WarningContent",
                                        u"MainContent",
                                        u"TitleDolbyHPVS",
                                        u"TitleCheckDolbyHPVS",
                                        kDolbyEnable,
                                        u"BtnEnableHP",
                                        u"TitleCheckDolbyHP",
                                        u"BtnEnableVS",
                                        u"TitleCheckDolbyVS",
                                        u"BSDHP",
                                        u"LogoHP",
                                        u"BtnHPDH1",
                                        u"ImgHPDH1",
                                        u"BtnHPDH2",
                                        u"ImgHPDH2",
                                        u"BtnHPDH3",
                                        u"ImgHPDH3",
                                        u"BSDVS",
                                        u"LogoVS",
                                        u"BtnVSSmall",
                                        u"BtnVSLarge",
                                        u"ImgVSSmall",
                                        u"ImgVSLarge"};
// Stops the build when an entry is added or lost without this count being changed too.
static_assert(sizeof(kDolbyWalked) / sizeof(kDolbyWalked[0]) == 23);

// The controls greyed while the effect is off.
const char16_t* const kDolbyFollowEnable[] = {u"BtnEnableHP", u"TitleCheckDolbyHP", u"LogoHP",
                                              u"BtnHPDH1",    u"ImgHPDH1",          u"BtnHPDH2",
                                              u"ImgHPDH2",    u"BtnHPDH3",          u"ImgHPDH3",
                                              u"BtnEnableVS", u"TitleCheckDolbyVS", u"LogoVS",
                                              u"BtnVSSmall",  u"BtnVSLarge",        u"ImgVSSmall",
                                              u"ImgVSLarge"};
// IsControlEnabled passes a literal 16 as the length of this array, and this check keeps the two
// equal; a larger bound would read past the end.
static_assert(sizeof(kDolbyFollowEnable) / sizeof(kDolbyFollowEnable[0]) == 16);

// The position in both arrays is the room value itself: BtnHPDH3 is entry 2, so a click on it
// writes 2, and a live 2 checks it and selects ImgHPDH3. Reordering either array changes what is
// written or shown.
const char16_t* const kDolbyRoomButtons[] = {u"BtnHPDH1", u"BtnHPDH2", u"BtnHPDH3"};
const char16_t* const kDolbyRoomImages[] = {u"ImgHPDH1", u"ImgHPDH2", u"ImgHPDH3"};

// Compares characters, not pointers. The null test comes first because building a string_view from
// null is undefined; a null name matches nothing.
bool DolbyIs(const WCHAR* name, const char16_t* wanted) {
    return name && std::u16string_view(name) == wanted;
}

// The index of `name` in `names`, or -1.
int DolbyIndex(const WCHAR* name, const char16_t* const* names, int count) {
    return effect_frame::IndexOfName(names, count, name);
}

}  // namespace dolby_hpvs_handler

using namespace dolby_hpvs_handler;

// The first generation.

CDolbyHPVSHandler::~CDolbyHPVSHandler() = default;

// The handler argument is unused; the device is whichever one GetDriverInstance returns at the
// time of the call. The driver calls answer 0 for success, which is turned round to 1 here. A null
// `value` gives 0 without touching the driver.
int CDolbyHPVSHandler::AccessIntProperty(CDolbyHPVSHandler*, int* value, const WCHAR* name,
                                         int read) {
    if (!value)
        return 0;
    IDriverInstance* link = GetDriverInstance();
    if (read) {
        // The driver fills this local through a pointer to a pointer, so `value` is assigned only
        // once the outcome is known.
        int local = 0;
        void* out = &local;
        const bool ok =
            link->GetProperty(name, &out, kValueFlag, 4, nullptr, 0, 0, 1, kCopyLive) == 0;
        *value = ok ? local : 0;
        return ok ? 1 : 0;
    }
    return link->SetProperty(name, value, kValueFlag, 4, nullptr, 0, 0) == 0 ? 1 : 0;
}

int CDolbyHPVSHandler::AccessEnable(CDolbyHPVSHandler* h, int* v, int read) {
    return AccessIntProperty(h, v, u"Enable_DHDVS_LFX", read);
}
int CDolbyHPVSHandler::AccessDHMode(CDolbyHPVSHandler* h, int* v, int read) {
    return AccessIntProperty(h, v, u"DH_Mode", read);
}
int CDolbyHPVSHandler::AccessDVSMode(CDolbyHPVSHandler* h, int* v, int read) {
    return AccessIntProperty(h, v, u"DVS_Mode", read);
}
int CDolbyHPVSHandler::AccessUseDH(CDolbyHPVSHandler* h, int* v, int read) {
    return AccessIntProperty(h, v, u"DHDVS_USEDH", read);
}

// Reads into a two-byte short, matching the size of 2 passed along. Because a failed read answers
// 2, IsStereoOutput then gives 1 and the output is treated as stereo.
int CDolbyHPVSHandler::GetChannelCount() {
    short channels = 0;
    void* out = &channels;
    if (GetDriverInstance()->GetPropertyOnDefaultRender(u"DevChannelNumControl", &out, kValueFlag,
                                                        2, nullptr, 0, 0, 1, kCopyLive) != 0)
        return 2;
    return channels;
}

// A failed read counts as 0, so an unreadable DHDVS_USEDH shows the Virtual Speaker side. Names
// without a rule here, such as the buttons and titles, are visible.
int CDolbyHPVSHandler::IsControlVisible(const WCHAR* name) {
    if (DolbyIs(name, u"WarningContent"))
        return m_nStereo ? 0 : 1;
    if (DolbyIs(name, u"MainContent"))
        return m_nStereo;
    int useDH = 0, room = 0;
    AccessUseDH(this, &useDH, 1);
    AccessDHMode(this, &room, 1);
    if (DolbyIs(name, u"BSDHP"))
        return useDH == 1 ? 1 : 0;
    // With DHDVS_USEDH 1 and DH_Mode 1, only ImgHPDH2 (entry 1) is shown; with DHDVS_USEDH 0 all
    // three room images are hidden.
    const int image = DolbyIndex(name, kDolbyRoomImages, 3);
    if (image >= 0)
        return useDH == 1 && room == image ? 1 : 0;
    int size = 0;
    AccessDVSMode(this, &size, 1);
    if (DolbyIs(name, u"BSDVS"))
        return useDH == 0 ? 1 : 0;
    if (DolbyIs(name, u"ImgVSSmall"))
        return useDH == 0 && size == 0 ? 1 : 0;
    if (DolbyIs(name, u"ImgVSLarge"))
        return useDH == 0 && size == 1 ? 1 : 0;
    return 1;
}

// Names outside kDolbyFollowEnable stay enabled. The switch button is one of them, since greying
// it with the effect would leave no way to turn the effect on again.
int CDolbyHPVSHandler::IsControlEnabled(const WCHAR* name) {
    int enable = 0;
    AccessEnable(this, &enable, 1);
    return DolbyIndex(name, kDolbyFollowEnable, 16) >= 0 ? enable : 1;
}

void CDolbyHPVSHandler::UpdateControls() {
    m_nStereo = IsStereoOutput();
    for (const char16_t* name : kDolbyWalked) {
        CxSkinCtrl* control = FindControl(name);
        if (!control)
            continue;
        const int visible = IsControlVisible(name);
        control->SetVisible(visible ? TRUE : FALSE, 0);
        // A hidden control keeps its earlier enabled state until an update shows it.
        if (visible)
            control->SetEnabled(IsControlEnabled(name) ? TRUE : FALSE, 0);
    }
    // Checks are set whether or not the button is visible. DHDVS_USEDH 1 checks BtnEnableHP, 0
    // checks BtnEnableVS, and any other value checks neither; size and room follow the same
    // pattern.
    int value = 0;
    AccessEnable(this, &value, 1);
    SetCheck(kDolbyEnable, value, 0);
    AccessUseDH(this, &value, 1);
    SetCheck(u"BtnEnableHP", value == 1 ? 1 : 0, 0);
    SetCheck(u"BtnEnableVS", value == 0 ? 1 : 0, 0);
    AccessDVSMode(this, &value, 1);
    SetCheck(u"BtnVSSmall", value == 0 ? 1 : 0, 0);
    SetCheck(u"BtnVSLarge", value == 1 ? 1 : 0, 0);
    AccessDHMode(this, &value, 1);
    for (int room = 0; room < 3; ++room)
        SetCheck(kDolbyRoomButtons[room], value == room ? 1 : 0, 0);
}

void CDolbyHPVSHandler::Refresh() {
    const short channels = ReadChannelCount();
    ShowMainContent(channels == 2 ? TRUE : FALSE);
    // For any other channel count the walk is skipped and m_nStereo keeps its last value.
    if (channels == 2)
        UpdateControls();
    InvalidatePanel();
}

int CDolbyHPVSHandler::ToggleEnable() {
    int enable = 0;
    AccessEnable(this, &enable, 1);
    // Any nonzero value counts as on, so both 1 and 2 become 0.
    int now = enable ? 0 : 1;
    // The write comes before SwitchOffSurroundSensation, so a refused write leaves the other
    // effect alone. The click counts as handled either way.
    if (!AccessEnable(this, &now, 0)) {
        SetCheck(kDolbyEnable, 0, 1);
        return 1;
    }
    if (now)
        SwitchOffSurroundSensation();  // surround sensation and the surround engine off
    UpdateControls();
    InvalidatePanel();
    Report(u"Enable_DHDVS_LFX", 1);
    return 1;
}

// The result of the write is not looked at: UpdateControls reads the device again, so after a
// refused write the buttons return to the value it still holds. SetDHMode and SetDVSMode work the
// same way.
int CDolbyHPVSHandler::SetUseDH(int useDH) {
    AccessUseDH(this, &useDH, 0);
    UpdateControls();
    InvalidatePanel();
    Report(u"DHDVS_USEDH", 0);
    return 1;
}

int CDolbyHPVSHandler::SetDHMode(int room) {
    AccessDHMode(this, &room, 0);
    UpdateControls();
    InvalidatePanel();
    Report(u"DH_Mode", 0);
    return 1;
}

int CDolbyHPVSHandler::SetDVSMode(int size) {
    AccessDVSMode(this, &size, 0);
    UpdateControls();
    InvalidatePanel();
    Report(u"DVS_Mode", 0);
    return 1;
}

int CDolbyHPVSHandler::IsChanged() {
    int live = 0;
    if (DiffersFromStored(u"Enable_DHDVS_LFX", kValueFlag, &live))
        return 1;
    // While the effect is off its settings do not count: a DH_Mode of 2 against a stored 0 is a
    // change only when the switch is on.
    if (live == 0)
        return 0;
    for (const char16_t* name : {u"DH_Mode", u"DVS_Mode", u"DHDVS_USEDH"}) {
        if (DiffersFromStored(name, kValueFlag))
            return 1;
    }
    return 0;
}

// Answers 1 for a control handled here, even when the driver refuses the write, and 0 for an
// unknown or null name.
int CDolbyHPVSHandler::OnButtonClicked(const WCHAR* name) {
    if (DolbyIs(name, u"ChannelsSetting")) {
        RequestSettingPanel();
        return 1;
    }
    if (DolbyIs(name, kDolbyEnable))
        return ToggleEnable();
    if (DolbyIs(name, u"BtnEnableHP"))
        return SetUseDH(1);
    if (DolbyIs(name, u"BtnEnableVS"))
        return SetUseDH(0);
    if (DolbyIs(name, u"BtnVSSmall"))
        return SetDVSMode(0);
    if (DolbyIs(name, u"BtnVSLarge"))
        return SetDVSMode(1);
    const int room = DolbyIndex(name, kDolbyRoomButtons, 3);
    if (room >= 0)
        return SetDHMode(room);
    return 0;
}

void CDolbyHPVSHandler::InitDefaultSettings(int kind) {
    // Zeros throughout mean the effect off, Virtual Speaker selected with the small size, and the
    // first room.
    static const effect_frame::DefaultValue kDefaults[] = {{u"Enable_DHDVS_LFX", kValueFlag, 0},
                                                           {u"DH_Mode", kValueFlag, 0},
                                                           {u"DVS_Mode", kValueFlag, 0},
                                                           {u"DHDVS_USEDH", kValueFlag, 0}};
    effect_frame::WriteDefaultsIfEnableMissing(kind, kDefaults, 4);
}

// The first generation on the virtual speaker output.

CVirtualDolbyHPVSHandler::~CVirtualDolbyHPVSHandler() = default;

// The room buttons and images are set even while the effect is off. A room outside 0 to 2 leaves
// all three unchecked and hidden.
void CVirtualDolbyHPVSHandler::Refresh() {
    int value = 0;
    TryReadLive(u"EnableVirtualSurroundEffect", kValueFlag, &value);
    const int on = value == 1 ? 1 : 0;
    SetCheck(kDolbyEnable, on, 1);
    SetEnabled(u"TitleCheckDolbyHPVS", on);
    SetEnabled(u"BSDHP", on);
    int room = 0;
    TryReadLive(u"VirtualSurroundRoomSize", kValueFlag, &room);
    for (int code = 0; code < 3; ++code) {
        SetCheck(kDolbyRoomButtons[code], room == code ? 1 : 0, 0);
        SetVisible(kDolbyRoomImages[code], room == code ? TRUE : FALSE, FALSE);
    }
    InvalidatePanel();
}

int CVirtualDolbyHPVSHandler::SetRoomSize(int room) {
    WriteValue(u"VirtualSurroundRoomSize", room, kValueFlag);
    Refresh();
    Report(u"VirtualSurroundRoomSize", 1);
    return 1;
}

// SetDHMode forwards to SetRoomSize in this class, so a room click writes VirtualSurroundRoomSize
// and not DH_Mode.
int CVirtualDolbyHPVSHandler::OnButtonClicked(const WCHAR* name) {
    if (DolbyIs(name, kDolbyEnable))
        return ToggleEnable();
    const int room = DolbyIndex(name, kDolbyRoomButtons, 3);
    if (room >= 0)
        return SetDHMode(room);
    return 0;
}

// The second generation.

CDolbyHPV2Handler::~CDolbyHPV2Handler() = default;

void CDolbyHPV2Handler::Refresh() {
    int value = 0;
    TryReadLive(u"Enable_DHV2_LFX", kValueFlag, &value);
    const int on = value == 1 ? 1 : 0;
    SetCheck(kDolbyEnable, on, 1);
    SetEnabled(u"TitleCheckDolbyHP", on);
    SetEnabled(u"BSDHP", on);
    InvalidatePanel();
}

int CDolbyHPV2Handler::ToggleEnable() {
    int value = 0;
    TryReadLive(u"Enable_DHV2_LFX", kValueFlag, &value);
    // Only 1 counts as on, so a live 2 becomes 1 here, whereas the first generation's ToggleEnable
    // would turn it into 0.
    WriteValue(u"Enable_DHV2_LFX", value == 1 ? 0 : 1, kValueFlag);
    Refresh();
    Report(u"Enable_DHV2_LFX", 1);
    return 1;
}

// The switch is the only setting, so there is nothing further to compare when it is off.
int CDolbyHPV2Handler::IsChanged() {
    return DiffersFromStored(u"Enable_DHV2_LFX", kValueFlag) ? 1 : 0;
}

int CDolbyHPV2Handler::OnButtonClicked(const WCHAR* name) {
    if (DolbyIs(name, kDolbyEnable))
        return ToggleEnable();
    return 0;
}

CVirtualDolbyHPV2Handler::~CVirtualDolbyHPV2Handler() = default;

// Reads the same property as CVirtualDolbyHPVSHandler, so both panels show one shared switch.
void CVirtualDolbyHPV2Handler::Refresh() {
    int value = 0;
    TryReadLive(u"EnableVirtualSurroundEffect", kValueFlag, &value);
    const int on = value == 1 ? 1 : 0;
    SetCheck(kDolbyEnable, on, 1);
    SetEnabled(u"TitleCheckDolbyHP", on);
    SetEnabled(u"BSDHP", on);
    InvalidatePanel();
}

int CVirtualDolbyHPV2Handler::OnButtonClicked(const WCHAR* name) {
    if (DolbyIs(name, kDolbyEnable))
        return ToggleEnable();
    return 0;
}

/*
 * Stacks a row for each listed audio device, scrolls the stack when it is too tall and lets the
 * user pick the default device or open a menu for a jack. The row table ties driver kind names to
 * skin control names, and nearly every method walks it. Refresh measures the first rows, has
 * LayoutDeviceRows place them, and from the place where the stack ends works out the scroll range
 * and whether the arrows are needed. A click on a selector or marker goes to MakeDefaultDevice,
 * while a right or double click on a selector builds the jack menu, which the handler owns until
 * ReleaseChild.
 */
#include "controlprogram/handlers/device/PanelDeviceListHandler.h"

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"

// The order carries meaning: rows are stacked in it, rows below kFirstCaptureRow are treated as
// playback devices, and rows 0 and 1 serve to measure the pitch. The names cannot be built from
// the kind, since "StereoMix" goes with "PanelStereoMixer".
const DeviceRowNames DeviceRowTable[kDeviceRows] = {
    {u"Speaker", u"PanelSpeaker", u"MenuSpeakers", u"DefaultSpeakers"},
    {u"SpeakerQuarter", u"PanelSpeakerQuarter", u"MenuSpeakersQuarter",
     u"DefaultSpeakersQuarter"},
    {u"HeadPhone", u"PanelHeadPhone", u"MenuHeadPhone", u"DefaultHeadPhone"},
    {u"HDMI", u"PanelHDMI", u"MenuHDMI", u"DefaultHDMI"},
    {u"SPDIFOut", u"PanelSPDIFOut", u"MenuSPDIFOut", u"DefaultSPDIFOut"},
    {u"MicIn", u"PanelMicIn", u"MenuMicIn", u"DefaultMicIn"},
    {u"DesktopMic", u"PanelDesktopMic", u"MenuDesktopMic", u"DefaultDesktopMic"},
    {u"LineIn", u"PanelLineIn", u"MenuLineIn", u"DefaultLineIn"},
    {u"SPDIFIn", u"PanelSPDIFIn", u"MenuSPDIFIn", u"DefaultSPDIFIn"},
    {u"SPDIFInRCA", u"PanelSPDIFInRCA", u"MenuSPDIFInRCA", u"DefaultSPDIFInRCA"},
    {u"StereoMix", u"PanelStereoMixer", u"MenuStereoMixer", u"DefaultStereoMixer"},
};

namespace panel_device_list_detail {

constexpr int kVertical = 1;
constexpr int kSmoothSteps = 1;
const WCHAR* const kList = u"PanelDeviceIconList";
const WCHAR* const kScrollUp = u"ScrollUp";
const WCHAR* const kScrollDown = u"ScrollDown";

// Kept for the whole run: a skin change does not measure it again.
int g_rowPitch = 0;

// A null name equals nothing, not even another null.
bool Same(const WCHAR* a, const WCHAR* b) {
    return a && b && std::u16string_view(a) == std::u16string_view(b);
}

// Rows of these states are shown; only state 1 (active) is enabled.
bool IsListedState(int state) {
    return state == 1 || state == 2 || state == 3 || state == 4 || state == 8;
}

RECT RectOf(CxSkinCtrl* control) {
    RECT r{0, 0, 0, 0};
    if (control)
        control->GetRect(&r);
    return r;
}

CAppSettings* Settings(IProgramServices* app) {
    return app ? app->GetSettings() : nullptr;
}

// Marker names give -1 too, so a right or double click on a marker opens no menu.
int SelectorRow(const WCHAR* name) {
    for (int row = 0; row < kDeviceRows; ++row)
        if (Same(name, DeviceRowTable[row].selector))
            return row;
    return -1;
}

}  // namespace panel_device_list_detail

namespace pdl = panel_device_list_detail;

CPanelDeviceListHandler::CPanelDeviceListHandler() {
    m_strName = u"PanelDeviceListHandler";
}

CPanelDeviceListHandler::~CPanelDeviceListHandler() {
    ReleaseChild();
}

int CPanelDeviceListHandler::GetRowPitch() {
    return pdl::g_rowPitch;
}

// Axis and position are ignored; both arrows are brought up to date, because one scroll step can
// leave one end of the list and reach the other.
void CPanelDeviceListHandler::OnPanelChanged(int, int) {
    UpdateControlState(pdl::kScrollUp, TRUE);
    UpdateControlState(pdl::kScrollDown, TRUE);
}

int CPanelDeviceListHandler::IsControlEnabled(const WCHAR* name) {
    const bool up = pdl::Same(name, pdl::kScrollUp), down = pdl::Same(name, pdl::kScrollDown);
    if (!up && !down)
        return 1;
    auto* list = dynamic_cast<IxSkinPanel*>(FindControl(pdl::kList));
    if (!list)
        return 1;
    // With a range of 120, position 0 enables only the down arrow, position 50 both, and position
    // 120 only the up arrow.
    const int position = list->GetScrollPos(pdl::kVertical);
    if (up)
        return position != 0 ? 1 : 0;
    return position < list->GetScrollRange(pdl::kVertical) ? 1 : 0;
}

void CPanelDeviceListHandler::Refresh() {
    RECT r = pdl::RectOf(FindControl(DeviceRowTable[0].panel));
    // A positive top, as centring a short list leaves behind, goes back to 0, so that repeated
    // refreshes do not push the rows further down. A negative top is kept, and the stack starts
    // from there.
    if (r.top > 0)
        OffsetRect(&r, 0, -r.top);
    const int top0 = r.top;
    // This must be measured before the rows are moved: afterwards the place of row 1 depends on
    // which devices are shown. Tops of 0 and 64 give a pitch of 64; a result of 0 is measured
    // again by the next refresh.
    if (pdl::g_rowPitch == 0)
        pdl::g_rowPitch = pdl::RectOf(FindControl(DeviceRowTable[1].panel)).top - top0;
    // The part of a row that lies below its default marker, which the content height leaves out
    // after the last row. A row height of 64 and a marker bottom of 58 give 6.
    const int margin = (r.bottom - r.top) - pdl::RectOf(FindControl(DeviceRowTable[0].marker)).bottom;

    LayoutDeviceRows(r, pdl::g_rowPitch);
    // The layout has to come first, because tool tips are set only on rows that are visible by
    // now.
    UpdateDeviceToolTips();
    MarkDefaultDevices(0);

    bool scrolling = false;
    CxSkinCtrl* listControl = FindControl(pdl::kList);
    if (auto* list = dynamic_cast<IxSkinPanel*>(listControl)) {
        const RECT l = pdl::RectOf(listControl);
        // LayoutDeviceRows has moved r.top to where the next row would go. Five rows of pitch 64
        // from top 0 end at 320; less a margin of 6 that is 314, so a list 256 high gets a range
        // of 58 and scrolls. When the rows fit, the range passed is zero or negative and the
        // position is set back to 0.
        const int content = r.top - top0 - margin;
        const int height = l.bottom - l.top;
        list->SetScrollRange(content - height, pdl::kVertical);
        scrolling = content > height;
        if (!scrolling)
            list->SetScrollPos(0, pdl::kVertical, pdl::kSmoothSteps);
    }
    // The arrows come last, since IsControlEnabled judges them by the range and position set
    // above.
    for (const WCHAR* name : {pdl::kScrollUp, pdl::kScrollDown}) {
        if (CxSkinCtrl* button = FindControl(name)) {
            button->SetVisible(scrolling, FALSE);
            if (scrolling)
                UpdateControlState(name, FALSE);
        }
    }
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

void CPanelDeviceListHandler::LayoutDeviceRows(RECT& r, int pitch) {
    IDriverInstance* link = GetDriverInstance();
    // Without any device the rows keep their present place and visibility; only the rectangle may
    // still be centred.
    const bool listed = link->GetDeviceCount() >= 1;
    CxSkinCtrl* listControl = FindControl(pdl::kList);
    if (listControl && dynamic_cast<IxSkinPanel*>(listControl)) {
        // The centre depends on the number of rows, so they are counted before the first is
        // placed. The test must stay the same as that of the stacking loop below, or the block
        // would sit off centre.
        int shown = 0;
        if (listed)
            for (const DeviceRowNames& row : DeviceRowTable)
                if (FindControl(row.panel) && pdl::IsListedState(link->GetDeviceState(row.kind)))
                    ++shown;
        const RECT l = pdl::RectOf(listControl);
        const int height = l.bottom - l.top;
        // Two rows of pitch 64 in a list 400 high start at (400 - 128) / 2 = 136. A stack that
        // fills the list or overflows it keeps the top it was given.
        if (shown * pitch < height) {
            const int rowHeight = r.bottom - r.top;
            r.top = (height - shown * pitch) / 2;
            r.bottom = r.top + rowHeight;
        }
    }
    if (!listed)
        return;
    for (const DeviceRowNames& row : DeviceRowTable) {
        CxSkinCtrl* panel = FindControl(row.panel);
        // A row that the skin does not have takes no space, and the next one moves up.
        if (!panel)
            continue;
        const int state = link->GetDeviceState(row.kind);
        if (pdl::IsListedState(state)) {
            panel->SetEnabled(state == 1 ? TRUE : FALSE, FALSE);
            panel->Show(SW_SHOW);
            panel->SetRect(r, FALSE);
            OffsetRect(&r, 0, pitch);
        } else {
            panel->Show(SW_HIDE);
        }
    }
}

void CPanelDeviceListHandler::MarkCurrentDevice() {
    const std::u16string current = GetDriverInstance()->GetCurrentDeviceName();
    for (const DeviceRowNames& row : DeviceRowTable) {
        // If no row has the current device's kind, the selectors stay as they are.
        if (current != row.kind)
            continue;
        if (auto* selector = dynamic_cast<CxSkinRadioButton*>(FindControl(row.selector)))
            selector->CheckInGroup(TRUE);
        return;
    }
}

void CPanelDeviceListHandler::MarkDefaultDevices(int redraw) {
    IDriverInstance* link = GetDriverInstance();
    const std::u16string defaults[2] = {link->GetDefaultRenderName(),
                                        link->GetDefaultCaptureName()};
    // Playback and recording each have a default of their own, so the halves are handled apart. An
    // empty default name matches no kind, which clears the markers of that half.
    for (int half = 0; half < 2; ++half) {
        const int first = half == 0 ? 0 : kFirstCaptureRow;
        const int end = half == 0 ? kFirstCaptureRow : kDeviceRows;
        for (int row = first; row < end; ++row) {
            auto* marker = dynamic_cast<CxSkinRadioButton*>(FindControl(DeviceRowTable[row].marker));
            if (!marker)
                continue;
            // Markers above the default row have been cleared by this loop; those below it are
            // left to CheckInGroup, because the loop stops here.
            if (defaults[half] == DeviceRowTable[row].kind) {
                marker->CheckInGroup(redraw);
                break;
            }
            IxSkinButton* button = marker;
            if (button->GetCheck())
                button->SetCheck(0, redraw);
        }
    }
}

void CPanelDeviceListHandler::UpdateDeviceToolTips() {
    CAppSettings* settings = pdl::Settings(GetProgramServices());
    const std::u16string device = settings ? settings->m_strAudioDevice : std::u16string();
    for (const DeviceRowNames& row : DeviceRowTable) {
        CxSkinCtrl* panel = FindControl(row.panel);
        if (!panel || !panel->IsVisible())
            continue;
        auto* child = dynamic_cast<CxSkinCtrl*>(panel->GetFirstChild());
        if (!child)
            continue;
        // The control keeps its own text, so the suffix is never added twice.
        std::u16string tip = child->GetToolTipText();
        // An opening bracket anywhere counts as a suffix: "Speakers" with device "Audio" becomes
        // "Speakers(Audio)" once, and a tip that has a bracket of its own is left as it is.
        if (tip.find(u'(') == std::u16string::npos) {
            tip += u'(';
            tip += device;
            tip += u')';
        }
        child->SetToolTipText(tip.c_str());
    }
}

int CPanelDeviceListHandler::OnButtonClicked(const WCHAR* name) {
    IxSkinPanel* list = dynamic_cast<IxSkinPanel*>(FindControl(pdl::kList));
    bool matched = false;
    if (pdl::Same(name, pdl::kScrollUp) || pdl::Same(name, pdl::kScrollDown)) {
        if (list) {
            if (pdl::Same(name, pdl::kScrollUp))
                list->ScrollBackward(pdl::kVertical);
            else
                list->ScrollForward(pdl::kVertical);
        }
        UpdateControlState(pdl::kScrollUp, TRUE);
        UpdateControlState(pdl::kScrollDown, TRUE);
        matched = true;
    } else {
        for (int row = 0; row < kDeviceRows && !matched; ++row) {
            const DeviceRowNames& names = DeviceRowTable[row];
            if (pdl::Same(name, names.selector)) {
                // Selector and marker act alike; the one that was not clicked is passed as the
                // partner, so that both end up checked.
                MakeDefaultDevice(names.kind, names.marker, row < kFirstCaptureRow);
                matched = true;
            } else if (pdl::Same(name, names.marker)) {
                MakeDefaultDevice(names.kind, names.selector, row < kFirstCaptureRow);
                matched = true;
            }
        }
    }
    if (!matched)
        return 0;
    if (CMainHandler* main = GetMainHandler())
        main->RefreshAfterChange();
    return 1;
}

int CPanelDeviceListHandler::OnButtonRightClicked(const WCHAR* name) {
    if (pdl::SelectorRow(name) < 0)
        return 0;
    OpenJackMenu(name);
    return 1;
}

int CPanelDeviceListHandler::OnButtonDoubleClicked(const WCHAR* name) {
    return OnButtonRightClicked(name);
}

void CPanelDeviceListHandler::MakeDefaultDevice(const WCHAR* kind, const WCHAR* partner,
                                                int render) {
    IDriverInstance* link = GetDriverInstance();
    const std::u16string name = kind ? kind : u"";
    if (render) {
        link->SetDefaultRenderByName(name);
        link->RestoreListenToDevice();
    } else {
        link->SetDefaultCaptureByName(name);
    }
    if (auto* other = dynamic_cast<CxSkinRadioButton*>(FindControl(partner)))
        other->CheckInGroup(FALSE);
    if (CMainHandler* main = GetMainHandler())
        main->ShowPanel(link->GetDeviceLabel(name), 0);
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

void CPanelDeviceListHandler::ReleaseChild() {
    CxSkinMenu* menu = m_pJackMenu;
    if (!menu)
        return;
    // The member is cleared before the window goes, so a nested call during DestroyWindow finds
    // nothing and cannot delete the menu twice.
    m_pJackMenu = nullptr;
    if (menu->m_hWnd)
        menu->DestroyWindow();
    delete menu;
}

void CPanelDeviceListHandler::OpenJackMenu(const WCHAR* selectorName) {
    ReleaseChild();
    CxSkinCtrl* selector = FindControl(selectorName);
    CMainHandler* main = GetMainHandler();
    CLayerWnd* mainLayer = main ? main->GetPanel() : m_pPanel;
    auto* menu = new CxSkinMenu;
    // The member takes ownership at once, so a later failure needs only ReleaseChild to clean up.
    m_pJackMenu = menu;
    if (IHandler* handler = CMainHandler::CreateHandler(u"PanelJackMenu", GetProgramServices())) {
        handler->SetPanel(mainLayer);
        menu->SetListener(handler);
    }
    menu->SetDestroyLayersAtFinalDestruction(1);
    HWND host = mainLayer ? mainLayer->GetHostWnd() : nullptr;
    IQvlController* layouts = GetSkinHost()->GetLayoutController();
    std::u16string path = GetSkinHost()->GetSkinFolder();
    // Each selector has a layout file of its own name in the skin folder: "MenuHDMI" loads
    // "MenuHDMI.qvl".
    path += selectorName ? selectorName : u"";
    path += u".qvl";
    // The order of the tests matters: no window is created without a selector to place it by, and
    // the layout is loaded only into a menu whose window exists.
    if (!selector || !menu->CreateMenuWindow(CWnd::FromHandle(host)) || !layouts ||
        !layouts->LoadInto(path, static_cast<CxSkinObject*>(menu), nullptr)) {
        ReleaseChild();
        return;
    }
    if (CAppSettings* settings = pdl::Settings(GetProgramServices()))
        menu->SetTransparency(settings->m_nUITransparent, FALSE);
    // Unsupported entries go before the menu is shown.
    FilterJackMenu();
    RECT r{};
    selector->GetRectInHost(&r);
    // The menu opens at the middle of the selector. A rectangle from 20 to 60 across and 100 to
    // 140 down gives (40, 120) in the host window, which is then turned into screen coordinates.
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ClientToScreen(selector->GetHostWnd(), &at);
    menu->TrackPopup(at.x, at.y);
}

void CPanelDeviceListHandler::FilterJackMenu() {
    if (!m_pJackMenu)
        return;
    IDriverInstance* link = GetDriverInstance();
    IxSkinMenu* menu = m_pJackMenu;
    int index = 0;
    // The index moves on only past an item that is kept, since a deletion brings the next item to
    // the same index. The loop ends at the first index without an item.
    while (IxSkinMenuItem* item = menu->GetItem(index)) {
        const std::u16string name = item->GetName();
        // These two entries stay without asking the driver about them.
        if (name == u"HalvionAudioEffects" || name == u"HalvionMicEffects" ||
            link->IsSupported(name))
            ++index;
        else
            menu->DeleteItem(index);
    }
}

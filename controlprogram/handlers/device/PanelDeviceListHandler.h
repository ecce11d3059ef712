// The main window's device list: one row per endpoint kind with its selector (which shows that
// device's panels) and its default marker, stacked by device state inside a scrolling list, and
// the jack menu a right or double click on a selector opens.
#pragma once

#include <string>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/PanelHandlerServices.h"

class CxSkinMenu;

struct DeviceRowNames {
    const WCHAR* kind;
    const WCHAR* panel;
    const WCHAR* selector;
    const WCHAR* marker;
};

constexpr int kDeviceRows = 11;
// Rows 0..4 are render kinds, the rest capture kinds.
constexpr int kFirstCaptureRow = 5;
extern const DeviceRowNames DeviceRowTable[kDeviceRows];

class CPanelDeviceListHandler : public CBaseHandler, public IPanelDeviceListHandler {
public:
    CPanelDeviceListHandler();
    ~CPanelDeviceListHandler() override;

    void OnPanelChanged(int axis, int position) override;
    void Refresh() override;
    int IsControlEnabled(const WCHAR* name) override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnButtonRightClicked(const WCHAR* name) override;
    int OnButtonDoubleClicked(const WCHAR* name) override;

    // IPanelDeviceListHandler.
    void MarkCurrentDevice() override;
    void MarkDefaultDevices(int redraw) override;
    void UpdateDeviceToolTips() override;
    void ReleaseChild() override;

    void MakeDefaultDevice(const WCHAR* kind, const WCHAR* partner, int render);
    // Stacks the rows from `rect` down by `pitch`; afterwards `rect` is where one more row
    // would go.
    void LayoutDeviceRows(RECT& rect, int pitch);
    void OpenJackMenu(const WCHAR* selector);
    void FilterJackMenu();

    CxSkinMenu* GetJackMenu() const { return m_pJackMenu; }
    // The row pitch, measured once for the whole program by the first refresh that finds one.
    static int GetRowPitch();

private:
    CxSkinMenu* m_pJackMenu = nullptr;
};

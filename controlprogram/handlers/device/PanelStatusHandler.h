// The main window's status strip: the default devices' names, the playback channel choices, the
// sampling rate in kHz and one indicator per effect, packed into the four wrap panels.
#pragma once

#include <list>
#include <string>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/PanelHandlerServices.h"

struct StatusDeviceLabel {
    const WCHAR* kind;
    const WCHAR* label;
};
struct StatusChannelRow {
    const WCHAR* value;
    const WCHAR* label;
    const WCHAR* separator;  // null: none
};
struct StatusRateRow {
    const WCHAR* hundreds;  // the rate in hundreds of hertz
    const WCHAR* unit;
};
struct StatusItemRow {
    const WCHAR* first;   // kind name, or switch property
    const WCHAR* second;  // method control, or indicator control
    const WCHAR* third;   // empty, or panel suffix
};
struct StatusWrapPanelRow {
    const WCHAR* caption;
    const WCHAR* list;  // indicator names joined by "|"
    const WCHAR* panel;
};

constexpr int kStatusDeviceRows = 11;
constexpr int kStatusFirstCaptureIndicator = 11;
constexpr int kStatusFirstRenderIndicator = 17;
constexpr int kStatusItemRows = 40;
extern const StatusDeviceLabel StatusDeviceLabelTable[kStatusDeviceRows];
extern const StatusChannelRow StatusChannelTable[4];
extern const StatusRateRow StatusRateTable[6];
extern const StatusItemRow StatusItemTable[kStatusItemRows];
extern const StatusWrapPanelRow StatusWrapPanelTable[4];

// Appends the pieces of `text` split at each "|" (an empty text gives none).
void SplitByBar(const std::u16string& text, std::list<std::u16string>& out);

class CxSkinCtrl;

class CPanelStatusHandler : public CBaseHandler, public IPanelStatusHandler {
public:
    CPanelStatusHandler();

    void Refresh() override;
    int IsChanged() override;
    // The device name is not used; an empty property asks for a full refresh.
    void OnPropertyChanged(const WCHAR* device, const WCHAR* property) override;
    void RefreshControls() override;

    void RefreshDeviceNames();
    // The "7.1" label, or null.
    CxSkinCtrl* RefreshChannelNumber();
    // The "KHzVaule" control, or null.
    CxSkinCtrl* RefreshSamplingRate();
    int IsIndicatorSupported(int row);
    int GetIndicatorState(int row);
    void RefreshIndicators();
    void LayoutWrapPanels();
};

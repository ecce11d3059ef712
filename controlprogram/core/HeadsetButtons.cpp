// The headset-button link: starting the button library for the current endpoint, binding each
// button to an effect switch and reporting the switches' states back.
#include <cstring>
#include <memory>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/DriverText.h"

// Connects headset buttons to audio effect switches through function pointers of a separately
// loaded library. Starting closes any earlier session, reads the current endpoint's device ID,
// hands the codes found in it to the library and then reports every button's state once. Each
// report fetches the button records, maps a record to a device kind, flow and property, reads that
// property and passes the result back through the library's state function. The device list and
// the current endpoint are shared, so they are read under m_csDevices.
void CDriverInstance::StartHeadsetButtons(PFN_QVHID_BUTTON_EVENT function,
                                          PFN_QVHID_BUTTON_STATE* stateFunction, void* reserved) {
    if (!m_hButtonLibrary)
        return;
    StopHeadsetButtons();
    std::u16string id;
    EnterCriticalSection(&m_csDevices);
    // With no current endpoint the result is -1, which ends the start just like a failed read. The
    // lock covers only this read, not the library calls below.
    const int read = m_pCurrent ? ReadText(m_pCurrent, u"GetDeviceID", &id) : -1;
    LeaveCriticalSection(&m_csDevices);
    if (read != 0)
        return;
    std::u16string vendor, product, vendorText, productText;
    if (DriverIdCodes(id, &vendor, &product)) {
        vendorText = u"0x";
        vendorText += vendor;
        productText = u"0x";
        productText += product;
        vendorText = DriverUpper(vendorText);
        productText = DriverUpper(productText);
    }
    // Zero means success. On failure m_ppButtonState keeps its former value.
    if (!m_pfnStartDevice ||
        m_pfnStartDevice(function, vendorText.c_str(), productText.c_str()) != 0)
        return;
    // The address is kept, not the function, so the caller's variable must outlive the session:
    // RefreshButtonStates reads through it later.
    m_ppButtonState = stateFunction;
    if (m_pfnGetCallBack && stateFunction)
        m_pfnGetCallBack(stateFunction);
    ReportButtonStates(stateFunction ? *stateFunction : nullptr);
}

// Each output is optional. For codes other than 105 and 108 the name is left as the caller set it.
void CDriverInstance::GetButtonBinding(const HeadsetButtonRecord* record, int* kind, int* flow,
                                       std::u16string* name) {
    if (!record)
        return;
    if (kind)
        *kind = record->nKind;
    if (flow)
        *flow = record->nFlow;
    if (!name)
        return;
    if (record->nCode == 105)
        *name = u"Enable_RIRIRO_HPSPK_LFX";
    else if (record->nCode == 108)
        *name = u"Enable_ENC_LFX";
}

void CDriverInstance::GetButtonEffect(int kind, int flow, std::u16string name, int* out,
                                      int toggle) {
    EnterCriticalSection(&m_csDevices);
    DeviceEntry* found = nullptr;
    for (DeviceEntry* e : m_devices) {
        if (e->identity.nKind == kind && e->identity.nFlow == flow) {
            found = e;
            break;
        }
    }
    // The state is evaluated while the lock is held, because the entry may not be touched after it
    // is released.
    const bool active = found && found->identity.nState == 1;
    LeaveCriticalSection(&m_csDevices);
    if (!active)
        return;
    int value = 0;
    void* output = &value;
    if (GetPropertyOnKind(kind, name.c_str(), &output, 1, 4, nullptr, 0, 0, 1, 0) != 0)
        value = 0;
    if (toggle) {
        // Exactly 1 becomes 0, and any other value becomes 1.
        value = value == 1 ? 0 : 1;
        SetPropertyOnKind(kind, name.c_str(), &value, 1, 4, nullptr, 0, 0);
    }
    if (out)
        *out = value;
}

void CDriverInstance::ReportButtonStates(PFN_QVHID_BUTTON_STATE stateFunction) {
    if (!m_hButtonLibrary || !m_pfnGetButtonDescription)
        return;
    ULONG size = 0;
    // The call without a buffer is expected to fail with E_INVALIDARG and to set the needed size.
    // A size of 100 is cut to 96 below, which makes room for three 32-byte records.
    if (m_pfnGetButtonDescription(nullptr, &size) != E_INVALIDARG || size == 0)
        return;
    // The library is told the size it is given, and only whole records it reports are read.
    const ULONG allocated = size / 32 * 32;
    if (allocated == 0)
        return;
    std::unique_ptr<HeadsetButtonRecord[]> records(new HeadsetButtonRecord[allocated / 32]());
    ULONG given = allocated;
    m_pfnGetButtonDescription(reinterpret_cast<BYTE*>(records.get()), &given);
    const ULONG count = std::min(given, allocated) / 32;
    for (ULONG i = 0; i < count; ++i) {
        HeadsetButtonRecord* r = &records[i];
        int kind = 0, flow = 0;
        std::u16string name;
        GetButtonBinding(r, &kind, &flow, &name);
        int value = 0;
        GetButtonEffect(kind, flow, name, &value, 0);
        // Records without an indicator are read but not reported.
        if (r->nIndicator != 0) {
            r->nState = value == 1 ? 1 : 0;
            if (stateFunction)
                stateFunction(r, 0);
        }
    }
}

void CDriverInstance::RefreshButtonStates() {
    // The state function is the one the library stored in the caller's variable at start.
    ReportButtonStates(m_ppButtonState ? *m_ppButtonState : nullptr);
}

int CDriverInstance::StopHeadsetButtons() {
    if (!m_pfnCloseDevice)
        return 0;
    return m_pfnCloseDevice();
}

// The effect-list controller behind the Enhancements page: which effect sits in which list row,
// the check state of every type, the conflicts between effects, the switches written on Apply,
// store changes made by others, the status text and the settings dialogs.
#pragma once

#include <atomic>
#include <mutex>
#include <span>

#include <commctrl.h>
#include <mmdeviceapi.h>
#include <partnercontrol.h>
#include <propsys.h>
#include <windows.h>

#include "cplext/EffectCatalog.h"

DEFINE_GUIDSTRUCT_HX(IID_IEffectPageUI, "7EB1A379-8E23-4DBE-A7DA-4EE720479C76");

struct IEffectPageUI : public IUnknown {
    virtual HRESULT CountEffects(IUnknown* device, ULONG* count) = 0;
    virtual HRESULT GetPartnerFeatures(IUnknown* device, ULONG* features) = 0;
    virtual HRESULT BuildEffectList(HWND list, LPCWSTR endpointId, IUnknown* fxStore) = 0;
    virtual HRESULT GetEffectStatusText(HWND list, IUnknown* fxStore, LPWSTR text, ULONG length,
                                        BOOL* hasDialog) = 0;
    virtual HRESULT ApplyEffectSwitches(IUnknown* fxStore) = 0;
    virtual HRESULT OpenEffectDialog(HWND list, IUnknown* fxStore) = 0;
    virtual HRESULT OnListItemChanged(HWND list, const NMHDR* notification, BOOL* changed) = 0;
    virtual HRESULT OnPropertyValueChanged(HWND list, IUnknown* fxStore,
                                           const PROPERTYKEY& key) = 0;
    virtual ~IEffectPageUI() = default;  // the deleting destructor, called by Release
};

// The types that ticking `type` unticks.
std::span<const ULONG> EffectConflicts(ULONG type);

// Runs an effect's settings dialog modally on the FX object (the module sets the dialogs'
// runner when it loads); the dialog writes its window into *openDialogWindow while it runs.
// Without a runner, and for a type without a dialog, nothing opens.
typedef void (*EffectDialogRunner)(const char* dialogClass, UINT dialogId, IUnknown* fxObject,
                                   HWND* openDialogWindow, ULONG speakerMask, HWND parent);
void SetEffectDialogRunner(EffectDialogRunner runner);

constexpr const char16_t* kRefreshDialogMessage = u"CQVEffectPropPage Refresh Dialog Boxes";

class CEffectPageUI final : public IEffectPageUI, public IEffectControlSink {
public:
    // A new controller with one reference, or null when memory runs out.
    static CEffectPageUI* Create();

    // IUnknown (the sink's act on the object as a whole)
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IEffectPageUI
    HRESULT CountEffects(IUnknown* device, ULONG* count) override;
    HRESULT GetPartnerFeatures(IUnknown* device, ULONG* features) override;
    HRESULT BuildEffectList(HWND list, LPCWSTR endpointId, IUnknown* fxStore) override;
    HRESULT GetEffectStatusText(HWND list, IUnknown* fxStore, LPWSTR text, ULONG length,
                                BOOL* hasDialog) override;
    HRESULT ApplyEffectSwitches(IUnknown* fxStore) override;
    HRESULT OpenEffectDialog(HWND list, IUnknown* fxStore) override;
    HRESULT OnListItemChanged(HWND list, const NMHDR* notification, BOOL* changed) override;
    HRESULT OnPropertyValueChanged(HWND list, IUnknown* fxStore, const PROPERTYKEY& key) override;

    // IEffectControlSink
    HRESULT SinkSlot3() override { return S_OK; }
    HRESULT OnControlStateChanged(LONG flag) override;
    HRESULT SinkSlot5() override { return S_OK; }
    HRESULT SinkSlot6() override { return S_OK; }
    HRESULT SinkSlot7() override { return S_OK; }
    HRESULT SinkSlot8() override { return S_OK; }

    bool IsEffectEnabled(ULONG type, IUnknown* fxStore);
    ULONG FindRow(ULONG type) const;

    // For the page and the tests.
    ULONG SlotType(ULONG row) const { return row < kEffectSlots ? m_slotType[row] : 0; }
    bool EffectOn(ULONG type) const { return type < kEffectSlots && m_effectOn[type]; }
    ULONG FormFactor() const { return m_formFactor; }
    ULONG SpeakerMask() const { return m_speakerMask; }
    bool HasPartnerControl() const { return m_partnerControl != nullptr; }
    bool HasComponentSetA() const { return m_hasComponentSetA; }
    bool HasComponentSetB() const { return m_hasComponentSetB; }

private:
    CEffectPageUI();
    ~CEffectPageUI() override;

    LONG PartnerState();
    IPropertyStore* TakeFxStore();  // m_fxStore with a reference of its own, or null
    void SetRowState(HWND list, ULONG row, UINT image);
    // The rows of the common run that `cv` allows, in order.
    void AddCommonRun(ULONG cv, void (*add)(void* context, ULONG type), void* context) const;
    ULONG CountCommonRun(ULONG cv) const;

    std::atomic<LONG> m_refCount{0};
    ULONG m_speakerMask = 3;
    ULONG m_slotType[kEffectSlots] = {};
    bool m_effectOn[kEffectSlots] = {};
    bool m_inBuild = false;
    UINT m_refreshMessage = 0;
    HWND m_openDialogWindow = nullptr;
    ULONG m_formFactor = UnknownFormFactor;
    bool m_hasComponentSetA = false;
    bool m_hasComponentSetB = false;
    IPartnerControl* m_partnerControl = nullptr;
    // Read by the partner's sink calls on its own thread: taken with a reference under the lock.
    std::mutex m_fxStoreLock;
    IPropertyStore* m_fxStore = nullptr;
    std::atomic<ULONG> m_surroundRows{0};  // rows of types 11-13 of the last build
    std::atomic<ULONG> m_dtsRows{0};       // rows of type 29
};

/*
 * Keeps the ticks of the effect list, the enable values in the endpoint's property store and the
 * partner control in step. A tick changes only m_effectOn and unticks conflicting rows;
 * ApplyEffectSwitches later writes the values out. In the other direction, OnPropertyValueChanged
 * moves the ticks after a store change, and OnControlStateChanged writes zeros when the partner
 * reports a non-zero state. The methods that take a row rely on m_slotType, so BuildEffectList has
 * to run before them. The kept store is shared with the partner's thread and is guarded by
 * m_fxStoreLock.
 */
#include "cplext/EffectPageUI.h"

#include <new>

#include <audioenginebaseapo.h>
#include <objbase.h>
#include <strsafe.h>

namespace effect_page_ui_detail {

struct ConflictRow {
    ULONG type;
    // Holds at most ten types. EffectConflicts takes the length from count, so the two must be
    // changed together.
    ULONG unticks[10];  // 0 ends the list
    ULONG count;
};

// A row is read one way only: ticking its type unticks the listed ones. Two effects that exclude
// each other need an entry in both rows, as Equalizer and TenBandEqualizer have.
const ConflictRow kConflicts[] = {
    {Equalizer, {TenBandEqualizer}, 1},
    {SmartVolumeNormalizer, {AurelSmartVolume}, 1},
    {DolbySurround,
     {DtsSurroundSensation, AurelSurround, AurelSurroundHeadphone, AurelSurroundSpeaker},
     4},
    {DolbyHeadphoneV2,
     {DtsSurroundSensation, AurelSurround, AurelSurroundHeadphone, AurelSurroundSpeaker},
     4},
    {DolbyProLogicIIx, {DtsNeoPc, AurelSurroundMax}, 2},
    {DtsNeoPc, {DolbyProLogicIIx, AurelSurroundMax}, 2},
    {DtsSurroundSensation,
     {DolbySurround, DolbyHeadphoneV2, AurelSurround, AurelSurroundHeadphone, AurelSurroundSpeaker},
     5},
    {AurelSurround, {DolbySurround, DtsSurroundSensation, DtsUltraPc2}, 3},
    {AurelSurroundHeadphone, {DolbySurround, DtsSurroundSensation, DtsUltraPc2}, 3},
    {AurelSurroundSpeaker, {DolbySurround, DtsSurroundSensation, DtsUltraPc2}, 3},
    {AurelSurroundMax, {DolbyProLogicIIx, DtsNeoPc}, 2},
    {TenBandEqualizer, {Equalizer}, 1},
    {VocalFading, {VocalRemover}, 1},
    {VocalRemover, {VocalFading}, 1},
    {MicrophoneEcho, {MagicVoice}, 1},
    {MagicVoice, {MicrophoneEcho}, 1},
    {NoiseReduction,
     {EnvironmentalNoiseCancellation, BeamForming, AcousticEchoCancellation,
      RealtekAcousticEchoCancellation},
     4},
    {EnvironmentalNoiseCancellation,
     {NoiseReduction, BeamForming, AcousticEchoCancellation, RealtekAcousticEchoCancellation},
     4},
    {BeamForming,
     {NoiseReduction, EnvironmentalNoiseCancellation, RealtekAcousticEchoCancellation},
     3},
    {AcousticEchoCancellation,
     {NoiseReduction, EnvironmentalNoiseCancellation, RealtekAcousticEchoCancellation},
     3},
    {DtsUltraPc2,
     {FlexBass, SpeakerShifter, DolbySurround, DolbyHeadphoneV2, DtsSurroundSensation,
      AurelSurround, AurelSurroundHeadphone, AurelSurroundSpeaker, AurelSurroundMax},
     9},
    {RealtekAcousticEchoCancellation,
     {NoiseReduction, EnvironmentalNoiseCancellation, BeamForming, AcousticEchoCancellation},
     4},
    {AurelSmartVolume, {SmartVolumeNormalizer}, 1},
};

std::atomic<EffectDialogRunner> g_dialogRunner{nullptr};

// For these types a stored "on" counts only while the partner's state is 0, and switching them on
// sets that state to 0.
bool SharesPartnerState(ULONG type) {
    return type == AurelSurround || type == AurelSurroundHeadphone ||
           type == AurelSurroundSpeaker || type == DtsUltraPc2;
}

// The caller owns the returned reference and must release it. A query that succeeds without a
// pointer is turned into E_NOINTERFACE, so a null return always comes with a failure code.
IPropertyStore* StoreOf(IUnknown* fxStore, HRESULT* hr) {
    IPropertyStore* store = nullptr;
    *hr = fxStore->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
    if (SUCCEEDED(*hr) && !store)
        *hr = E_NOINTERFACE;
    return SUCCEEDED(*hr) ? store : nullptr;
}

HRESULT WriteSwitch(IPropertyStore* store, const PROPERTYKEY& key, ULONG value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    const HRESULT hr = store->SetValue(key, v);
    PropVariantClear(&v);
    return hr;
}

// Creates an in-process component as IUnknown; true when it came.
bool Probe(const CLSID& clsid, IUnknown** kept = nullptr) {
    IUnknown* unknown = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&unknown));
    if (FAILED(hr) || !unknown) {
        if (unknown)
            unknown->Release();
        return false;
    }
    // With kept, the reference passes to the caller; without it, the object was created only to
    // see whether that works and goes at once. On failure kept is left unwritten.
    if (kept)
        *kept = unknown;
    else
        unknown->Release();
    return true;
}

bool PresenceTestA() {
    return Probe(CLSID_PartnerComponentA) && Probe(CLSID_PartnerPage);
}

// The result of Initialize is not examined, because the presence test rests on the creation alone.
void InitializeProcessingObject(IUnknown* object) {
    IAudioProcessingObject* apo = nullptr;
    if (SUCCEEDED(
            object->QueryInterface(IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo))) &&
        apo) {
        apo->Initialize(0, nullptr);
        apo->Release();
    }
}

// True only if both components can be created. The first is released before the second is created,
// so the two references are never held together.
bool PresenceTestB() {
    IUnknown* first = nullptr;
    if (!Probe(CLSID_ProcessingComponentB1, &first))
        return false;
    InitializeProcessingObject(first);
    Sleep(5);
    first->Release();
    IUnknown* second = nullptr;
    if (!Probe(CLSID_ProcessingComponentB2, &second))
        return false;
    InitializeProcessingObject(second);
    second->Release();
    return true;
}

}  // namespace effect_page_ui_detail

using effect_page_ui_detail::ConflictRow;
using effect_page_ui_detail::g_dialogRunner;
using effect_page_ui_detail::kConflicts;
using effect_page_ui_detail::PresenceTestA;
using effect_page_ui_detail::PresenceTestB;
using effect_page_ui_detail::SharesPartnerState;
using effect_page_ui_detail::StoreOf;
using effect_page_ui_detail::WriteSwitch;

// The span points into the static table, so it needs no freeing and stays valid. A type without a
// row gives an empty span, and callers can loop over it without a test.
std::span<const ULONG> EffectConflicts(ULONG type) {
    for (const ConflictRow& row : kConflicts)
        if (row.type == type)
            return {row.unticks, row.count};
    return {};
}

void SetEffectDialogRunner(EffectDialogRunner runner) {
    g_dialogRunner = runner;
}

// Returns the object with one reference for the caller, or null when memory runs out.
CEffectPageUI* CEffectPageUI::Create() {
    auto* p = new (std::nothrow) CEffectPageUI();
    if (p)
        p->AddRef();
    return p;
}

CEffectPageUI::CEffectPageUI() {
    m_hasComponentSetA = PresenceTestA();
    m_hasComponentSetB = PresenceTestB();
    // The partner control is only created when component set A is present. If that fails,
    // m_partnerControl stays null, and each later use tests for it.
    if (m_hasComponentSetA) {
        IPartnerControl* control = nullptr;
        const HRESULT hr =
            CoCreateInstance(CLSID_PartnerControl, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IPartnerControl, reinterpret_cast<void**>(&control));
        if (FAILED(hr) || !control) {
            if (control)
                control->Release();
        } else {
            m_partnerControl = control;
            m_partnerControl->Start();
            // Registers this object for state reports, which arrive in OnControlStateChanged. The
            // destructor has to undo it.
            m_partnerControl->Advise(static_cast<IEffectControlSink*>(this));
        }
    }
}

CEffectPageUI::~CEffectPageUI() {
    if (m_partnerControl) {
        // The sink is withdrawn first, so the partner is told to stop calling before its control
        // and the kept store are released.
        m_partnerControl->Unadvise();
        m_partnerControl->Release();
        m_partnerControl = nullptr;
    }
    std::lock_guard hold(m_fxStoreLock);
    if (m_fxStore)
        m_fxStore->Release();
    m_fxStore = nullptr;
}

HRESULT CEffectPageUI::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    // The sink interface passed to Advise is not offered here. Both accepted ids give the same
    // pointer, which keeps the object's COM identity stable.
    if (iid == IID_IUnknown || iid == IID_IEffectPageUI) {
        *out = static_cast<IEffectPageUI*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;  // COM's answer; the partner object queries the sink it is given
}

ULONG CEffectPageUI::AddRef() {
    return ULONG(++m_refCount);
}

ULONG CEffectPageUI::Release() {
    const LONG n = --m_refCount;
    if (n == 0) {
        // From 1, an AddRef and Release during the destructor go to 2 and back to 1, and so never
        // reach 0.
        m_refCount = 1;  // a reference taken while finishing never deletes again
        delete this;
        return 0;
    }
    return ULONG(n);
}

// Adds a reference under the lock, so a build that replaces m_fxStore meanwhile can't destroy the
// store in the caller's hands. The caller releases it; null means there is no store.
IPropertyStore* CEffectPageUI::TakeFxStore() {
    std::lock_guard hold(m_fxStoreLock);
    if (m_fxStore)
        m_fxStore->AddRef();
    return m_fxStore;
}

// No partner control and a failed query both read as 0, the state in which the shared effects may
// be on.
LONG CEffectPageUI::PartnerState() {
    LONG state = 0;
    if (m_partnerControl && FAILED(m_partnerControl->GetState(&state)))
        state = 0;
    return state;
}

// True only for a VT_UI4 value other than 0. A null store, a type outside the known range, a
// failed read or another value type all give false, so BuildEffectList can ask for every slot
// index.
bool CEffectPageUI::IsEffectEnabled(ULONG type, IUnknown* fxStore) {
    if (!fxStore || type < kFirstEffectType || type > kLastEffectType)
        return false;
    HRESULT hr;
    IPropertyStore* store = StoreOf(fxStore, &hr);
    if (!store)
        return false;
    PROPVARIANT v;
    PropVariantInit(&v);
    bool on = false;
    if (SUCCEEDED(store->GetValue(EnableKeyOf(type), &v)) && v.vt == VT_UI4) {
        on = v.ulVal != 0;
        if (on && SharesPartnerState(type))
            on = PartnerState() == 0;
    }
    PropVariantClear(&v);
    store->Release();
    return on;
}

ULONG CEffectPageUI::FindRow(ULONG type) const {
    for (ULONG row = 0; row < kEffectSlots; ++row)
        if (m_slotType[row] == type)
            return row;
    // One past the last row means the type is not in the list.
    return kEffectSlots;
}

// Image 1 is an empty checkbox and image 2 a ticked one. The list view answers a real change with
// LVN_ITEMCHANGED, so this call can lead back into OnListItemChanged before it returns.
void CEffectPageUI::SetRowState(HWND list, ULONG row, UINT image) {
    LVITEMW item{};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(image);
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

HRESULT CEffectPageUI::GetEffectStatusText(HWND list, IUnknown* fxStore, LPWSTR text, ULONG length,
                                           BOOL* hasDialog) {
    if (!list || !fxStore || !text)
        return E_POINTER;
    if (length == 0)
        return E_INVALIDARG;
    if (hasDialog)
        *hasDialog = FALSE;
    // The mark is -1 when no row was selected, which the range test turns into E_UNEXPECTED.
    const LRESULT row = SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0);
    if (row < 0 || row >= LRESULT(kEffectSlots))
        return E_UNEXPECTED;
    const ULONG type = m_slotType[row];
    if (type == EmptyRow)
        return E_NOTIMPL;
    // Asks the store, not the checkbox, so a tick that has not been applied yet does not alter the
    // text.
    const bool on = IsEffectEnabled(type, fxStore);
    FormatEffectStatus(type, on, text, length);
    if (hasDialog && EffectCatalogRowOf(type)->hasSettings)
        *hasDialog = TRUE;
    return S_OK;
}

HRESULT CEffectPageUI::OnListItemChanged(HWND list, const NMHDR* notification, BOOL* changed) {
    if (changed)
        *changed = FALSE;
    if (!list || !notification)
        return E_POINTER;
    if (notification->code != LVN_ITEMCHANGED)
        return S_FALSE;
    const auto* n = reinterpret_cast<const NMLISTVIEW*>(notification);
    if (!(n->uChanged & LVIF_STATE) || n->iItem < 0 || n->iItem >= int(kEffectSlots))
        return S_FALSE;
    const ULONG type = m_slotType[n->iItem];
    if (type == EmptyRow)
        return S_FALSE;
    // The state image index sits in bits 12 to 15: 0x1000 gives 1 for unticked, 0x2000 gives 2 for
    // ticked. A change without either image, such as a plain selection, ends in S_FALSE.
    const UINT image = (n->uNewState & LVIS_STATEIMAGEMASK) >> 12;
    if (image == 1) {
        m_effectOn[type] = false;
    } else if (image == 2) {
        m_effectOn[type] = true;
        // Each untick raises its own notification with image 1, which only clears m_effectOn for
        // that type. The chain therefore stops after one step.
        for (ULONG other : EffectConflicts(type))
            for (ULONG row = 0; row < kEffectSlots; ++row)
                if (m_slotType[row] == other)
                    SetRowState(list, row, 1);
    } else {
        return S_FALSE;
    }
    if (!m_inBuild && changed)
        *changed = TRUE;
    return S_OK;
}

HRESULT CEffectPageUI::ApplyEffectSwitches(IUnknown* fxStore) {
    if (!fxStore)
        return E_POINTER;
    HRESULT hr;
    IPropertyStore* store = StoreOf(fxStore, &hr);
    if (!store)
        return hr;
    // Goes by rows, not by types, so the stored values of effects that this endpoint does not show
    // stay as they are.
    for (ULONG row = 0; row < kEffectSlots; ++row) {
        const ULONG type = m_slotType[row];
        if (type == EmptyRow)
            continue;
        const ULONG value = m_effectOn[type] ? 1 : 0;
        hr = WriteSwitch(store, EnableKeyOf(type), value);
        // The partner's state is reset only after the value was written. Otherwise IsEffectEnabled
        // would go on reading the effect as off while that state is non-zero.
        if (SUCCEEDED(hr) && value == 1 && SharesPartnerState(type) && m_partnerControl)
            m_partnerControl->SetState(0);
    }
    store->Release();
    return hr;
}

HRESULT CEffectPageUI::OpenEffectDialog(HWND list, IUnknown* fxStore) {
    if (!list || !fxStore)
        return E_POINTER;
    const LRESULT row = SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0);
    if (row < 0 || row >= LRESULT(kEffectSlots))
        return E_UNEXPECTED;
    // Registered on first use and then kept. While it is 0 no dialog has been opened, and
    // OnPropertyValueChanged posts nothing.
    if (m_refreshMessage == 0)
        m_refreshMessage = RegisterWindowMessageW(kRefreshDialogMessage);
    const EffectDialogChoice dialog = EffectDialogOf(m_slotType[row], m_formFactor);
    // Loaded once, so the null test and the call use the same pointer even if
    // SetEffectDialogRunner stores another one in between.
    const EffectDialogRunner runner = g_dialogRunner.load();
    // The dialog asks the FX object for its store itself: without one it shows its starting
    // positions and writes nothing.
    if (dialog.dialogClass && runner)
        runner(dialog.dialogClass, dialog.dialogId, fxStore, &m_openDialogWindow, m_speakerMask,
               GetActiveWindow());
    // Cleared as soon as the runner returns, so a later property change does not post to a window
    // that has gone.
    m_openDialogWindow = nullptr;
    return S_OK;
}

HRESULT CEffectPageUI::OnPropertyValueChanged(HWND list, IUnknown* fxStore,
                                              const PROPERTYKEY& key) {
    if (!list || !fxStore)
        return E_POINTER;
    HRESULT hr;
    IPropertyStore* store = StoreOf(fxStore, &hr);
    if (!store)
        return hr;
    hr = S_OK;
    // Reads the key once and sets the row of `type` from it; a non-zero value of a type the
    // partner excludes tells the partner first.
    auto follow = [&](ULONG type) {
        PROPVARIANT v;
        PropVariantInit(&v);
        hr = store->GetValue(key, &v);
        if (SUCCEEDED(hr) && v.vt == VT_UI4) {
            // One change of the surround key calls this for all three surround types. Naming only
            // AurelSurround here tells the partner once, not three times, and it works even when
            // that row is not in the list.
            if ((type == DtsUltraPc2 || type == AurelSurround) && v.ulVal != 0 && m_partnerControl)
                m_partnerControl->SetState(0);
            const ULONG row = FindRow(type);
            if (row < kEffectSlots)
                SetRowState(list, row, v.ulVal != 0 ? 2 : 1);
        }
        PropVariantClear(&v);
    };
    // The surround key serves three types, of which the list holds at most one. All three are
    // tried, and FindRow skips those without a row.
    if (key == PKEY_AurelSurroundEnable) {
        follow(AurelSurroundHeadphone);
        follow(AurelSurroundSpeaker);
        follow(AurelSurround);
    } else {
        for (ULONG type = kFirstEffectType; type <= kLastEffectType; ++type) {
            if (type == AurelSurround || type == AurelSurroundHeadphone ||
                type == AurelSurroundSpeaker)
                continue;
            if (EnableKeyOf(type) == key) {
                follow(type);
                break;
            }
        }
    }
    // Posted, not sent, so this method does not wait for the dialog to refresh itself.
    if (m_openDialogWindow && m_refreshMessage)
        PostMessageW(m_openDialogWindow, m_refreshMessage, 0, 0);
    store->Release();
    return hr;
}

HRESULT CEffectPageUI::OnControlStateChanged(LONG flag) {
    if (flag == 0)
        return S_OK;
    // Runs with its own reference instead of holding the lock during the writes, so a build on
    // another thread is not blocked by them.
    IPropertyStore* store = TakeFxStore();
    if (!store)
        return S_OK;
    // The rows of the last build, counted when it ended (this runs on the partner's thread).
    for (ULONG i = m_surroundRows.load(); i > 0; --i)
        WriteSwitch(store, PKEY_AurelSurroundEnable, 0);
    for (ULONG i = m_dtsRows.load(); i > 0; --i)
        WriteSwitch(store, PKEY_DtsUltraPc2Enable, 0);
    store->Release();
    return S_OK;
}

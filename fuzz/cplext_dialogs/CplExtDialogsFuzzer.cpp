// The effect settings dialogs over an FX store filled from the input (any variant type, any
// blob size, at the keys the dialogs read), each opened headless, refreshed and sent control
// messages from the input. Every value a dialog writes must lie within its control's range, and
// nothing may be left behind. Each dialog class, with a store and without (the flex bass dialog
// for each set of channel groups a speaker mask gives it), has a runner of its own whose dialog
// stays open for the next input of that dialog (its store's values swapped in and refreshed, as
// the page refreshes an open dialog), since opening and painting one was most of an input's
// work; an input closes it with OK, and has it drawn, when its store byte asks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <commctrl.h>
#include <hxuser.h>
#include <mmreg.h>
#include <objbase.h>
#include <propsys.h>
#include <wdk/hxkernel.h>
#include <windows.h>

#include "cplext/EffectCatalog.h"
#include "cplext/dialogs/EffectDialogs.h"
#include "fuzz/common/DialogRunner.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Half() { return uint16_t(Byte() | (Byte() << 8)); }
    uint32_t Word() { return uint32_t(Half()) | (uint32_t(Half()) << 16); }
};

struct Range {
    GUID fmtid;
    DWORD firstPid, lastPid;
    int64_t low, high;  // of the value taken as signed
};
const Range kRanges[] = {
    {FMTID_FxEqualizer, 1, 10, -20, 20},         {FMTID_FxEqualizer, 15, 16, 0, 1},
    {FMTID_FxEnvironment, 1, 1, 1, 27},          {FMTID_FxEnvironment, 2, 2, 0, 2},
    {FMTID_FxFlexBass, 1, 1, 50, 250},           {FMTID_FxFlexBass, 6, 6, 0, 24},
    {FMTID_FxFlexBass, 2, 2, INT32_MIN, INT32_MAX},
    {FMTID_FxSpeakerShifter, 1, 7, -180, 180},   {FMTID_FxSpeakerShifter, 8, 15, 19, 50},
    {FMTID_FxAurelSurround, 1, 1, 0, 1},         {FMTID_FxAurelSurround, 2, 2, 0, 2},
    {FMTID_FxAurelSurround, 3, 3, 0, 3},         {FMTID_FxAurelSurround, 4, 4, 0, 4},
    {FMTID_FxAurelSurround, 5, 5, 0, 1},         {FMTID_FxDolbySurround, 1, 1, 0, 1},
    {FMTID_FxDolbySurround, 2, 2, 0, 2},         {FMTID_FxDolbySurround, 3, 3, 0, 1},
    {FMTID_FxDolbyProLogicIIx, 1, 1, 0, 14},     {FMTID_FxDolbyProLogicIIx, 2, 2, 0, 7},
    {FMTID_FxDolbyProLogicIIx, 3, 3, 0, 1},      {FMTID_FxDolbyProLogicIIx, 4, 4, 0, 2},
    {FMTID_FxDolbyProLogicIIx, 5, 5, 6, 8},      {FMTID_FxDolbyProLogicIIx, 6, 7, 0, 15},
    {FMTID_FxKaraokeVoice, 1, 1, 0, 100},        {FMTID_FxKaraokeVoice, 3, 3, -4, 4},
    {FMTID_FxMicrophoneVoice, 1, 1, -12, 12},    {FMTID_FxMicrophoneVoice, 3, 3, 0, 3},
    {FMTID_FxKaraoke, 1, 1, 0, 100},             {FMTID_FxAurelEnhancers, 1, 1, 0, 10},
    {FMTID_FxAurelEnhancers, 3, 3, 0, 10},       {FMTID_FxAurelEnhancers, 4, 4, 0, 20},
    {FMTID_FxAurelEnhancers, 7, 7, 0, 10},       {FMTID_FxAurelEnhancers, 8, 8, 100, 400},
    {FMTID_FxAurelEnhancers, 10, 10, 0, 100},    {FMTID_FxAurelEnhancers, 11, 11, 0, 1},
};

[[noreturn]] void Fail(const char* what, DWORD pid, int64_t value) {
    std::fprintf(stderr, "cplext_dialogs: %s: pid %lu value %lld\n", what, static_cast<unsigned long>(pid),
                 static_cast<long long>(value));
    std::abort();
}

// The memory store behind a check of every write; it holds the input's store until the next
// input's replaces it.
class CCheckingStore final : public IPropertyStore {
public:
    void Swap(IPropertyStore* inner) {
        if (m_inner)
            m_inner->Release();
        m_inner = inner;
    }
    IPropertyStore* Inner() const { return m_inner; }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPropertyStore) {
            *out = static_cast<IPropertyStore*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetCount(DWORD* n) override { return m_inner->GetCount(n); }
    HRESULT GetAt(DWORD i, PROPERTYKEY* k) override { return m_inner->GetAt(i, k); }
    HRESULT GetValue(REFPROPERTYKEY k, PROPVARIANT* v) override { return m_inner->GetValue(k, v); }
    HRESULT SetValue(REFPROPERTYKEY k, REFPROPVARIANT v) override {
        if (v.vt == VT_BLOB) {
            const ULONG want = k.pid == 14 ? 160 : 16;
            if (!(k.fmtid == FMTID_FxEqualizer) || k.pid < 12 || k.pid > 14 || v.blob.cbSize != want)
                Fail("blob", k.pid, v.blob.cbSize);
        } else if (v.vt == VT_UI4) {
            const int64_t value = int32_t(v.ulVal);
            bool known = false;
            for (const Range& r : kRanges)
                if (r.fmtid == k.fmtid && k.pid >= r.firstPid && k.pid <= r.lastPid) {
                    known = true;
                    if (value < r.low || value > r.high)
                        Fail("value out of range", k.pid, value);
                }
            if (!known)
                Fail("key no dialog writes", k.pid, value);
        } else {
            Fail("variant type", k.pid, v.vt);
        }
        return m_inner->SetValue(k, v);
    }
    HRESULT Commit() override { Fail("Commit", 0, 0); }

private:
    IPropertyStore* m_inner = nullptr;
};

const char* const kClasses[] = {
    "CEqualizerDlg",   "CEnvironmentDlg", "CFlexBassDlg",       "CSpeakerShifterDlg",   "CSurroundDlg",
    "CSurroundHeadphoneDlg", "CSurroundSpeakerDlg", "CDolbySurroundDlg", "CDolbyProLogicDlg", "CKeyShiftingDlg",
    "CVocalFadingDlg", "CMicEchoDlg",     "CMagicVoiceDlg",     "CKaraokeDlg",          "CTenBandEqualizerDlg",
    "CAudioBrilliantDlg", "CVoiceClarityDlg", "CDynamicBassDlg", "CSmartVolumeDlg"};
const GUID kFamilies[] = {FMTID_FxEqualizer,      FMTID_FxEnvironment,    FMTID_FxFlexBass,
                          FMTID_FxSpeakerShifter, FMTID_FxAurelSurround,  FMTID_FxDolbySurround,
                          FMTID_FxDolbyProLogicIIx, FMTID_FxKaraokeVoice, FMTID_FxMicrophoneVoice,
                          FMTID_FxKaraoke,        FMTID_FxAurelEnhancers};

// A value of the type the input chooses, or none.
void SetAny(IPropertyStore* store, const PROPERTYKEY& key, Reader& r) {
    PROPVARIANT v;
    PropVariantInit(&v);
    std::vector<BYTE> blob;
    switch (r.Byte() % 5) {
        case 0:
            return;
        case 1:
        case 2:
            v.vt = VT_UI4;
            v.ulVal = r.Word();
            break;
        case 3: {
            v.vt = VT_BLOB;
            const size_t n = r.Byte() % 3 == 0 ? size_t(r.Byte()) : (key.pid == 14 ? 160 : 16);
            for (size_t i = 0; i < n; ++i)
                blob.push_back(r.Byte());
            v.blob.cbSize = ULONG(blob.size());
            v.blob.pBlobData = blob.data();
            break;
        }
        default:
            v.vt = VARTYPE(r.Byte() % 2 ? VT_I4 : VT_BOOL);
            v.lVal = LONG(r.Word());
            break;
    }
    store->SetValue(key, v);
}

// The dialog's controls but OK: the store byte closes the dialog, so that it lives on, with
// what the inputs set, for the next input of its class.
std::vector<HWND> ControlsOf(HWND d) {
    std::vector<HWND> controls;
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgCtrlID(c) != IDOK)
            controls.push_back(c);
    return controls;
}

// The input's messages to the open dialog (its controls as ControlsOf lists them), after a
// refresh from the store it now has.
void SendInput(HWND d, const std::vector<HWND>& controls, Reader& r, IPropertyStore* raw) {
    static const UINT refresh = RegisterWindowMessageW(kRefreshDialogMessage);
    SendMessageW(d, refresh, 0, 0);
    for (int n = 0; n < 24 && r.More(); ++n) {
        // Mostly one of the dialog's own controls; sometimes any id, the reset id or Cancel.
        const uint8_t pick = r.Byte();
        int id;
        if (pick < 224 && !controls.empty())
            id = GetDlgCtrlID(controls[pick % controls.size()]);
        else
            id = pick < 240 ? 200 + r.Byte() % 200 : pick < 248 ? effect_dialog::kResetButton : IDCANCEL;
        HWND control = GetDlgItem(d, id);
        switch (r.Byte() % 7) {
            case 0:
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(WORD(id), WORD(r.Byte() % 3 == 2 ? EN_CHANGE : r.Byte() % 2)),
                             reinterpret_cast<LPARAM>(control));
                break;
            case 1: {
                const WORD code = WORD(r.Byte() % 9);
                SendMessageW(d, r.Byte() % 2 ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(code, r.Half()),
                             reinterpret_cast<LPARAM>(control));
                break;
            }
            case 2:
                SendMessageW(d, refresh, 0, 0);
                break;
            case 3: {
                const GUID& family = kFamilies[r.Byte() % (sizeof kFamilies / sizeof kFamilies[0])];
                SetAny(raw, PROPERTYKEY{family, DWORD(r.Byte() % 17)}, r);
                SendMessageW(d, refresh, 0, 0);
                break;
            }
            case 4:
                if (control) {
                    SendMessageW(control, BM_SETCHECK, r.Byte() % 2, 0);
                    SendMessageW(d, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
                }
                break;
            case 5:
                if (control) {
                    const std::u16string text = std::u16string(u"0123456789x").substr(r.Byte() % 11, r.Byte() % 6);
                    SetWindowTextW(control, text.c_str());
                }
                break;
            case 6:
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(effect_dialog::kResetButton, BN_CLICKED), 0);
                break;
        }
    }
}

// The store byte that closes the dialog: none the mutations favour (0, 0xFF, 0x7F...), so
// that a closing is as rare as its value.
constexpr uint8_t kCloseByte = 0xA5;
// The high half of the store byte that has the dialog drawn (one input in 16, none of the
// favoured values): drawing what every input changed was most of an open dialog's work, and
// nothing looks at the picture. Between them the dialog's redrawing is off.
constexpr uint8_t kDrawHalf = 0x6;

constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

// Only the flex bass dialog reads the speaker mask, when it opens: it enables the boxes of the
// channel groups the endpoint has (the front pair's always). Masks of the same groups open the
// same dialog.
constexpr ULONG kFlexBassGroups[] = {SPEAKER_FRONT_CENTER, SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT,
                                     SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT};
constexpr size_t kGroupSets = size_t(1) << (sizeof kFlexBassGroups / sizeof kFlexBassGroups[0]);

size_t GroupSet(const char* dialogClass, ULONG speakerMask) {
    if (std::strcmp(dialogClass, "CFlexBassDlg") != 0)
        return 0;
    size_t set = 0;
    for (size_t i = 0; i < sizeof kFlexBassGroups / sizeof kFlexBassGroups[0]; ++i)
        if (speakerMask & kFlexBassGroups[i])
            set |= size_t(1) << i;
    return set;
}

// The runner of a dialog class with a store or without (and the flex bass dialog's of a set of
// channel groups), made on its first input; lives for the process. Its store is its own, so
// that no other dialog's thread reaches the input's.
struct Slot {
    hxfuzz::DialogRunner* runner = nullptr;
    CCheckingStore* store = nullptr;
    HWND open = nullptr;
    HWND listed = nullptr;  // the dialog whose controls are listed (its controls stay)
    std::vector<HWND> controls;
};
Slot g_slots[kClassCount][2][kGroupSets];

Slot& SlotOf(size_t classIndex, bool withStore, size_t groupSet) {
    Slot& slot = g_slots[classIndex][withStore][groupSet];
    if (!slot.runner) {
        slot.store = new CCheckingStore;
        slot.runner = new hxfuzz::DialogRunner(u"FuzzDialogOwner");
    }
    return slot;
}

bool Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hxfuzz-dialogs-XXXXXX").string();
    HxSetSandboxRoot(mkdtemp(pattern.data()));
    HxRegistryOpen(":memory:");
    InitCommonControls();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready || size < 2)
        return 0;
    Reader r{data, size};
    const size_t classIndex = r.Byte() % kClassCount;
    const char* dialogClass = kClasses[classIndex];
    IPropertyStore* raw = nullptr;
    if (FAILED(PSCreateMemoryPropertyStore(IID_IPropertyStore, reinterpret_cast<void**>(&raw))))
        return 0;
    // The keys the dialogs read, of the families the input picks.
    const int filled = r.Byte() % 24;
    for (int i = 0; i < filled; ++i) {
        const GUID& family = kFamilies[r.Byte() % (sizeof kFamilies / sizeof kFamilies[0])];
        SetAny(raw, PROPERTYKEY{family, DWORD(r.Byte() % 17)}, r);
    }
    // The store byte: no store when its low three bits are clear; kCloseByte closes the dialog
    // with OK after the input's messages; kDrawHalf draws it.
    const uint8_t storeByte = r.Byte();
    const bool withStore = storeByte % 8 != 0;
    const bool close = storeByte == kCloseByte;
    const bool draw = storeByte >> 4 == kDrawHalf;
    const ULONG speakerMask = r.Word();
    Slot& slot = SlotOf(classIndex, withStore, GroupSet(dialogClass, speakerMask));
    CCheckingStore* store = slot.store;
    slot.runner->Run(
        0, [store, raw] { store->Swap(raw); },
        [dialogClass, withStore, speakerMask, &slot](HWND owner) {
            RunEffectDialog(dialogClass, 0,
                            withStore ? static_cast<IUnknown*>(slot.store) : nullptr, &slot.open,
                            speakerMask, owner);
        },
        [&r, close, draw, store, &slot](HWND d) {
            // Drawn: the whole dialog, with what changed while its redrawing was off.
            SendMessageW(d, WM_SETREDRAW, draw, 0);
            if (draw)
                InvalidateRect(d, nullptr, TRUE);
            if (slot.listed != d) {
                slot.controls = ControlsOf(d);
                slot.listed = d;
            }
            SendInput(d, slot.controls, r, store->Inner());
            return close;
        });
    return 0;
}

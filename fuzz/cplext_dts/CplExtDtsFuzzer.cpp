// The DTS parameter store over an FX store filled from the input: any variant at any of the 39
// keys, in the current instance and the twelve presets. Every getter must deliver a value within
// its range, every block of every instance must read, a loaded preset must keep its mode's
// output, and the dialog variant the input names must refresh from the store and write only
// in-range values of the parameters' own types. Each variant's dialog stays open on a thread of
// its own for the next input of the variant (its store's values swapped in and refreshed),
// since opening and painting one was most of an input's work; an input closes its dialog with
// OK when its variant byte asks.
#include <cmath>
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
#include <objbase.h>
#include <propsys.h>
#include <wdk/hxkernel.h>
#include <windows.h>

#include "cplext/dialogs/EffectDialogs.h"
#include "cplext/dialogs/FxParamStore.h"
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

[[noreturn]] void Fail(const char* what, const char* name, double value) {
    std::fprintf(stderr, "cplext_dts: %s: %s %g\n", what, name, value);
    std::abort();
}

VARTYPE TypeOf(DtsKind kind) {
    switch (kind) {
        case DtsKind::Switch:
            return VT_BOOL;
        case DtsKind::Unsigned:
            return VT_UI4;
        case DtsKind::Signed:
            return VT_I4;
        case DtsKind::Real:
            return VT_R4;
        default:
            return VT_LPWSTR;
    }
}

const DtsParamInfo* InfoOf(const GUID& key) {
    for (const DtsParamInfo& info : kDtsParams)
        if (info.key == key)
            return &info;
    return nullptr;
}

// Behind a dialog (checkWrites), every write to a DTS key must be the current instance, of the
// kind's type and within the range. The dialogs' store holds the input's store until the next
// input's replaces it.
class CCheckingStore final : public IPropertyStore {
public:
    CCheckingStore(IPropertyStore* inner, bool checkWrites)
        : m_inner(inner), m_checkWrites(checkWrites) {}
    void Swap(IPropertyStore* inner) {
        if (m_inner)
            m_inner->Release();
        m_inner = inner;
    }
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
        if (m_checkWrites) {
            const DtsParamInfo* info = InfoOf(k.fmtid);
            if (!info)
                Fail("a key no dialog writes", "pid", k.pid);
            if (k.pid != 2)
                Fail("a preset written by a dialog", info->name, k.pid);
            if (v.vt != TypeOf(info->kind))
                Fail("variant type", info->name, v.vt);
            double value = 0;
            if (v.vt == VT_BOOL) {
                if (v.boolVal != VARIANT_TRUE && v.boolVal != 0)
                    Fail("switch value", info->name, v.boolVal);
                value = v.boolVal ? 1 : 0;
            } else {
                value = v.vt == VT_UI4  ? double(v.ulVal)
                        : v.vt == VT_I4 ? double(v.lVal)
                                        : double(v.fltVal);
            }
            if (!(value >= info->minimum && value <= info->maximum))
                Fail("value out of range", info->name, value);
        }
        return m_inner->SetValue(k, v);
    }
    HRESULT Commit() override { Fail("Commit", "", 0); }

private:
    IPropertyStore* m_inner;
    bool m_checkWrites;
};

// A value of the type the input chooses, or none.
void SetAny(IPropertyStore* store, const PROPERTYKEY& key, Reader& r) {
    PROPVARIANT v;
    PropVariantInit(&v);
    std::vector<BYTE> blob;
    std::u16string text;
    switch (r.Byte() % 9) {
        case 0:
            return;
        case 1:
            v.vt = VT_UI4;
            v.ulVal = r.Word();
            break;
        case 2:
            v.vt = VT_I4;
            v.lVal = LONG(r.Word());
            break;
        case 3:
            v.vt = VT_BOOL;
            v.boolVal = r.Byte() % 2 ? VARIANT_TRUE : VARIANT_BOOL(r.Half());
            break;
        case 4: {
            v.vt = VT_R4;
            const uint32_t bits = r.Word();
            std::memcpy(&v.fltVal, &bits, 4);  // NaN and infinities too
            break;
        }
        case 5: {
            v.vt = VT_R4;
            v.fltVal = float(int8_t(r.Byte())) / 10.0f;
            break;
        }
        case 6: {
            v.vt = VT_LPWSTR;
            const char* const guid = "{A08F252F-882B-47E4-B746-0A69D2CF9770}";
            const size_t n = r.Byte() % 42;
            for (size_t i = 0; i < n; ++i)
                text += r.Byte() % 4 ? char16_t(guid[i % 38]) : char16_t(r.Half());
            v.pwszVal = text.data();
            break;
        }
        case 7: {
            v.vt = VT_BLOB;
            const size_t n = r.Byte() % 9;
            for (size_t i = 0; i < n; ++i)
                blob.push_back(r.Byte());
            v.blob.cbSize = ULONG(blob.size());
            v.blob.pBlobData = blob.data();
            break;
        }
        default:
            v.vt = VT_R8;
            v.dblVal = double(r.Word());
            break;
    }
    store->SetValue(key, v);
}

void CheckGetters(CFxParamStore& s) {
    for (int i = 0; i < int(DtsParam::Count); ++i) {
        const DtsParam p = DtsParam(i);
        const DtsParamInfo& info = DtsInfo(p);
        double value = 0;
        switch (info.kind) {
            case DtsKind::Switch:
            case DtsKind::Unsigned: {
                ULONG v = 0;
                s.GetParam(p, &v);
                value = v;
                break;
            }
            case DtsKind::Signed: {
                LONG v = 0;
                s.GetParam(p, &v);
                value = v;
                break;
            }
            case DtsKind::Real: {
                float v = 0;
                s.GetParam(p, &v);
                if (!std::isfinite(v))
                    Fail("a real that is not finite", info.name, v);
                value = v;
                break;
            }
            case DtsKind::GuidText: {
                GUID g;
                s.GetGuidParam(p, &g);
                continue;
            }
        }
        if (!(value >= info.minimum && value <= info.maximum))
            Fail("getter out of range", info.name, value);
    }
    ULONG disabled = 7;
    s.GetSystemEffectsDisabled(&disabled);
    if (disabled > 1)
        Fail("getter out of range", "SystemEffectsDisabled", disabled);
}

// A refresh, some of the input's clicks and thumb moves.
void SendInput(HWND d, Reader& r) {
    const UINT refresh = RegisterWindowMessageW(kRefreshDialogMessage);
    SendMessageW(d, refresh, 0, 0);
    static const int kControls[] = {253, 254, 356, 357, 358, 359, 360,
                                    361, 362, 363, 364, 365, 366, 367};
    for (int n = 0; n < 8 && r.More(); ++n) {
        const int id = kControls[r.Byte() % (sizeof kControls / sizeof kControls[0])];
        HWND control = GetDlgItem(d, id);
        switch (r.Byte() % 3) {
            case 0:
                if (control) {
                    SendMessageW(control, BM_SETCHECK, r.Byte() % 3, 0);
                    SendMessageW(d, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED),
                                 reinterpret_cast<LPARAM>(control));
                }
                break;
            case 1:
                SendMessageW(d, WM_HSCROLL, MAKEWPARAM(WORD(r.Byte() % 9), r.Half()),
                             reinterpret_cast<LPARAM>(control));
                break;
            default:
                SendMessageW(d, refresh, 0, 0);
                break;
        }
    }
}

hxfuzz::DialogRunner* g_runners[3] = {};  // by variant, made on first use
CCheckingStore* g_dialogStore = nullptr;  // the open dialogs', for the run
HWND g_open = nullptr;

bool Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hxfuzz-dts-XXXXXX").string();
    HxSetSandboxRoot(mkdtemp(pattern.data()));
    HxRegistryOpen(":memory:");
    InitCommonControls();
    g_dialogStore = new CCheckingStore(nullptr, true);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready || size < 2)
        return 0;
    Reader r{data, size};
    IPropertyStore* raw = nullptr;
    if (FAILED(PSCreateMemoryPropertyStore(IID_IPropertyStore, reinterpret_cast<void**>(&raw))))
        return 0;
    const int filled = r.Byte() % 64;
    for (int i = 0; i < filled; ++i) {
        const DtsParamInfo& info = kDtsParams[r.Byte() % int(DtsParam::Count)];
        SetAny(raw, DtsInstanceKey(info.key, r.Byte() % 13), r);
    }
    if (r.Byte() % 4 == 0)
        SetAny(raw, PKEY_AudioEndpoint_Disable_SysFx, r);
    CCheckingStore store(raw, false);
    {
        CFxParamStore params(&store, nullptr);
        CheckGetters(params);
        for (ULONG instance = 0; instance <= 12; ++instance) {
            DtsParamBlock block{};
            params.ReadBlock(&block, instance);
        }
        const ULONG load = r.Byte() % 16, select = r.Byte() % 16;
        params.LoadPreset(load);
        ULONG output = 7;
        // The loaded output is the mode's: odd modes headphones, others and unknown ones speakers.
        if (FAILED(params.ReadUInt(DtsInfo(DtsParam::HeadphoneOutput).key, &output, 0)) ||
            output != (load <= 11 ? load % 2 : 0))
            Fail("loaded output", "HeadphoneOutput", output);
        params.SetMode(select);
        ULONG mode = 99;
        params.GetMode(&mode);
        if (mode != (select <= 11 ? select : 6))
            Fail("selected mode", "Mode", mode);
        CheckGetters(params);
    }
    // The variant the input names refreshes from what the presets and the input left (one
    // dialog per input: running each of them was most of an input's work); 0xA5, a value
    // the mutations do not favour, closes it with OK after the input's messages.
    static const char* const kVariants[] = {"CDtsUltraPcHeadphoneDlg", "CDtsUltraPcSpeakerDlg",
                                            "CDtsUltraPcSpdifDlg"};
    const uint8_t variantByte = r.Byte();
    const size_t variant = variantByte % 3;
    const bool close = variantByte == 0xA5;
    raw->AddRef();  // the dialogs' store holds it too
    if (!g_runners[variant])
        g_runners[variant] = new hxfuzz::DialogRunner(u"FuzzDtsOwner");  // lives for the process
    g_runners[variant]->Run(
        0, [raw] { g_dialogStore->Swap(raw); },
        [variant](HWND owner) {
            RunEffectDialog(kVariants[variant], 0, g_dialogStore, &g_open, 0, owner);
        },
        [&r, close](HWND d) {
            SendInput(d, r);
            return close;
        });
    raw->Release();
    return 0;
}

// The extension's offering under any endpoint: endpoint properties of any variant type and any
// blob length and content, feature records and override values of any content, FX-store enable
// values of any type. Counting, the partner's word, building the list and the status text of
// every row must stay within their bounds and leave no memory behind.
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
#include <winreg.h>

#include "cplext/EffectPageUI.h"
#include "cplext/FeatureQueries.h"
#include "cplext/tests/FakeAudioWorld.h"

namespace {

constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{fuzz}";

// Reads the input front to back and never moves past its end. Once it is used up, Byte and Word
// give zeros, so callers can go on without checking the size.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // Least significant byte first, one read per step so the order is fixed: 34 12 00 00 gives
    // 0x1234. Bytes missing at the end count as zero.
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(Byte()) << (8 * i);
        return v;
    }
    // Unlike Byte, this does not pad: when the input ends first it returns fewer than n bytes,
    // perhaps none, so callers must go by the size of the result.
    std::vector<BYTE> Bytes(size_t n) {
        std::vector<BYTE> out;
        while (n-- && at < size)
            out.push_back(data[at++]);
        return out;
    }
};

// A value of the type the input chooses.
void SetAny(IPropertyStore* store, const PROPERTYKEY& key, Reader& r) {
    const uint8_t kind = r.Byte() % 6;
    // v only borrows the memory of blob and text, so both are declared ahead of the switch and
    // live until SetValue has returned. For the same reason v is not cleared: PropVariantClear
    // would free memory the COM allocator never gave out.
    PROPVARIANT v{};
    std::vector<BYTE> blob;
    std::u16string text;
    switch (kind) {
        case 0:
            return;  // missing
        case 1:
            v.vt = VT_UI4;
            v.ulVal = r.Word();
            break;
        case 2:
            v.vt = VT_I4;
            v.lVal = LONG(r.Word());
            break;
        case 3:
            v.vt = VT_LPWSTR;
            for (int n = r.Byte() % 8; n > 0; --n)
                text += char16_t(u'a' + r.Byte() % 26);
            // Taken after the loop, since appending can move the characters.
            v.pwszVal = text.data();
            break;
        case 4:
            blob = r.Bytes(r.Byte() % 48);
            v.vt = VT_BLOB;
            v.blob.cbSize = ULONG(blob.size());
            v.blob.pBlobData = blob.empty() ? nullptr : blob.data();
            break;
        default:
            v.vt = VT_BOOL;
            // Uses up four bytes but keeps the low 16 bits, so the value is often neither
            // VARIANT_TRUE nor VARIANT_FALSE: 0x00010002 becomes 2.
            v.boolVal = VARIANT_BOOL(r.Word());
            break;
    }
    store->SetValue(key, v);
}

// Leaves the named value deleted, a whole DWORD, or up to 7 raw bytes. The registry is opened once
// for the run, so the delete matters: without it a value from an earlier input would still stand.
void Override(const char16_t* name, Reader& r) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kApoLogKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const uint8_t kind = r.Byte() % 4;
    if (kind == 0) {
        RegDeleteValueW(key, name);
    } else if (kind == 1) {
        const DWORD v = r.Word();
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    } else {
        const std::vector<BYTE> b = r.Bytes(r.Byte() % 8);
        // Kind 3 labels the bytes REG_DWORD whatever their number, so the value can be a DWORD of
        // 0, 3 or 7 bytes.
        RegSetValueExW(key, name, 0, kind == 2 ? REG_BINARY : REG_DWORD, b.data(), DWORD(b.size()));
    }
    RegCloseKey(key);
}

CEffectPageUI* g_ui = nullptr;
HWND g_list = nullptr;

LRESULT HostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The list notifies its parent, which passes the notice to the page object. g_ui is null while
    // the list is created and destroyed, and notices then take the default path.
    if (msg == WM_NOTIFY && g_ui) {
        BOOL changed = FALSE;
        g_ui->OnListItemChanged(g_list, reinterpret_cast<const NMHDR*>(lp), &changed);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

bool Setup() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hxfuzz-cplext-XXXXXX").string();
    HxSetSandboxRoot(mkdtemp(pattern.data()));
    HxRegistryOpen(":memory:");
    CoInitialize(nullptr);
    return true;
}

// What an input leaves in the user system goes with it: the message boxes it showed (the
// system records every one) and the painting its windows asked for.
void EndInput() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    HxResetUserSystem();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    HxSetMessageBoxHook([](const HxMessageBoxRecord&) { return IDOK; });
    Reader r{data, size};
    // Counted before anything is built and compared after the inner scope has destroyed world and
    // the stores, so that only blocks nobody gave back make a difference.
    const size_t blocks = HxCoTaskMemBlocks();
    {
        fake::World world;
        const fake::Build topologies[] = {fake::Build::Win8Topology, fake::Build::LegacyTopology,
                                          fake::Build::NoVersionTopology};
        fake::PairOptions pair;
        pair.topology = topologies[r.Byte() % 3];
        pair.wave = r.Byte() & 1 ? fake::Build::Win8Wave : fake::Build::LegacyWave;
        world.AddPair(kEndpoint, pair);
        world.record.CorvaneDsp0 = r.Word();
        world.record.ThirdPartyDsp0 = r.Word();
        world.version = r.Word();
        const uint8_t flags = r.Byte();
        world.legacyPinHoldsRecord = flags & 1;
        world.notReady = flags & 2;
        // Needs bits 2 to 4 together, one flag value in eight: 0x1D fails the property store, 0x0C
        // does not.
        world.failPropertyStore = (flags & 0x1C) == 0x1C;
        Override(kFeatureCorvaneDsp0Value, r);
        Override(kFeatureThirdPartyDsp0Value, r);
        IPropertyStore* props = world.Properties(kEndpoint);
        SetAny(props, PKEY_AudioEndpoint_FormFactor, r);
        SetAny(props, PKEY_AudioEndpoint_PhysicalSpeakers, r);
        SetAny(props, PKEY_AudioEngine_OEMFormat, r);
        SetAny(props, PKEY_AudioEngine_DeviceFormat, r);
        IPropertyStore* fx = nullptr;
        PSCreateMemoryPropertyStore(IID_IPropertyStore, reinterpret_cast<void**>(&fx));
        // Stopping at the end of the input loses nothing: SetAny would read kind 0 from there on
        // and leave the key missing.
        for (ULONG t = 1; t <= 35 && r.at < r.size; ++t)
            SetAny(fx, EnableKeyOf(t), r);

        WNDCLASSW wc{};
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = u"FuzzListHost";
        RegisterClassW(&wc);
        HWND host = CreateWindowExW(0, u"FuzzListHost", u"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300,
                                    nullptr, nullptr, nullptr, nullptr);
        g_list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | LVS_REPORT, 0, 0, 280, 280, host,
                                 reinterpret_cast<HMENU>(371), nullptr, nullptr);
        g_ui = CEffectPageUI::Create();
        ULONG count = 0, partner = 0;
        g_ui->CountEffects(world.Device(kEndpoint), &count);
        g_ui->GetPartnerFeatures(world.Device(kEndpoint), &partner);
        g_ui->BuildEffectList(g_list, kEndpoint, fx);
        const int rows = int(SendMessageW(g_list, LVM_GETITEMCOUNT, 0, 0));
        if (rows < 0 || rows > 36) {
            std::fprintf(stderr, "%d rows\n", rows);
            std::abort();
        }
        for (int row = 0; row < rows; ++row) {
            // GetEffectStatusText takes no row number, so the row is chosen through the list's
            // selection mark.
            SendMessageW(g_list, LVM_SETSELECTIONMARK, 0, row);
            WCHAR text[64];
            BOOL hasDialog = FALSE;
            if (g_ui->GetEffectStatusText(g_list, fx, text, 64, &hasDialog) != S_OK) {
                std::fprintf(stderr, "row %d has no status\n", row);
                std::abort();
            }
        }
        g_ui->ApplyEffectSwitches(fx);
        // The switches are applied while the list still exists. The pointer is then cleared before
        // DestroyWindow, because notices sent during destruction would otherwise reach a released
        // object through HostProc. Destroying the host takes its child list along.
        g_ui->Release();
        g_ui = nullptr;
        DestroyWindow(host);
        g_list = nullptr;
        fx->Release();
    }
    EndInput();
    if (HxCoTaskMemBlocks() != blocks) {
        std::fprintf(stderr, "task memory left behind\n");
        std::abort();
    }
    return 0;
}

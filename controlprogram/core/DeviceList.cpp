// The endpoint list, its validation and capability probes, the default devices and the choice
// of the current device.
#include <cstring>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/DriverText.h"
#include "controlprogram/core/VistaroApp.h"

namespace {

// Without an application object the answer is true, so the Vista form of the probes is used.
bool ListVistaOrLater() {
    CVistaroApp* app = GetVistaroApp();
    return !app || app->IsVistaOrLater();
}

// State 8, which Validate can also let into the list, is outside this range; such an entry is
// listed but never picked as primary render, speaker or input source.
bool IsPresentState(LONG state) {
    return state >= 1 && state <= 4;
}

// Passed to the "IsSupportFormat" property as raw bytes, so field order and the size of 8 (2 + 2 +
// 4) are part of the call.
struct ChannelProbeArgs {
    USHORT channels;
    USHORT bitsPerSample;
    ULONG sampleRate;
};
static_assert(sizeof(ChannelProbeArgs) == 8);

}  // namespace

// The buffer has 257 characters but the call is told 512 bytes, which is 256, so the last one
// stays zero and ends the text. *text changes only on result 0.
int CDriverInstance::ReadText(DeviceEntry* entry, const WCHAR* name, std::u16string* text) {
    char16_t buffer[257] = {};
    void* out = buffer;
    const int result = GetPath(entry, name, &out, 3, 512, nullptr, 0, 0, 1, 0);
    if (result == 0)
        *text = buffer;
    return result;
}

// With zeroArgument the property also receives a pointer to an int of 0, otherwise no argument at
// all. *value is written only on success, so a caller's preset survives a failed read.
int CDriverInstance::ReadFlag(DeviceEntry* entry, const WCHAR* name, int* value, bool zeroArgument,
                              int argsType, int record) {
    int v = 0;
    int zero = 0;
    void* out = &v;
    void* args = &zero;
    const int result =
        GetPath(entry, name, &out, 1, 4, zeroArgument ? &args : nullptr, argsType, 4, record, 0);
    if (result == 0)
        *value = v;
    return result;
}

int CDriverInstance::ReadFloat(DeviceEntry* entry, const WCHAR* name, float* value,
                               bool zeroArgument, int argsType, int record) {
    float v = 0;
    int zero = 0;
    void* out = &v;
    void* args = &zero;
    const int result =
        GetPath(entry, name, &out, 2, 4, zeroArgument ? &args : nullptr, argsType, 4, record, 0);
    if (result == 0)
        *value = v;
    return result;
}

// Decides whether an entry can be used, and fills its device id and feature words on the way.
// State 1 always qualifies; 2, 3, 4 and 8 do so only with allowInactive.
int CDriverInstance::Validate(DeviceEntry* entry, bool allowInactive) {
    const LONG state = entry->identity.nState;
    if (entry->identity.nKind <= 0)
        return 0;
    if (state != 1 && !(allowInactive && (state == 2 || state == 3 || state == 4 || state == 8)))
        return 0;
    std::u16string id;
    if (ReadText(entry, u"GetDeviceID", &id) != 0)
        return 0;
    entry->strDeviceId = id;
    std::u16string features;
    if (ReadText(entry, u"GetSupportFeature", &features) != 0)
        return 0;
    std::vector<std::u16string> items;
    size_t start = 0;
    // Splits at the commas and keeps empty items. From "a,b,c,d,e,f,g" the three feature words are
    // parsed out of "a", "e" and "g"; a text with fewer than seven items rejects the entry, and an
    // empty text counts as one item.
    for (;;) {
        const size_t comma = features.find(u',', start);
        items.push_back(
            features.substr(start, comma == std::u16string::npos ? comma : comma - start));
        if (comma == std::u16string::npos)
            break;
        start = comma + 1;
    }
    if (items.size() < 7)
        return 0;
    entry->ulFeature1 = DriverParseUnsigned(items[0]);
    entry->ulFeature2 = DriverParseUnsigned(items[4]);
    entry->ulFeature3 = DriverParseUnsigned(items[6]);
    return 1;
}

bool CDriverInstance::ReadEntry(int list, int index, DeviceEntry* entry) {
    // The library writes one identity: it gets the identity record, not the whole entry.
    DeviceIdentity identity{};
    if (m_pfnGetDeviceById(list, index, &identity) != 0)
        return false;
    entry->identity = identity;
    return true;
}

// The list owns its entries and the other device pointers only refer to them, so they are all
// cleared together. The caller holds m_csDevices.
void CDriverInstance::ClearDeviceList() {
    for (DeviceEntry* e : m_devices)
        delete e;
    m_devices.clear();
    m_pCurrent = m_pDefaultRender = m_pDefaultCapture = m_pPrimaryRender = m_pSpeaker = nullptr;
    m_pMicSource = m_pLineSource = m_pAuxSource = nullptr;
}

// Rebuilds the list from the library's lists 0 and 1, probes each entry and then chooses the
// current device. If the library cannot create its list, the old entries and pointers stay as they
// are. The lock is held throughout, because every entry pointer is invalid once ClearDeviceList
// has run.
void CDriverInstance::RefreshDeviceList() {
    EnterCriticalSection(&m_csDevices);
    const bool vista = ListVistaOrLater();
    if (m_pfnCreateDeviceList && m_pfnGetDeviceCount && m_pfnGetDeviceById &&
        m_pfnCreateDeviceList() == 0) {
        ClearDeviceList();
        for (int list = 0; list < 2; ++list) {
            ULONG count = 0;
            if (m_pfnGetDeviceCount(list, &count) != 0)
                count = 0;
            for (ULONG i = 0; i < count; ++i) {
                auto* e = new DeviceEntry;
                // Rejected entries are dropped before any member can point to them. Inactive ones
                // are accepted, so being in the list does not mean that a device is usable now.
                if (!ReadEntry(list, int(i), e) || !Validate(e, true)) {
                    delete e;
                    continue;
                }
                const LONG kind = e->identity.nKind;
                const LONG state = e->identity.nState;
                const LONG libraryFlow = e->identity.nFlow;
                // The first match wins here and for the speaker and the input sources below.
                // States 2 to 4 count too, which is why HasPrimaryRender and HasSpeaker test for
                // state 1 again.
                if (!m_pPrimaryRender && IsPresentState(state) &&
                    (kind == 1 || kind == 4 || kind == 7 || kind == 12))
                    m_pPrimaryRender = e;
                if (!m_pSpeaker && IsPresentState(state) && (kind == 1 || kind == 12))
                    m_pSpeaker = e;
                if (IsPresentState(state) && libraryFlow == 1) {
                    if (!m_pMicSource && kind == 2)
                        m_pMicSource = e;
                    if (!m_pLineSource && kind == 3)
                        m_pLineSource = e;
                    if (!m_pAuxSource && kind == 5)
                        m_pAuxSource = e;
                }
                int isDefault = 0;
                if (ReadFlag(e, u"DefaultDeviceControl", &isDefault, true, 1, 1) == 0 &&
                    isDefault != 0) {
                    // Unlike the choices above, a later default replaces an earlier one. The flow
                    // used is the one the library reported, before it is overwritten with the list
                    // number.
                    if (libraryFlow != 0)
                        m_pDefaultCapture = e;
                    else
                        m_pDefaultRender = e;
                }
                // Capture entries of kinds 4 and 11 are filed as 104, so a search for kind 4
                // cannot return a capture device. The local kind keeps the library's value for the
                // tests that follow.
                if (list == 1 && (kind == 4 || kind == 11))
                    e->identity.nKind = 104;
                e->identity.nFlow = list;
                if (list == 0) {
                    int v = 0;
                    if (ReadFlag(e, u"IsSupportDolbyDigitalLive", &v, false, 0, 1) == 0)
                        e->nDolbyDigitalLive = v == 1;
                    if (ReadFlag(e, u"IsSupportDTSInteractive", &v, false, 0, 1) == 0)
                        e->nDTSInteractive = v == 1;
                    if (ReadFlag(e, u"IsSupportAurelSurround71", &v, false, 0, 1) == 0)
                        e->nSurround71 = v == 1;
                    if ((kind == 1 || kind == 7) && state == 1) {
                        float f = 0;
                        // Both reads must succeed; the values themselves are dropped, as only the
                        // presence of the controls matters.
                        if (ReadFloat(e, u"HWEQBassControl", &f, false, 0, 1) == 0 &&
                            ReadFloat(e, u"HWEQTrebleControl", &f, false, 0, 1) == 0)
                            e->nHardwareEQ = 1;
                    }
                    // The first headphone entry that answers settles this, and the flag then stops
                    // further probes, on later refreshes too, since ClearDeviceList does not reset
                    // it.
                    if (kind == 7 && state == 1 && !m_nHeadPhoneAmplifier) {
                        int gain = 0, zero = 0;
                        void* out = &gain;
                        void* args = &zero;
                        if (GetPath(e, u"HPAmplifierControl", &out, 0, 4, &args, 0, 4, 0, 0) == 0)
                            m_nHeadPhoneAmplifier = 1;
                    }
                }
                // The device id was filled by Validate. The search is case-sensitive and expects
                // lower case.
                const bool usb = e->strDeviceId.find(u"usb\\") != std::u16string::npos;
                if (list == 1 && (kind == 2 || kind == 10) && state == 1) {
                    // The control is read as a float with an argument from Vista on, and as a flag
                    // without one before that. Before Vista a USB microphone that answers is still
                    // recorded as having no boost.
                    if (vista) {
                        float f = 0;
                        if (ReadFloat(e, u"BoostControl", &f, true, 0, 0) == 0)
                            e->nBoost = 1;
                    } else {
                        int v = 0;
                        if (ReadFlag(e, u"BoostControl", &v, false, 0, 1) == 0)
                            e->nBoost = usb ? 0 : 1;
                    }
                }
                int agc = 0;
                // Before Vista the rule is the reverse of the one for boost: a device that answers
                // gets 1 if it is USB and 0 if it is not.
                if (ReadFlag(e, u"AGCControl", &agc, false, 0, 1) == 0)
                    e->nAGC = (!vista && !usb) ? 0 : 1;
                m_devices.push_back(e);
            }
        }
        if (!m_devices.empty()) {
            CVistaroApp* app = GetVistaroApp();
            CAppSettings* settings = app ? app->GetSettings() : nullptr;
            if (settings && !settings->m_strLastAPOName.empty()) {
                // The saved panel name only has to begin with a kind name. SelectByKind leaves
                // m_pCurrent null when the first device of that kind is not active, and the search
                // below then takes over.
                const int kind = KindFromPrefix(settings->m_strLastAPOName);
                if (kind > 0)
                    SelectByKind(kind);
            }
            if (!m_pCurrent) {
                // Takes the first active default in list order, so a render device from list 0
                // comes before a capture device from list 1.
                for (DeviceEntry* e : m_devices) {
                    int isDefault = 0;
                    if (e->identity.nState == 1 &&
                        ReadFlag(e, u"DefaultDeviceControl", &isDefault, true, 1, 1) == 0 &&
                        isDefault != 0) {
                        m_pCurrent = e;
                        break;
                    }
                }
            }
        }
    }
    // Runs even when the list was not rebuilt. With no current device the stored friendly name is
    // left unchanged.
    if (m_pCurrent) {
        std::u16string friendly;
        if (ReadText(m_pCurrent, u"GetDeviceFriendlyName", &friendly) == 0) {
            CVistaroApp* app = GetVistaroApp();
            if (app && app->GetSettings())
                app->GetSettings()->m_strAudioDevice = friendly;
        }
    }
    LookUpAsioPanel();
    LeaveCriticalSection(&m_csDevices);
}

// Counts straight from the library with temporary entries, so m_devices and the pointers into it
// are not touched.
int CDriverInstance::CountUsableDevices() {
    if (!m_pfnCreateDeviceList || !m_pfnGetDeviceCount || !m_pfnGetDeviceById ||
        m_pfnCreateDeviceList() != 0)
        return 0;
    int counted = 0, inactive = 0, total = 0;
    for (int list = 0; list < 2; ++list) {
        ULONG count = 0;
        if (m_pfnGetDeviceCount(list, &count) != 0)
            count = 0;
        for (ULONG i = 0; i < count; ++i) {
            ++total;
            DeviceEntry e;
            if (!ReadEntry(list, int(i), &e))
                continue;
            if (Validate(&e, false))
                ++counted;
            else if (Validate(&e, true))
                ++inactive;
        }
    }
    // The flag needs exactly one endpoint in both lists together, and that one must be valid but
    // inactive. Unreadable entries count in total as well, so one of them beside the inactive
    // endpoint is enough to prevent it.
    if (total == 1 && counted == 0 && inactive == 1) {
        EnterCriticalSection(&m_csDevices);
        m_nJackEmpty = 1;
        LeaveCriticalSection(&m_csDevices);
    }
    return counted;
}

// The function pointers are checked first; a library with all its entry points but no active,
// valid endpoint still gives 0.
int CDriverInstance::IsReady() {
    if (!m_hConfigLibrary || !m_pfnConfLibInit || !m_pfnGetDeviceById || !m_pfnGetDeviceCount ||
        !m_pfnCreateDeviceList || !m_pfnPropertyControl)
        return 0;
    return CountUsableDevices() > 0 ? 1 : 0;
}

int CDriverInstance::IsJackEmpty() {
    EnterCriticalSection(&m_csDevices);
    const int flag = m_nJackEmpty;
    LeaveCriticalSection(&m_csDevices);
    return flag;
}

// Asks the existing entries again without rebuilding the list, so entry pointers stay valid. The
// result is 1 when either default now refers to a different entry, including a change to or from
// none.
int CDriverInstance::RefreshDefaultDevices() {
    EnterCriticalSection(&m_csDevices);
    DeviceEntry* oldRender = m_pDefaultRender;
    DeviceEntry* oldCapture = m_pDefaultCapture;
    DeviceEntry* render = nullptr;
    DeviceEntry* capture = nullptr;
    for (DeviceEntry* e : m_devices) {
        int isDefault = 0;
        if (ReadFlag(e, u"DefaultDeviceControl", &isDefault, true, 1, 1) == 0 && isDefault != 0)
            (e->identity.nFlow != 0 ? capture : render) = e;
    }
    m_pDefaultRender = render;
    m_pDefaultCapture = capture;
    const int changed = (render != oldRender || capture != oldCapture) ? 1 : 0;
    LeaveCriticalSection(&m_csDevices);
    return changed;
}

// The caller holds m_csDevices, here and in FirstOfKind, because the returned entry belongs to the
// list.
DeviceEntry* CDriverInstance::FirstActiveOfKind(int kind) {
    for (DeviceEntry* e : m_devices)
        if (e->identity.nKind == kind && e->identity.nState == 1)
            return e;
    return nullptr;
}

DeviceEntry* CDriverInstance::FirstOfKind(int kind) {
    for (DeviceEntry* e : m_devices)
        if (e->identity.nKind == kind)
            return e;
    return nullptr;
}

// Returns 1 when the selection changed, which includes a change to no device: if the first entry
// of the kind is not active, m_pCurrent becomes null. An unknown kind, one already current or one
// not in the list gives 0 and changes nothing.
int CDriverInstance::SelectByKind(int kind) {
    if (kind <= 0)
        return 0;
    if (m_pCurrent && m_pCurrent->identity.nKind == kind)
        return 0;
    DeviceEntry* e = FirstOfKind(kind);
    if (!e)
        return 0;
    m_pCurrent = e->identity.nState == 1 ? e : nullptr;
    return 1;
}

int CDriverInstance::SelectDeviceByName(const std::u16string& panel) {
    EnterCriticalSection(&m_csDevices);
    const int result = SelectByKind(KindFromPrefix(panel));
    // GetDeviceLabel prefers this label to the name it would otherwise build.
    if (m_pCurrent)
        m_pCurrent->strLabel = panel;
    LeaveCriticalSection(&m_csDevices);
    return result;
}

// Kinds that do not belong to the requested direction are refused before the device is touched;
// kind 2, for example, can only become the capture default.
int CDriverInstance::SetDefaultByName(const std::u16string& name, bool render) {
    const int kind = KindFromName(name);
    const bool fits =
        render ? (kind == 1 || kind == 4 || kind == 7 || kind == 9 || kind == 12)
               : (kind == 2 || kind == 3 || kind == 8 || kind == 10 || kind == 11 || kind == 104);
    if (!fits)
        return 0;
    EnterCriticalSection(&m_csDevices);
    DeviceEntry*& current = render ? m_pDefaultRender : m_pDefaultCapture;
    int result = 0;
    if (current && current->identity.nKind == kind) {
        result = 1;  // already the default
    } else if (DeviceEntry* e = FirstOfKind(kind)) {
        const int one = 1;
        int argument = 0;
        // The property is written twice, with argument 0 and then 2, and the cached default moves
        // only when both writes return 0.
        if (SetPath(e, u"DefaultDeviceControl", &one, 1, 4, &argument, 1, 4) == 0) {
            argument = 2;
            if (SetPath(e, u"DefaultDeviceControl", &one, 1, 4, &argument, 1, 4) == 0) {
                current = e;
                result = 1;
            }
        }
    }
    LeaveCriticalSection(&m_csDevices);
    return result;
}

int CDriverInstance::SetDefaultRenderByName(const std::u16string& name) {
    return SetDefaultByName(name, true);
}

int CDriverInstance::SetDefaultCaptureByName(const std::u16string& name) {
    return SetDefaultByName(name, false);
}

// Tries 8, 6, 4 and 2 channels at 16 bits and 44100 Hz and keeps the first accepted count: if 8 is
// refused and 6 accepted, the entry stores 6 and later calls return it without a probe. A result
// of 0 is not stored, so the next call probes again.
int CDriverInstance::MaxChannelsOf(DeviceEntry* entry) {
    if (!entry)
        return 0;
    if (entry->nMaxChannels != 0)
        return entry->nMaxChannels;
    for (USHORT channels : {8, 6, 4, 2}) {
        ChannelProbeArgs probe{channels, 16, 44100};
        int v = 0;
        void* out = &v;
        void* args = &probe;
        if (GetPath(entry, u"IsSupportFormat", &out, 1, 4, &args, 4, sizeof probe, 1, 0) == 0 &&
            v == 1) {
            entry->nMaxChannels = channels;
            return channels;
        }
    }
    return 0;
}

// A non-zero flag asks for the current device, 0 for the default render device; without that
// device the result is 0.
int CDriverInstance::GetMaxChannels(int flag) {
    EnterCriticalSection(&m_csDevices);
    const int result = MaxChannelsOf(flag ? m_pCurrent : m_pDefaultRender);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

int CDriverInstance::KindFromName(const std::u16string& name) {
    for (const auto& row : kDriverKindNames)
        if (name == row.name)
            return row.kind;
    return -1;
}

// The first row whose name begins the text wins, so a row name that is itself the beginning of
// another must stand after it in the table. No match gives -1, which SelectByKind refuses.
int CDriverInstance::KindFromPrefix(const std::u16string& name) {
    for (const auto& row : kDriverKindNames)
        if (name.compare(0, std::char_traits<char16_t>::length(row.name), row.name) == 0)
            return row.kind;
    return -1;
}

std::u16string CDriverInstance::KindName(int kind) {
    return DriverKindName(kind);
}

std::u16string CDriverInstance::GetDeviceLabel(const std::u16string& name) {
    const int kind = KindFromName(name);
    if (kind < 0)
        return {};
    EnterCriticalSection(&m_csDevices);
    std::u16string label;
    if (DeviceEntry* e = FirstOfKind(kind))
        label = e->strLabel;
    LeaveCriticalSection(&m_csDevices);
    // Covers both a kind missing from the list and an entry never labelled: a kind named "Mic"
    // gives "MicVol".
    if (label.empty()) {
        label = KindName(kind);
        label += u"Vol";
    }
    return label;
}

// An unknown name and a kind missing from the list both give 0.
int CDriverInstance::GetDeviceState(const std::u16string& name) {
    const int kind = KindFromName(name);
    if (kind < 0)
        return 0;
    EnterCriticalSection(&m_csDevices);
    DeviceEntry* e = FirstOfKind(kind);
    const int state = e ? e->identity.nState : 0;
    LeaveCriticalSection(&m_csDevices);
    return state;
}

// *out is written only when an active entry of the kind exists, so the caller has to initialise it
// to recognise a miss.
DeviceIdentity* CDriverInstance::GetDeviceIdentity(DeviceIdentity* out, int kind) {
    if (kind <= 0 || !out)
        return out;
    EnterCriticalSection(&m_csDevices);
    if (DeviceEntry* e = FirstActiveOfKind(kind))
        *out = e->identity;
    LeaveCriticalSection(&m_csDevices);
    return out;
}

// Adds nothing when there is no default render device; what the list already holds is kept.
std::vector<int>& CDriverInstance::AppendDefaultRenderKind(std::vector<int>& list) {
    EnterCriticalSection(&m_csDevices);
    if (m_pDefaultRender)
        list.push_back(m_pDefaultRender->identity.nKind);
    LeaveCriticalSection(&m_csDevices);
    return list;
}

int CDriverInstance::HasPrimaryRender() {
    EnterCriticalSection(&m_csDevices);
    const int r = m_pPrimaryRender && m_pPrimaryRender->identity.nState == 1;
    LeaveCriticalSection(&m_csDevices);
    return r;
}

int CDriverInstance::HasSpeaker() {
    EnterCriticalSection(&m_csDevices);
    const int r = m_pSpeaker && m_pSpeaker->identity.nState == 1;
    LeaveCriticalSection(&m_csDevices);
    return r;
}

// The result is the masked bit, 2 or 0, so test it for non-zero and do not compare it with 1.
int CDriverInstance::HasAsio() {
    EnterCriticalSection(&m_csDevices);
    const int r = m_pDefaultRender ? int(m_pDefaultRender->ulFeature3 & 0x2) : 0;
    LeaveCriticalSection(&m_csDevices);
    return r;
}

// The primary render device and the speaker are asked for with requireActive, since they may have
// been chosen in states 2 to 4. The default and current devices are named whatever their state.
std::u16string CDriverInstance::NameOf(const DeviceEntry* entry, bool requireActive) {
    if (!entry || (requireActive && entry->identity.nState != 1))
        return {};
    return KindName(entry->identity.nKind);
}

std::u16string CDriverInstance::GetDefaultRenderName() {
    EnterCriticalSection(&m_csDevices);
    auto s = NameOf(m_pDefaultRender, false);
    LeaveCriticalSection(&m_csDevices);
    return s;
}
std::u16string CDriverInstance::GetDefaultCaptureName() {
    EnterCriticalSection(&m_csDevices);
    auto s = NameOf(m_pDefaultCapture, false);
    LeaveCriticalSection(&m_csDevices);
    return s;
}
std::u16string CDriverInstance::GetCurrentDeviceName() {
    EnterCriticalSection(&m_csDevices);
    auto s = NameOf(m_pCurrent, false);
    LeaveCriticalSection(&m_csDevices);
    return s;
}
std::u16string CDriverInstance::GetPrimaryRenderName() {
    EnterCriticalSection(&m_csDevices);
    auto s = NameOf(m_pPrimaryRender, true);
    LeaveCriticalSection(&m_csDevices);
    return s;
}
std::u16string CDriverInstance::GetSpeakerName() {
    EnterCriticalSection(&m_csDevices);
    auto s = NameOf(m_pSpeaker, true);
    LeaveCriticalSection(&m_csDevices);
    return s;
}

// Counts inactive entries as well; CountActiveDevices counts only those in state 1.
int CDriverInstance::GetDeviceCount() {
    EnterCriticalSection(&m_csDevices);
    const int n = int(m_devices.size());
    LeaveCriticalSection(&m_csDevices);
    return n;
}

int CDriverInstance::CountActiveDevices() {
    EnterCriticalSection(&m_csDevices);
    int n = 0;
    for (DeviceEntry* e : m_devices)
        n += e->identity.nState == 1;
    LeaveCriticalSection(&m_csDevices);
    return n;
}

// The entry still belongs to the list, and the pointer is valid only until the next rebuild
// deletes it.
DeviceEntry* CDriverInstance::GetCurrentDevice() {
    EnterCriticalSection(&m_csDevices);
    DeviceEntry* e = m_pCurrent;
    LeaveCriticalSection(&m_csDevices);
    return e;
}

// The copies belong to the caller and outlive a later rebuild of the list.
std::vector<DeviceEntry> CDriverInstance::GetDeviceListCopy() {
    EnterCriticalSection(&m_csDevices);
    std::vector<DeviceEntry> out;
    for (DeviceEntry* e : m_devices)
        out.push_back(*e);
    LeaveCriticalSection(&m_csDevices);
    return out;
}

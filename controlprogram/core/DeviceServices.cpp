// Capability queries and the services that act on one endpoint: default settings, the test
// sound, listening to a capture source, the ASIO control panel.
#include <afxthread.h>
#include <objbase.h>
#include <rpc.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/DriverText.h"
#include "controlprogram/core/VistaroApp.h"

namespace {

bool ServicesVistaOrLater() {
    CVistaroApp* app = GetVistaroApp();
    return !app || app->IsVistaOrLater();
}

// Indexed by channel number, not by bit position: channel 2 gives 0x10 while channel 4 gives 0x4.
// An index must be checked against 0 to 7 before it is used.
constexpr ULONG kSpeakerMasks[8] = {0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400};

const GUID kSurroundHeadPhoneEngine = {
    0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};
const GUID kDolbyHPVSEngine = {
    0xD0456018, 0x89C4, 0x4D6E, {0x81, 0x34, 0xD4, 0x5F, 0x4A, 0x71, 0x1C, 0xC1}};
const GUID kDolbyHPV2Engine = {
    0xAC02E636, 0xCB62, 0x42EF, {0xA9, 0x7C, 0x5F, 0x4C, 0x1C, 0xDF, 0xEC, 0x13}};

// InitDefaultSettings walks this order after Virtual and the karaoke features. Each name is both
// the suffix of a support key and the key of a writer, so it must match SupportOf and byFeature
// alike.
const char16_t* const kDefaultFeatureOrder[] = {u"Setting",
                                                u"EQ",
                                                u"EM",
                                                u"DTSSS",
                                                u"DTSNeoPC",
                                                u"DolbyPLIIx",
                                                u"DolbyHPVS",
                                                u"BeamForming",
                                                u"AEC",
                                                u"ENC",
                                                u"NoiseReduction",
                                                u"Boost",
                                                u"FlexBass",
                                                u"AurelSmartVolume",
                                                u"AurelDynamicBass",
                                                u"AurelAudioBrilliant",
                                                u"AurelVoiceClarity",
                                                u"AurelSurroundHeadPhone",
                                                u"AurelSurroundSpeakers"};

}  // namespace

// Answers for one entry from its feature words, kind, flow and stored fields, and for some keys
// from a live driver query. Non-zero means supported; an unknown or empty key gives 0. IsSupported
// holds m_csDevices around the call, which keeps the entry in place.
int CDriverInstance::SupportOf(DeviceEntry* e, const std::u16string& key) {
    if (key.empty())
        return 0;
    const ULONG w1 = e->ulFeature1, w2 = e->ulFeature2, w3 = e->ulFeature3;
    const int kind = e->identity.nKind;
    const bool render = e->identity.nFlow == 0;
    const bool mic = kind == 2 || kind == 10;
    // Returns the masked value itself, so AurelSmartVolume answers 0x100000 rather than 1. Callers
    // must test for non-zero and not compare with 1.
    auto bit = [](ULONG word, ULONG mask) { return int(word & mask); };
    // A failed query, or a text that CLSIDFromString cannot read, counts as no match. No arguments
    // are passed because GetPath puts in the descriptor registered under this property name.
    auto engine = [&](const GUID& wanted) {
        char16_t text[1025] = {};  // the query's 2048 bytes; the get path fills at most 1024
        void* out = text;
        if (GetPath(e, u"GetVirtualSurroundEffectGUID", &out, 3, 2048, nullptr, 0, 0, 1, 0) != 0)
            return 0;
        GUID g{};
        if (CLSIDFromString(text, &g) != S_OK)
            return 0;
        return g == wanted ? 1 : 0;
    };
    if (key == u"Vol" || key == u"SamplingRate")
        return 1;
    // A driver that answers the query settles it for either flow. Otherwise capture is refused,
    // kind 7 is accepted, and the other render kinds need more than two channels: two give 0, six
    // give 1.
    if (key == u"Setting") {
        int v = 0, zero = 0;
        void* out = &v;
        void* args = &zero;
        if (GetPath(e, u"OutputTerminalTypeControl", &out, 0, 4, &args, 0, 4, 1, 0) == 0)
            return 1;
        if (!render)
            return 0;
        if (kind == 7)
            return 1;
        return MaxChannelsOf(e) > 2 ? 1 : 0;
    }
    if (key == u"Virtual")
        return bit(w1, 0x1);
    if (key == u"EM")
        return bit(w1, 0x2);
    if (key == u"EQ")
        return bit(w1, 0x4);
    if (key == u"FlexBass")
        return (kind == 1 || kind == 12) && (w1 & 0x8) ? 1 : 0;
    if (key == u"AurelSmartVolume")
        return bit(w1, 0x100000);
    if (key == u"AurelDynamicBass")
        return bit(w1, 0x80000);
    if (key == u"AurelAudioBrilliant")
        return bit(w1, 0x200000);
    if (key == u"AurelVoiceClarity")
        return bit(w1, 0x40000);
    if (key == u"HWEQ")
        return e->nHardwareEQ;
    if (key == u"AurelSurroundHeadPhone")
        return render && (w1 & 0x20) ? 1 : 0;
    if (key == u"AurelSurroundSpeakers")
        return render && (w1 & 0x40) ? 1 : 0;
    if (key == u"SurroundMax")
        return render && (w1 & 0x80) ? 1 : 0;
    if (key == u"BeamForming")
        return bit(w1, 0x400);
    if (key == u"AEC")
        return bit(w1, 0x800);
    if (key == u"ENC")
        return mic && (w1 & 0x1000) ? 1 : 0;
    if (key == u"NoiseReduction")
        return mic && (w1 & 0x200) ? 1 : 0;
    // On a microphone, bit 0x8000 parts this key from AurelMagicVoice, as both need 0x20000. A
    // word of 0x28000 gives Karaoke 1 and AurelMagicVoice 0; 0x20000 alone gives the reverse.
    // Render needs just one of its two bits.
    if (key == u"Karaoke") {
        if (render)
            return (w1 & 0x2000) || (w1 & 0x4000) ? 1 : 0;
        return mic && (w1 & 0x20000) && (w1 & 0x8000) ? 1 : 0;
    }
    // The headphone's karaoke panel bears a name of its own: without this answer the jack menu
    // would drop it on every headset.
    if (key == u"AurelChorale")
        return render && ((w1 & 0x2000) || (w1 & 0x4000)) ? 1 : 0;
    if (key == u"DTSNeoPC")
        return MaxChannelsOf(e) > 2 && (w2 & 0x40) ? 1 : 0;
    if (key == u"DTSSS")
        return bit(w2, 0x80);
    if (key == u"DolbyHPVS")
        return (w2 & 0x2) || (w2 & 0x4) ? 1 : 0;
    if (key == u"DolbyHPV2")
        return bit(w2, 0x400);
    if (key == u"DolbyPLIIx")
        return MaxChannelsOf(e) > 2 && (w2 & 0x8) ? 1 : 0;
    if (key == u"EX")
        return ServicesVistaOrLater() ? bit(w3, 0x1) : 0;
    // AurelSmartVolume tests bit 0x100000, so the two keys never hold together: 0x10 gives SVN,
    // while 0x100010 gives only AurelSmartVolume.
    if (key == u"SVN")
        return (w1 & 0x10) && !(w1 & 0x100000) ? 1 : 0;
    if (key == u"AurelMagicVoice")
        return mic && (w1 & 0x20000) && !(w1 & 0x8000) ? 1 : 0;
    if (key == u"IsSupportDolbyDigitalLive")
        return e->nDolbyDigitalLive;
    if (key == u"IsSupportDTSInteractive")
        return e->nDTSInteractive;
    if (key == u"IsSupportAurelSurround71")
        return e->nSurround71;
    if (key == u"AAVolumeControl") {
        if (!m_pCurrent)
            return 0;
        float f = 0;
        int zero = 0;
        void* out = &f;
        void* args = &zero;
        return GetPath(m_pCurrent, u"AAVolumeControl", &out, 2, 4, &args, 0, 4, 1, 0) == 0 ? 1 : 0;
    }
    if (key == u"PitchShifter")
        return bit(w1, 0x2000);
    if (key == u"VocalFading")
        return bit(w1, 0x4000);
    if (key == u"SingingEcho")
        return bit(w1, 0x8000);
    if (key == u"MagicVoice")
        return bit(w1, 0x20000);
    if (key == u"Boost")
        return e->nBoost;
    if (key == u"AGC")
        return e->nAGC;
    if (key == u"VirtualAurelSurroundHeadPhone")
        return engine(kSurroundHeadPhoneEngine);
    if (key == u"VirtualDolbyHPVS")
        return engine(kDolbyHPVSEngine);
    if (key == u"VirtualDolbyHPV2")
        return engine(kDolbyHPV2Engine);
    return 0;
}

// A key may start with the name of a kind, for example KindName(2) followed by AEC; the rest is
// then the feature, asked of an entry of that kind. Without such a prefix the current endpoint is
// asked. No matching entry gives 0.
int CDriverInstance::IsSupported(const std::u16string& key) {
    EnterCriticalSection(&m_csDevices);
    const int kind = KindFromPrefix(key);
    DeviceEntry* entry = nullptr;
    std::u16string feature;
    if (kind > 0) {
        for (DeviceEntry* e : m_devices) {
            // The first match in list order wins. An entry in state 0 or 5 is passed over and does
            // not hide a later one of the same kind.
            if (e->identity.nKind == kind && e->identity.nState >= 1 && e->identity.nState <= 4) {
                entry = e;
                break;
            }
        }
        feature = key.substr(KindName(kind).size());
    } else {
        entry = m_pCurrent;
        feature = key;
    }
    const int result = entry ? SupportOf(entry, feature) : 0;
    LeaveCriticalSection(&m_csDevices);
    return result;
}

UINT CDriverInstance::DirectXVersionWorker(LPVOID parameter) {
    auto* self = static_cast<CDriverInstance*>(parameter);
    CoInitialize(nullptr);
    DeviceEntry none;  // an all-zero identity of no list entry
    std::u16string version;
    const bool read = self->ReadText(&none, u"GetDirectXVer", &version) == 0;
    CoUninitialize();
    // Text, count and notification share one hold of the lock, so the destructor cannot see zero
    // and destroy the condition variable while it is still being notified. Nothing of self may be
    // touched after the lock is released.
    std::lock_guard hold(self->m_workerLock);
    if (read)
        self->m_strDirectXVersion = version;
    --self->m_nWorkers;
    self->m_workerDone.notify_all();
    return 0;
}

std::u16string CDriverInstance::GetDirectXVersionText() {
    std::lock_guard hold(m_workerLock);
    return m_strDirectXVersion;
}

// Runs the registered writers for the features each listed endpoint supports, then starts the
// version worker. Null means the thread did not start. By MFC's default a thread object deletes
// itself when its thread ends, so the returned pointer may go stale.
CWinThread* CDriverInstance::InitDefaultSettings() {
    const DefaultSettingWriters& writers = GetDefaultSettingWriters();
    auto write = [&](const std::u16string& feature, int kind) {
        auto it = writers.byFeature.find(feature);
        if (it != writers.byFeature.end() && it->second)
            it->second(kind);
    };
    // The handlers' writers call back into the link, so the list is walked over a snapshot of
    // kinds and flows.
    std::vector<std::pair<int, int>> entries;
    EnterCriticalSection(&m_csDevices);
    for (DeviceEntry* e : m_devices)
        entries.push_back({e->identity.nKind, e->identity.nFlow});
    LeaveCriticalSection(&m_csDevices);
    for (const auto& [kind, flow] : entries) {
        // IsSupported looks the endpoint up again by this prefix, so two entries of one kind give
        // two passes, both judged by the first eligible entry.
        const std::u16string n = KindName(kind);
        if (IsSupported(n + u"Virtual"))
            write(u"Virtual", kind);
        if (flow != 0) {
            const int a = IsSupported(n + u"Karaoke");
            const int b = IsSupported(n + u"AurelMagicVoice");
            if ((a || b) && writers.micInKaraoke)
                writers.micInKaraoke(kind, a, b);
        } else if (IsSupported(n + u"Karaoke")) {
            write(u"Karaoke", kind);
        }
        for (const char16_t* feature : kDefaultFeatureOrder)
            if (IsSupported(n + feature))
                write(feature, kind);
    }
    {
        std::lock_guard hold(m_workerLock);
        // Counted before the thread exists. If the worker raised the count itself, the destructor
        // could see zero and finish while the thread was still starting.
        ++m_nWorkers;
    }
    CWinThread* thread = AfxBeginThread(&CDriverInstance::DirectXVersionWorker, this);
    if (!thread) {
        std::lock_guard hold(m_workerLock);
        --m_nWorkers;
        m_workerDone.notify_all();
    }
    return thread;
}

// Returns 1 when the library reports 0, otherwise 0. A channel outside 0 to 7 falls back to
// channel 0, so -1 and 8 both send 0x1. The lock stays held through the call because the current
// entry's identity is passed to it.
int CDriverInstance::PlayChannelTestSound(const std::u16string& path, int channel) {
    EnterCriticalSection(&m_csDevices);
    int result = 0;
    if (m_pfnPlayTestSound && m_pCurrent) {
        const ULONG mask = channel >= 0 && channel < 8 ? kSpeakerMasks[channel] : kSpeakerMasks[0];
        result = m_pfnPlayTestSound(path.c_str(), mask, m_pCurrent->identity) == 0 ? 1 : 0;
    }
    LeaveCriticalSection(&m_csDevices);
    return result;
}

int CDriverInstance::StopChannelTestSound() {
    EnterCriticalSection(&m_csDevices);
    const bool current = m_pCurrent != nullptr;
    LeaveCriticalSection(&m_csDevices);
    if (!m_pfnStopTestSound || !current)
        return 0;
    return m_pfnStopTestSound() == 0 ? 1 : 0;
}

int CDriverInstance::CloseChannelTestSound() {
    EnterCriticalSection(&m_csDevices);
    const bool current = m_pCurrent != nullptr;
    LeaveCriticalSection(&m_csDevices);
    if (!m_pfnCloseTestSound || !current)
        return 0;
    return m_pfnCloseTestSound() == 0 ? 1 : 0;
}

// Hands back the library's own code, where 0 is success, unlike the test sound methods, which
// return 1 for success. A missing export or source also gives 0. The entry must stay alive during
// the call, so callers hold m_csDevices.
int CDriverInstance::RunListenToDevice(DeviceEntry* source) {
    if (!m_pfnRunListen2Device || !source)
        return 0;
    return m_pfnRunListen2Device(source->identity);
}

int CDriverInstance::StopListenToDevice(DeviceEntry* source) {
    if (!m_pfnStopListen2Device || !source)
        return 0;
    return m_pfnStopListen2Device(source->identity);
}

// Stops listening first, even when enabling, and starts again only if the slot is marked as
// stopped. When both calls give 0, the slot goes to 1, then back to 0, and the result is 1. If the
// stop fails on an unmarked slot, nothing is started and the result is 0. A failed start leaves
// the mark, so a later enable can try again.
int CDriverInstance::SetListenToDevice(int kind, int enable) {
    EnterCriticalSection(&m_csDevices);
    int slot = -1;
    DeviceEntry* source = nullptr;
    if (kind == 2 || kind == 10) {
        slot = 0;
        source = m_pMicSource;
    } else if (kind == 3) {
        slot = 1;
        source = m_pLineSource;
    } else if (kind == 5) {
        slot = 2;
        source = m_pAuxSource;
    }
    int result = 0;
    if (source) {
        const int stop = StopListenToDevice(source);
        if (stop == 0)
            m_nListenStopped[slot] = 1;
        if (enable && m_nListenStopped[slot] == 1) {
            if (RunListenToDevice(source) == 0) {
                m_nListenStopped[slot] = 0;
                result = 1;
            }
        } else {
            result = stop == 0 ? 1 : 0;
        }
    }
    LeaveCriticalSection(&m_csDevices);
    return result;
}

void CDriverInstance::StopAllListenToDevice(int force) {
    EnterCriticalSection(&m_csDevices);
    DeviceEntry* sources[3] = {m_pMicSource, m_pLineSource, m_pAuxSource};
    for (int i = 0; i < 3; ++i)
        if (sources[i] && StopListenToDevice(sources[i]) == 0)
            m_nListenStopped[i] = 1;
    // Marks the slots even where a stop failed or no source exists, so that a later
    // SetListenToDevice may start listening although its own stop call fails.
    if (force)
        m_nListenStopped[0] = m_nListenStopped[1] = m_nListenStopped[2] = 1;
    LeaveCriticalSection(&m_csDevices);
}

void CDriverInstance::RestoreListenToDevice() {
    CVistaroApp* app = GetVistaroApp();
    CAppSettings* settings = app ? app->GetSettings() : nullptr;
    if (!settings)
        return;
    for (const char16_t* name : {u"MicIn", u"LineIn", u"AuxIn"}) {
        const int kind = KindFromName(name);
        int value = 0;
        if (kind == 2 || kind == 10)
            value = settings->m_nMicInListenToDevice;
        else if (kind == 3)
            value = settings->m_nLineInListenToDevice;
        else
            continue;
        if (value == 1)
            SetListenToDevice(kind, 1);
    }
}

// Takes no lock, so the caller must hold m_csDevices, under which ShowAsioPanel reads the text.
// Clearing first means that a failed lookup leaves no identifier of an earlier endpoint behind.
// Codes ab12 and 34cd give the section AB1234CD.
void CDriverInstance::LookUpAsioPanel() {
    m_strAsioGuid.clear();
    std::u16string id;
    if (!m_pCurrent || ReadText(m_pCurrent, u"GetDeviceID", &id) != 0)
        return;
    std::u16string vendor, product;
    if (!DriverIdCodes(id, &vendor, &product))
        return;
    std::u16string section = vendor;
    section += product;
    section = DriverUpper(section);
    CVistaroApp* app = GetVistaroApp();
    std::u16string path = app ? app->m_strProgramFolder : std::u16string();
    path += u"ASIO.ini";
    WCHAR text[101] = {};
    // A missing file, section or key leaves the text empty, and ShowAsioPanel then does nothing.
    GetPrivateProfileStringW(section.c_str(), u"GUID", nullptr, text, 100, path.c_str());
    if (text[0])
        m_strAsioGuid = text;
}

void CDriverInstance::ShowAsioPanel() {
    EnterCriticalSection(&m_csDevices);
    const std::u16string text = m_strAsioGuid;
    LeaveCriticalSection(&m_csDevices);
    if (!m_pfnShowAsioPanel || text.empty())
        return;
    // UuidFromStringW takes a writable string, hence the second copy. It reads the form without
    // braces, unlike CLSIDFromString, so the entry in the ini file must have none.
    std::u16string copy = text;
    UUID guid{};
    // A text that is no GUID opens nothing.
    if (UuidFromStringW(copy.data(), &guid) != 0)
        return;
    m_pfnShowAsioPanel(guid);
}

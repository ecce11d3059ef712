/*
 * Loads the configuration library at run time, binds its exports by name and wraps them in calls
 * on standard strings and vectors. Load has to succeed before Start, which starts the library and
 * builds the device lists; List then reads the identities that Get and Set hand back to the
 * library. Get and Set work through the same two member buffers, so calls on one client must not
 * overlap.
 */
#include "platform/vendor/host/CfglinkClient.h"

#include <algorithm>
#include <cstring>

namespace cfglink_client_detail {

// F is deduced from the receiving field, so each export is cast to that field's type. The cast
// checks nothing: the typedefs in cfglink.h have to match the real signatures.
template <typename F>
bool Bind(HMODULE module, F* f, const char* name) {
    *f = reinterpret_cast<F>(GetProcAddress(module, name));
    return *f != nullptr;
}

}  // namespace cfglink_client_detail

const char* CfglinkResultText(int result) {
    switch (result) {
        case CFGLINK_OK:
            return "done";
        case -1:
            return "the configuration library or its export is not there";
        case CFGLINK_NOT_INITIALISED:
            return "the library has not started";
        case CFGLINK_UNKNOWN_IDENTITY:
            return "no endpoint of that identity";
        case CFGLINK_UNKNOWN_NAME:
            return "no property of that name";
        case CFGLINK_BAD_ARGUMENTS:
            return "the value or arguments do not fit the property";
        case CFGLINK_DEVICE_FAILED:
            return "the driver refused the request, or the headset is gone";
        case CFGLINK_BAD_REPLY:
            return "the driver's answer is too short or malformed";
        case CFGLINK_NOT_SUPPORTED:
            return "the endpoint does not support it";
        default:
            return "a result the library does not name";
    }
}

bool CHxCfglinkClient::Load(const std::u16string& programFolder) {
    using cfglink_client_detail::Bind;
    // A repeated Load lets go of the earlier module first, so the client holds one module at most.
    Unload();
    std::u16string path = programFolder;
    // The separator is added only where it is missing: "C:\App" and "C:\App\" lead to the same
    // file. An empty folder leaves a relative path.
    if (!path.empty() && path.back() != u'\\')
        path += u'\\';
    path += u"Driver\\x64\\vista\\Cfglink.dll";
    m_Module = LoadLibraryW(path.c_str());
    if (!m_Module)
        return false;
    // The chain stops at the first missing export; the module is then released, so Loaded() is
    // false after a failed Load.
    if (Bind(m_Module, &m_InitWithGuid, "ConfLibInitWithGUID") &&
        Bind(m_Module, &m_UnInit, "ConfLibUnInit") &&
        Bind(m_Module, &m_CreateDeviceList, "CreateDeviceList") &&
        Bind(m_Module, &m_GetDeviceCount, "GetDeviceCount") &&
        Bind(m_Module, &m_GetDeviceById, "GetDeviceById") &&
        Bind(m_Module, &m_PropertyControl, "PropertyControl") &&
        Bind(m_Module, &m_RegisterCallback, "RegisterCallbackFunction") &&
        Bind(m_Module, &m_PlayTestSound, "PlayTestSound"))
        return true;
    Unload();
    return false;
}

void CHxCfglinkClient::Unload() {
    // Stop calls into the module through m_UnInit, so it has to come before FreeLibrary.
    Stop();
    if (m_Module)
        FreeLibrary(m_Module);
    m_Module = nullptr;
}

int CHxCfglinkClient::Start() {
    if (!m_Module)
        return -1;
    const int r = m_InitWithGuid(kCfglinkEnumerationGuid);
    // Set before the result is checked, so Stop calls ConfLibUnInit after a failed initialisation
    // too.
    m_bStarted = true;
    if (r != 0)
        return r;
    return m_CreateDeviceList();
}

void CHxCfglinkClient::Stop() {
    if (m_Module && m_bStarted)
        m_UnInit();
    m_bStarted = false;
}

int CHxCfglinkClient::RegisterEvents(PFN_CFGLINK_EVENT function) {
    return m_RegisterCallback ? m_RegisterCallback(function, nullptr) : -1;
}

std::vector<DeviceIdentity> CHxCfglinkClient::List(int list) {
    std::vector<DeviceIdentity> out;
    ULONG n = 0;
    if (!m_GetDeviceCount || m_GetDeviceCount(list, &n) != 0)
        return out;
    // Reads at most 256 entries. An index whose lookup fails is skipped, so a position in the
    // result can be lower than the library's index.
    for (ULONG i = 0; i < n && i < 256; ++i) {
        DeviceIdentity d{};
        if (m_GetDeviceById(list, int(i), &d) == 0)
            out.push_back(d);
    }
    return out;
}

int CHxCfglinkClient::Get(const DeviceIdentity& device, const std::u16string& name,
                          std::u16string* text, std::vector<LONG>* arguments) {
    if (!m_PropertyControl)
        return -1;
    std::memset(m_Value, 0, sizeof(m_Value));
    std::memset(m_Arguments, 0, sizeof(m_Arguments));
    // 256 words of 4 bytes fill the 1024-byte buffer exactly; words beyond that are neither sent
    // nor updated.
    const size_t words = arguments ? std::min<size_t>(arguments->size(), 256) : 0;
    if (words)
        std::memcpy(m_Arguments, arguments->data(), words * 4);
    BYTE* value = m_Value;
    BYTE* args = m_Arguments;
    const int r = m_PropertyControl(device, name.c_str(), &value, &args, 0);
    // Copied back whatever the result was, and only as many words as were sent: two entries get
    // the first 8 bytes.
    if (words)
        std::memcpy(arguments->data(), m_Arguments, words * 4);
    if (text) {
        text->clear();
        // Ends at the first zero unit or after 512 units. The buffer was cleared before the call,
        // so a library that wrote nothing gives an empty text.
        for (size_t i = 0; i + 1 < sizeof(m_Value); i += 2) {
            char16_t c;
            std::memcpy(&c, m_Value + i, 2);
            if (!c)
                break;
            text->push_back(c);
        }
    }
    return r;
}

int CHxCfglinkClient::Set(const DeviceIdentity& device, const std::u16string& name,
                          const void* value, const std::vector<LONG>& arguments) {
    if (!m_PropertyControl)
        return -1;
    std::memset(m_Value, 0, sizeof(m_Value));
    // Four bytes are read whatever the type, so a float travels as its bit pattern: 1.0f arrives
    // as 0x3F800000.
    std::memcpy(m_Value, value, 4);
    std::memset(m_Arguments, 0, sizeof(m_Arguments));
    const size_t words = std::min<size_t>(arguments.size(), 256);
    if (words)
        std::memcpy(m_Arguments, arguments.data(), words * 4);
    BYTE* v = m_Value;
    BYTE* a = m_Arguments;
    // Without words the arguments pointer is null, while Get passes its buffer every time. The
    // last argument is 1 for a set and 0 for a get.
    return m_PropertyControl(device, name.c_str(), &v, words ? &a : nullptr, 1);
}

int CHxCfglinkClient::SetInt(const DeviceIdentity& device, const std::u16string& name, LONG value,
                             const std::vector<LONG>& arguments) {
    return Set(device, name, &value, arguments);
}

int CHxCfglinkClient::SetFloat(const DeviceIdentity& device, const std::u16string& name,
                               float value, const std::vector<LONG>& arguments) {
    return Set(device, name, &value, arguments);
}

std::string HxNarrowText(std::u16string_view text) {
    std::string out;
    // Works on single UTF-16 units, so a character stored as a surrogate pair becomes two question
    // marks.
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

/*
 * Loads the configuration and button libraries, carries property reads and writes to one endpoint,
 * and keeps a text copy of the values. A property call picks its endpoint under m_csDevices and
 * hands it to SetPath or GetPath, which then take m_csSet or m_csGet and move the data through
 * fixed buffers. Names with two leading underscores go to m_deviceInfo; the others go to the
 * library or, for a get with a non-zero selector, to the copy store. The locks must be taken in
 * that order, devices first. Teardown waits for the worker and closes the library before unloading
 * it.
 */
#include "controlprogram/core/DriverInstance.h"

#include <cstring>

#include "controlprogram/core/DriverText.h"
#include "controlprogram/core/VistaroApp.h"

namespace {

CDriverInstance* g_pDriverInstance = nullptr;
std::mutex g_driverInstanceLock;
PropertyCopyStore* g_pCopyStore = nullptr;
std::mutex g_copyStoreLock;

constexpr int kLinkBufferSize = CFGLINK_BUFFER_SIZE;
// The names registered in m_subProperties all travel to the library under this one name; the
// descriptor sent as the arguments tells them apart.
constexpr char16_t kVirtualSurroundControl[] = u"VirtualSurroundEffectControl";

bool IsRenderKind(int kind) {
    return kind == 1 || kind == 4 || kind == 7 || kind == 9 || kind == 12;
}

// Such names are kept by m_deviceInfo and do not reach the library. The second character is read
// only if the first is an underscore, so an empty name is fine.
bool IsTwoUnderscore(const WCHAR* name) {
    return name[0] == u'_' && name[1] == u'_';
}

// A missing export gives null, which is why the methods test their pointer before each call.
template <typename F>
F BindExport(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

// Copy store.

PropertyCopyStore& PropertyCopyStore::Get() {
    // The lock covers creation only and is released on return. The reference therefore stays valid
    // only until Destroy, which must not run while a property call is in progress.
    std::lock_guard hold(g_copyStoreLock);
    if (!g_pCopyStore)
        g_pCopyStore = new PropertyCopyStore;
    return *g_pCopyStore;
}

void PropertyCopyStore::Destroy() {
    std::lock_guard hold(g_copyStoreLock);
    delete g_pCopyStore;
    g_pCopyStore = nullptr;
}

// Takes types 0, 1 and 2 as binary values and stores them as text, the form Read gives back. Any
// other type stores an empty text: the key then exists, but Read treats it as having no value.
void PropertyCopyStore::Write(const std::u16string& key, const BYTE* value, int type) {
    std::u16string text;
    if (type == 0 || type == 1 || type == 2)
        text = DriverValueText(value, type, 0);
    std::lock_guard hold(m_lock);
    m_values[key] = text;
}

// The buffer must hold kLinkBufferSize bytes, since all of it is cleared first. Returns 0 with the
// stored text, or 1 when the key is missing or its text is empty; types other than 3 then get the
// text "0".
int PropertyCopyStore::Read(const std::u16string& key, BYTE* buffer, int type) {
    std::memset(buffer, 0, kLinkBufferSize);
    std::lock_guard hold(m_lock);
    auto it = m_values.find(key);
    if (it != m_values.end() && !it->second.empty()) {
        // Longer text is cut so that a terminator remains: a buffer of 16 bytes would take 7
        // characters.
        const size_t chars = std::min<size_t>(it->second.size(), kLinkBufferSize / 2 - 1);
        std::memcpy(buffer, it->second.data(), chars * 2);
        return 0;
    }
    if (type != 3)
        std::memcpy(buffer, u"0", 2);
    return 1;
}

// True also for a key stored with an empty text, for which Read returns 1.
bool PropertyCopyStore::Has(const std::u16string& key) {
    std::lock_guard hold(m_lock);
    return m_values.count(key) != 0;
}

DefaultSettingWriters& GetDefaultSettingWriters() {
    static DefaultSettingWriters writers;
    return writers;
}

// Factory.

IDriverInstance* CDriverInstance::GetInstance() {
    // The constructor runs under this lock, which is not recursive, so nothing it calls may ask
    // for the instance again.
    std::lock_guard hold(g_driverInstanceLock);
    if (!g_pDriverInstance)
        g_pDriverInstance = new CDriverInstance;
    return g_pDriverInstance;
}

void CDriverInstance::ForgetInstance() {
    std::lock_guard hold(g_driverInstanceLock);
    g_pDriverInstance = nullptr;
}

// There is no reference count: one call deletes the object for every holder. The pointer is
// cleared first, so that GetInstance cannot hand out an object that is being destroyed.
void CDriverInstance::Release() {
    ForgetInstance();
    delete this;
}

void ReleaseDriverInstance(IDriverInstance* instance) {
    if (instance)
        instance->Release();
    else
        CDriverInstance::ForgetInstance();
}

CDriverInstance::CDriverInstance() {
    InitializeCriticalSection(&m_csGet);
    InitializeCriticalSection(&m_csSet);
    InitializeCriticalSection(&m_csDevices);
    // SetPath and GetPath send a copy of these descriptors in place of the caller's arguments. A
    // successful get writes the library's answer back, so the values here are only the starting
    // state.
    m_subProperties[u"GetVirtualSurroundEffectGUID"] = new SubPropertyDescriptor{1, -1, 0};
    m_subProperties[u"EnableVirtualSurroundEffect"] = new SubPropertyDescriptor{4, -1, 0};
    m_subProperties[u"VirtualSurroundMode"] = new SubPropertyDescriptor{4, 1, 0};
    m_subProperties[u"VirtualSurroundRoomSize"] = new SubPropertyDescriptor{4, 0, 0};

    m_pGetValue = new BYTE[kLinkBufferSize]();
    m_pGetArgs = new BYTE[kLinkBufferSize]();
    m_pSetValue = new BYTE[kLinkBufferSize]();
    m_pSetArgs = new BYTE[kLinkBufferSize]();

    CVistaroApp* app = GetVistaroApp();
    const std::u16string folder = app ? app->m_strProgramFolder : std::u16string();
    const bool vista = app ? app->IsVistaOrLater() != FALSE : true;
    // The library must match the bitness of the process, so the pointer size picks the folder. A
    // 64-bit process on Vista or later loads Driver/x64/vista/Cfglink.dll below the program
    // folder. No separator is added, so the folder text must end in one.
    const char16_t* word = sizeof(void*) == 8 ? u"x64" : u"x86";
    std::u16string path = folder;
    path += u"Driver/";
    path += word;
    path += vista ? u"/vista/Cfglink.dll" : u"/xp/Cfglink.dll";
    m_hConfigLibrary = LoadLibraryW(path.c_str());
    if (m_hConfigLibrary) {
        HMODULE m = m_hConfigLibrary;
        m_pfnConfLibInit = BindExport<PFN_ConfLibInit>(m, "ConfLibInit");
        m_pfnConfLibInitWithGUID = BindExport<PFN_ConfLibInitWithGUID>(m, "ConfLibInitWithGUID");
        m_pfnGetDeviceById = BindExport<PFN_GetDeviceById>(m, "GetDeviceById");
        m_pfnPropertyControl = BindExport<PFN_PropertyControl>(m, "PropertyControl");
        m_pfnRegisterCallbackFunction =
            BindExport<PFN_RegisterCallbackFunction>(m, "RegisterCallbackFunction");
        m_pfnGetDeviceCount = BindExport<PFN_GetDeviceCount>(m, "GetDeviceCount");
        m_pfnCreateDeviceList = BindExport<PFN_CreateDeviceList>(m, "CreateDeviceList");
        m_pfnPlayTestSound = BindExport<PFN_PlayTestSound>(m, "PlayTestSound");
        m_pfnStopTestSound = BindExport<PFN_StopTestSound>(m, "StopTestSound");
        m_pfnCloseTestSound = BindExport<PFN_CloseTestSound>(m, "CloseTestSound");
        m_pfnShowAsioPanel = BindExport<PFN_ShowAsioPanel>(m, "ShowAsioPanel");
        m_pfnStopListen2Device = BindExport<PFN_StopListen2Device>(m, "StopListen2Device");
        m_pfnRunListen2Device = BindExport<PFN_RunListen2Device>(m, "RunListen2Device");
        m_pfnConfLibUnInit = BindExport<PFN_ConfLibUnInit>(m, "ConfLibUnInit");
        // Only one initializer runs; the plain one is used when the GUID form is not exported.
        if (m_pfnConfLibInitWithGUID)
            m_pfnConfLibInitWithGUID(kCfglinkEnumerationGuid);
        else if (m_pfnConfLibInit)
            m_pfnConfLibInit();
    }

    std::u16string buttons = folder;
    buttons += sizeof(void*) == 8 ? u"Driver/QVHID/QVHID_X64.dll" : u"Driver/QVHID/QVHID_X86.dll";
    m_hButtonLibrary = LoadLibraryW(buttons.c_str());
    if (m_hButtonLibrary) {
        HMODULE m = m_hButtonLibrary;
        m_pfnStartDevice = BindExport<PFN_StartDevice>(m, "StartDevice");
        m_pfnCloseDevice = BindExport<PFN_CloseDevice>(m, "CloseDevice");
        m_pfnGetButtonDescription = BindExport<PFN_GetButtonDescription>(m, "GetButtonDescription");
        m_pfnGetCallBack = BindExport<PFN_GetCallBack>(m, "GetCallBack");
    }

    if (!m_deviceInfo.Load()) {
        m_deviceInfo.KeepUnreadable();
        m_deviceInfo.Save();
    }
    m_dwLastSetTime.store(0, std::memory_order_relaxed);
}

CDriverInstance::~CDriverInstance() {
    // A DirectX version worker still in the get path finishes first.
    {
        std::unique_lock hold(m_workerLock);
        // The worker uses this object's buffers and locks, so nothing may be freed before the
        // count is zero.
        m_workerDone.wait(hold, [&] { return m_nWorkers == 0; });
    }
    EnterCriticalSection(&m_csDevices);
    ClearDeviceList();
    LeaveCriticalSection(&m_csDevices);
    // Must come before FreeLibrary, which may unmap the code this pointer leads to.
    if (m_pfnConfLibUnInit)
        m_pfnConfLibUnInit();
    // The button library's thread may call into the program until it is closed.
    StopHeadsetButtons();
    if (m_hConfigLibrary)
        FreeLibrary(m_hConfigLibrary);
    if (m_hButtonLibrary)
        FreeLibrary(m_hButtonLibrary);
    PropertyCopyStore::Destroy();
    for (auto& [name, descriptor] : m_subProperties)
        delete descriptor;
    m_subProperties.clear();
    delete[] m_pGetValue;
    delete[] m_pGetArgs;
    delete[] m_pSetValue;
    delete[] m_pSetArgs;
    DeleteCriticalSection(&m_csGet);
    DeleteCriticalSection(&m_csSet);
    DeleteCriticalSection(&m_csDevices);
}

// Returns the live descriptor, which this object still owns, or null for an ordinary property. No
// lock is taken, and a get may change its contents at any time.
const SubPropertyDescriptor* CDriverInstance::GetSubProperty(const std::u16string& name) const {
    auto it = m_subProperties.find(name);
    return it == m_subProperties.end() ? nullptr : it->second;
}

// Property paths.

std::u16string CDriverInstance::PropertyKey(const DeviceEntry* entry, const std::u16string& name,
                                            const void* args) {
    // Default device names get one key per direction, so kinds 1 and 4 share
    // Render.DefaultDeviceControl. Other names get the name of the kind in front, which keeps the
    // endpoints' copies apart.
    const int kind = entry->identity.nKind;
    std::u16string key;
    if (name.find(u"DefaultDeviceControl") != std::u16string::npos) {
        key = IsRenderKind(kind) ? u"Render." : u"Capture.";
        key += name;
        return key;
    }
    key = DriverKindName(kind);
    key += u".";
    key += name;
    if (args && (name == u"VolumeControl" || name == u"VolumeScalarControl")) {
        int first;
        std::memcpy(&first, args, sizeof first);
        // Volume copies are kept per channel argument: 0 adds ".0" and -1 adds ".-1", while
        // anything lower adds nothing. The arguments must hold at least four bytes.
        if (first >= -1) {
            key += u".";
            char text[16];
            std::snprintf(text, sizeof text, "%d", first);
            for (const char* p = text; *p; ++p)
                key.push_back(char16_t(*p));
        }
    }
    return key;
}

// Copies value and arguments into the set buffers, sends them, and records the value once the
// library reports 0. Returns -1 if the call is refused, otherwise the code of the library or of
// m_deviceInfo. Null value or arguments are passed on as null.
int CDriverInstance::SetPath(DeviceEntry* entry, const WCHAR* name, const void* value, int type,
                             int size, const void* args, int argsType, int argsSize) {
    if (!m_pfnPropertyControl || !entry || !name)
        return -1;
    // Nothing larger than the buffers is accepted.
    if (size < 0 || size > kLinkBufferSize || argsSize < 0 || argsSize > kLinkBufferSize)
        return -1;
    EnterCriticalSection(&m_csSet);
    const std::u16string callerName(name);
    auto sub = m_subProperties.find(callerName);
    SubPropertyDescriptor subCopy{};
    if (sub != m_subProperties.end()) {
        // A get may be writing the descriptor back at the same time.
        {
            std::lock_guard hold(m_subLock);
            subCopy = *sub->second;
        }
        // Replaces whatever arguments the caller gave. The copy is sent, so m_subLock need not be
        // held during the library call.
        args = &subCopy;
        argsType = 4;
        argsSize = sizeof(SubPropertyDescriptor);
    }
    m_dwLastSetTime.store(GetTickCount(), std::memory_order_relaxed);
    if (value) {
        std::memset(m_pSetValue, 0, kLinkBufferSize);
        if (size == 0 && (type == 0 || type == 1 || type == 2))
            size = 4;
        std::memcpy(m_pSetValue, value, size_t(size));
    }
    if (args) {
        std::memset(m_pSetArgs, 0, kLinkBufferSize);
        if (argsSize == 0 && (argsType == 0 || argsType == 1 || argsType == 2))
            argsSize = 4;
        std::memcpy(m_pSetArgs, args, size_t(argsSize));
    }
    // Returns before the library call and the recording, so local names never enter the copy
    // store.
    if (IsTwoUnderscore(name)) {
        const int result = m_deviceInfo.AccessProperty(
            entry->identity.nKind, callerName, value ? m_pSetValue : nullptr, type, size, 1);
        LeaveCriticalSection(&m_csSet);
        return result;
    }
    BYTE* valuePointer = m_pSetValue;
    BYTE* argsPointer = m_pSetArgs;
    const WCHAR* sent = sub != m_subProperties.end() ? kVirtualSurroundControl : name;
    const int result = m_pfnPropertyControl(entry->identity, sent, value ? &valuePointer : nullptr,
                                            args ? &argsPointer : nullptr, 1);
    // The key uses the caller's name and not the one sent; otherwise the sub-properties of an
    // endpoint would overwrite each other's copy. A null value is recorded as type 3, which stores
    // an empty text.
    if (result == 0)
        PropertyCopyStore::Get().Write(PropertyKey(entry, callerName, args ? m_pSetArgs : nullptr),
                                       m_pSetValue, value ? type : 3);
    LeaveCriticalSection(&m_csSet);
    return result;
}

// Reads text into the get buffer from m_deviceInfo, the library or the copy store, converts it by
// type and copies it to the caller. A non-zero selector chooses the copy store, and record stores
// the result there. The get and set buffers are separate, each under its own lock.
int CDriverInstance::GetPath(DeviceEntry* entry, const WCHAR* name, void** value, int type,
                             int size, void** args, int argsType, int argsSize, int record,
                             int selector) {
    if (!m_pfnPropertyControl || !entry || !name)
        return -1;
    // A large size is accepted here because the final copy is clipped to the source; arguments are
    // copied in whole, so theirs must fit the buffer.
    if (argsSize < 0 || argsSize > kLinkBufferSize || size < 0)
        return -1;
    EnterCriticalSection(&m_csGet);
    const std::u16string callerName(name);
    auto sub = m_subProperties.find(callerName);
    SubPropertyDescriptor subCopy{};
    void* subArgs = nullptr;
    void** argsAddress = args;
    if (sub != m_subProperties.end()) {
        {
            std::lock_guard hold(m_subLock);
            subCopy = *sub->second;
        }
        subArgs = &subCopy;
        argsAddress = &subArgs;
        argsType = 4;
        argsSize = sizeof(SubPropertyDescriptor);
    }
    if (size == 0 && (type == 0 || type == 1 || type == 2))
        size = 4;
    const bool hasArgs = argsAddress && *argsAddress;
    if (hasArgs) {
        std::memset(m_pGetArgs, 0, kLinkBufferSize);
        if (argsSize == 0 && (argsType == 0 || argsType == 1 || argsType == 2))
            argsSize = 4;
        std::memcpy(m_pGetArgs, *argsAddress, size_t(argsSize));
    }
    if (!m_pGetValue) {
        LeaveCriticalSection(&m_csGet);
        return -1;
    }
    std::memset(m_pGetValue, 0, kLinkBufferSize);
    int result;
    const bool local = IsTwoUnderscore(name);
    if (local) {
        result = m_deviceInfo.AccessProperty(entry->identity.nKind, callerName, m_pGetValue, type,
                                             size, 0);
    } else if (selector == 0) {
        BYTE* valuePointer = m_pGetValue;
        BYTE* argsPointer = m_pGetArgs;
        const WCHAR* sent = sub != m_subProperties.end() ? kVirtualSurroundControl : name;
        result = m_pfnPropertyControl(entry->identity, sent, &valuePointer, &argsPointer, 0);
    } else {
        result = PropertyCopyStore::Get().Read(
            PropertyKey(entry, callerName, hasArgs ? m_pGetArgs : nullptr), m_pGetValue, type);
    }
    // On failure the caller's value, the arguments and the stored descriptor all stay as they
    // were.
    if (result != 0) {
        LeaveCriticalSection(&m_csGet);
        return result;
    }
    // The library's text is taken only up to the buffer's last wide character.
    m_pGetValue[kLinkBufferSize - 2] = 0;
    m_pGetValue[kLinkBufferSize - 1] = 0;
    BYTE converted[4] = {};
    const BYTE* source = m_pGetValue;
    size_t limit = kLinkBufferSize;
    const auto* text = reinterpret_cast<const char16_t*>(m_pGetValue);
    // All three sources deliver text, so numbers are parsed here: with type 0 the text 42 becomes
    // a four-byte integer.
    if (type == 0 || type == 1) {
        const int v = DriverParseInt(text);
        std::memcpy(converted, &v, 4);
        source = converted;
        limit = 4;
    } else if (type == 2) {
        const float f = DriverParseFloat(text);
        std::memcpy(converted, &f, 4);
        source = converted;
        limit = 4;
    }
    // Copies the smaller of the two sizes: a number asked for with size 8 fills only four bytes.
    if (value && *value)
        std::memcpy(*value, source, std::min<size_t>(size_t(size), limit));
    // For a sub-property this address leads to subCopy, so the answer lands in the descriptor and
    // the caller's own arguments stay untouched.
    if (hasArgs)
        std::memcpy(*argsAddress, m_pGetArgs, size_t(argsSize));
    if (subArgs) {
        // The sub-property's descriptor keeps what the library wrote back.
        std::lock_guard hold(m_subLock);
        *sub->second = subCopy;
    }
    // Write makes text from binary numbers, so it gets the converted value and not the library's
    // text.
    if (record && !local)
        PropertyCopyStore::Get().Write(
            PropertyKey(entry, callerName, hasArgs ? m_pGetArgs : nullptr), source, type);
    LeaveCriticalSection(&m_csGet);
    return 0;
}

// Returns 100 when there is no current endpoint and nothing was sent. The device lock is held
// through the driver call so that the entry cannot be freed in between.
int CDriverInstance::SetProperty(const WCHAR* name, const void* value, int type, int size,
                                 const void* args, int argsType, int argsSize) {
    EnterCriticalSection(&m_csDevices);
    int result = 100;
    if (m_pCurrent)
        result = SetPath(m_pCurrent, name, value, type, size, args, argsType, argsSize);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

int CDriverInstance::SetPropertyOnKind(int kind, const WCHAR* name, const void* value, int type,
                                       int size, const void* args, int argsType, int argsSize) {
    EnterCriticalSection(&m_csDevices);
    int result = 100;
    if (DeviceEntry* e = FirstActiveOfKind(kind))
        result = SetPath(e, name, value, type, size, args, argsType, argsSize);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

// An endpoint in a state other than 1 is treated as absent and gives 100.
int CDriverInstance::SetPropertyOnPrimaryRender(const WCHAR* name, const void* value, int type,
                                                int size, const void* args, int argsType,
                                                int argsSize) {
    EnterCriticalSection(&m_csDevices);
    int result = 100;
    if (m_pPrimaryRender && m_pPrimaryRender->identity.nState == 1)
        result = SetPath(m_pPrimaryRender, name, value, type, size, args, argsType, argsSize);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

// With no current endpoint the result is -1, which GetPath also gives for a refused call; the
// caller's value is then untouched.
int CDriverInstance::GetProperty(const WCHAR* name, void** value, int type, int size, void** args,
                                 int argsType, int argsSize, int record, int selector) {
    EnterCriticalSection(&m_csDevices);
    int result = -1;
    if (m_pCurrent)
        result = GetPath(m_pCurrent, name, value, type, size, args, argsType, argsSize, record,
                         selector);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

int CDriverInstance::GetPropertyOnKind(int kind, const WCHAR* name, void** value, int type,
                                       int size, void** args, int argsType, int argsSize,
                                       int record, int selector) {
    EnterCriticalSection(&m_csDevices);
    int result = -1;
    if (DeviceEntry* e = FirstActiveOfKind(kind))
        result = GetPath(e, name, value, type, size, args, argsType, argsSize, record, selector);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

int CDriverInstance::GetPropertyOnPrimaryRender(const WCHAR* name, void** value, int type, int size,
                                                void** args, int argsType, int argsSize, int record,
                                                int selector) {
    EnterCriticalSection(&m_csDevices);
    int result = 100;
    if (m_pPrimaryRender && m_pPrimaryRender->identity.nState == 1)
        result = GetPath(m_pPrimaryRender, name, value, type, size, args, argsType, argsSize,
                         record, selector);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

// Gives 100 when no default is known. Unlike the primary render calls, it does not check the state
// of the endpoint.
int CDriverInstance::GetPropertyOnDefaultRender(const WCHAR* name, void** value, int type, int size,
                                                void** args, int argsType, int argsSize, int record,
                                                int selector) {
    EnterCriticalSection(&m_csDevices);
    int result = 100;
    if (m_pDefaultRender)
        result = GetPath(m_pDefaultRender, name, value, type, size, args, argsType, argsSize,
                         record, selector);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

int CDriverInstance::GetPropertyOnDefaultCapture(const WCHAR* name, void** value, int type,
                                                 int size, void** args, int argsType, int argsSize,
                                                 int record, int selector) {
    EnterCriticalSection(&m_csDevices);
    int result = 100;
    if (m_pDefaultCapture)
        result = GetPath(m_pDefaultCapture, name, value, type, size, args, argsType, argsSize,
                         record, selector);
    LeaveCriticalSection(&m_csDevices);
    return result;
}

int CDriverInstance::RegisterEventCallback(PFN_CFGLINK_EVENT function, void* context) {
    if (!m_pfnRegisterCallbackFunction)
        return 0;
    return m_pfnRegisterCallbackFunction(function, nullptr);
}

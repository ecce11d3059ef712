// The control program's one link to the headset driver: the configuration library and the
// headset-button library bound at run time, the endpoint list and the current endpoint, the
// property paths with their copy of last values, capability queries and endpoint services.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cfglink.h>
#include <qvhid.h>
#include <windows.h>

#include "controlprogram/core/DeviceInfoSetting.h"

// Gives callers an abstract interface to the headset endpoints and declares the one final class
// that implements it. The public property calls differ in how they choose an endpoint (current, by
// kind, primary render, default render or capture), while the private SetPath and GetPath each
// work on one entry already chosen. The entry list is shared by several raw pointers that mark
// entries with a role, so the list and those pointers must change together. Last values live
// outside the link in PropertyCopyStore, a process-wide store with its own lock. A worker thread
// reads the DirectX version in the background, and teardown has to wait for it.
class CWinThread;

// Endpoint kind codes of the program.
enum DeviceKind {
    // The same numbers stand as literals in kDriverKindNames in DriverText.h, so a code added or
    // changed here needs its row there too. DriverKindName returns "Unknown" for a code without a
    // row, for example 6.
    kKindSpeaker = 1,
    kKindMicIn = 2,
    kKindLineIn = 3,
    kKindSPDIFOut = 4,
    kKindAuxIn = 5,
    kKindHeadPhone = 7,
    kKindStereoMix = 8,
    kKindHDMI = 9,
    kKindDesktopMic = 10,
    kKindSPDIFInRCA = 11,
    kKindSpeakerQuarter = 12,
    // Lies far outside the run of the other codes, so a kind can't serve as an index into a small
    // array or be checked with a simple upper bound of 12.
    kKindSPDIFIn = 104,
};

// 0 integer, 1 integer used as a flag, 2 float, anything else text or raw bytes.
enum PropertyValueType { kValueInt = 0, kValueFlag = 1, kValueFloat = 2, kValueText = 3 };
// 0 the endpoint's live value; anything else the link's copy of the last value.
enum PropertyCopySelector { kCopyLive = 0, kCopyStored = 1 };

// Three 32-bit LONGs without padding make 3 x 4 = 12 bytes, which the assertion below pins. An
// added field or a wider type stops the build instead of silently changing the layout.
struct SubPropertyDescriptor {
    LONG first;
    LONG second;
    LONG third;
};
static_assert(sizeof(SubPropertyDescriptor) == 12);

// Each field has a default, so a fresh entry reads as zeros and empty texts until it is filled.
// The texts are owned by the entry, which makes a plain copy independent of the original.
struct DeviceEntry {
    DeviceIdentity identity{};
    std::u16string strDeviceId;
    ULONG ulFeature1 = 0;
    ULONG ulFeature2 = 0;
    ULONG ulFeature3 = 0;
    int nDolbyDigitalLive = 0;
    int nDTSInteractive = 0;
    int nSurround71 = 0;
    int nHardwareEQ = 0;
    int nBoost = 0;
    int nAGC = 0;
    std::u16string strLabel;
    int nMaxChannels = 0;
};

// The last values set or recorded, per endpoint kind and name, for the whole process.
class PropertyCopyStore {
public:
    // Returns a reference to the shared store. Don't hold it across Destroy; call Get again
    // instead.
    static PropertyCopyStore& Get();
    static void Destroy();
    // The type decides how the raw bytes become text, so a key should be read back with the type
    // it was written with. For example, DriverValueText turns the float 0.5 into "0.500000", and
    // DriverParseInt would read that as 0 because it stops at the dot.
    void Write(const std::u16string& key, const BYTE* value, int type);
    // Fills the 1024-byte buffer; 0 when the key has a non-empty text, else 1.
    int Read(const std::u16string& key, BYTE* buffer, int type);
    // The sense is the reverse of Read: true here means the key is there, while Read answers 0 on
    // success, so a plain if on Read's result takes the failure branch.
    bool Has(const std::u16string& key);

private:
    // A std::mutex can't be locked twice by one thread, so a method holding it must not call
    // another method of this class that locks it.
    std::mutex m_lock;
    // All values are kept as text whatever their type, so numbers are converted on the way in and
    // out. With "%f" only six decimals survive: 0.1234567 comes back as 0.123457.
    std::map<std::u16string, std::u16string> m_values;
};

// The default writers of the effect and device panel handlers, filled by those libraries when
// the program starts: feature key ("Virtual", "Karaoke" for render endpoints, "Setting", "EQ",
// ...) -> writer taking the kind, and the capture karaoke writer taking the two flags.
struct DefaultSettingWriters {
    // Look a feature up with find rather than operator[], which would insert an empty writer for
    // an unknown key; calling an empty std::function throws. Before the libraries have registered,
    // the map has no writers to find.
    std::map<std::u16string, std::function<void(int kind)>> byFeature;
    // Kept apart from the map because it takes two flags besides the kind and so doesn't fit the
    // map's signature. It stays empty until it is assigned, so test it before the call.
    std::function<void(int kind, int karaoke, int magicVoice)> micInKaraoke;
};
DefaultSettingWriters& GetDefaultSettingWriters();

// Callers reach these methods through their position in the virtual table, so after adding,
// removing or reordering one, every module that uses the interface has to be rebuilt.
class IDriverInstance {
public:
    virtual int IsReady() = 0;
    virtual int IsJackEmpty() = 0;
    virtual void RefreshDeviceList() = 0;
    virtual int RefreshDefaultDevices() = 0;
    virtual int RegisterEventCallback(PFN_CFGLINK_EVENT function, void* context) = 0;
    // stateFunction is the address of a function pointer, not the function itself. There are thus
    // two things that may be null, the address and the pointer stored there, and both matter
    // before a call.
    virtual void StartHeadsetButtons(PFN_QVHID_BUTTON_EVENT function,
                                     PFN_QVHID_BUTTON_STATE* stateFunction, void* reserved) = 0;
    virtual void GetButtonEffect(int kind, int flow, std::u16string name, int* out, int toggle) = 0;
    // The record is input only; the answer comes back through the three pointers. Kind, flow and
    // name have the same form as the first three arguments of GetButtonEffect.
    virtual void GetButtonBinding(const HeadsetButtonRecord* record, int* kind, int* flow,
                                  std::u16string* name) = 0;
    virtual void RefreshButtonStates() = 0;
    virtual int StopHeadsetButtons() = 0;
    // Value and args are untyped, so type and size are all that tells what they point at. A wrong
    // type isn't caught by the compiler: the float 1.0 passed as type 0 has the bits 0x3F800000
    // and would be written by DriverValueText as "1065353216".
    virtual int SetProperty(const WCHAR* name, const void* value, int type, int size,
                            const void* args, int argsType, int argsSize) = 0;
    virtual int SetPropertyOnKind(int kind, const WCHAR* name, const void* value, int type,
                                  int size, const void* args, int argsType, int argsSize) = 0;
    virtual int SetPropertyOnPrimaryRender(const WCHAR* name, const void* value, int type, int size,
                                           const void* args, int argsType, int argsSize) = 0;
    virtual std::vector<int>& AppendDefaultRenderKind(std::vector<int>& list) = 0;
    // Any selector other than 0 asks for the stored copy, not just kCopyStored, so a value read
    // that way can differ from what the endpoint holds now.
    virtual int GetProperty(const WCHAR* name, void** value, int type, int size, void** args,
                            int argsType, int argsSize, int record, int selector) = 0;
    virtual int GetPropertyOnKind(int kind, const WCHAR* name, void** value, int type, int size,
                                  void** args, int argsType, int argsSize, int record,
                                  int selector) = 0;
    virtual int GetPropertyOnPrimaryRender(const WCHAR* name, void** value, int type, int size,
                                           void** args, int argsType, int argsSize, int record,
                                           int selector) = 0;
    virtual int GetPropertyOnDefaultRender(const WCHAR* name, void** value, int type, int size,
                                           void** args, int argsType, int argsSize, int record,
                                           int selector) = 0;
    virtual int GetPropertyOnDefaultCapture(const WCHAR* name, void** value, int type, int size,
                                            void** args, int argsType, int argsSize, int record,
                                            int selector) = 0;
    virtual int GetDeviceState(const std::u16string& name) = 0;
    virtual int IsSupported(const std::u16string& key) = 0;
    virtual int HasAsio() = 0;
    virtual int SetDefaultRenderByName(const std::u16string& name) = 0;
    virtual int SetDefaultCaptureByName(const std::u16string& name) = 0;
    virtual int SelectDeviceByName(const std::u16string& panel) = 0;
    virtual int HasPrimaryRender() = 0;
    virtual int HasSpeaker() = 0;
    virtual int PlayChannelTestSound(const std::u16string& path, int channel) = 0;
    virtual int StopChannelTestSound() = 0;
    virtual int CloseChannelTestSound() = 0;
    virtual std::u16string GetDefaultRenderName() = 0;
    virtual std::u16string GetDefaultCaptureName() = 0;
    virtual std::u16string GetCurrentDeviceName() = 0;
    virtual std::u16string GetPrimaryRenderName() = 0;
    virtual std::u16string GetSpeakerName() = 0;
    virtual int GetMaxChannels(int flag) = 0;
    virtual std::u16string GetDeviceLabel(const std::u16string& name) = 0;
    virtual void ShowAsioPanel() = 0;
    virtual int RunListenToDevice(DeviceEntry* source) = 0;
    virtual int StopListenToDevice(DeviceEntry* source) = 0;
    virtual void RestoreListenToDevice() = 0;
    virtual void StopAllListenToDevice(int force) = 0;
    virtual int SetListenToDevice(int kind, int enable) = 0;
    virtual DeviceIdentity* GetDeviceIdentity(DeviceIdentity* out, int kind) = 0;
    virtual int KindFromName(const std::u16string& name) = 0;
    virtual int KindFromPrefix(const std::u16string& name) = 0;
    virtual std::u16string KindName(int kind) = 0;
    virtual DWORD GetLastSetTime() = 0;
    // An MFC thread object deletes itself by default when its thread ends. Unless that was
    // switched off, the returned pointer must not be used once the thread may have finished.
    virtual CWinThread* InitDefaultSettings() = 0;
    virtual int CountUsableDevices() = 0;
    virtual int GetDeviceCount() = 0;
    virtual int CountActiveDevices() = 0;
    virtual void Release() = 0;

protected:
    // Protected, so callers can't delete the link through the interface; they have to give it up
    // with Release or ReleaseDriverInstance.
    virtual ~IDriverInstance() = default;
};

// Releases the link; on a null pointer only forgets the factory's instance.
void ReleaseDriverInstance(IDriverInstance* instance);

class CDriverInstance final : public IDriverInstance {
public:
    // The constructor is private, so outside code can't create a second link and has to come
    // through here.
    static IDriverInstance* GetInstance();

    int IsReady() override;
    int IsJackEmpty() override;
    void RefreshDeviceList() override;
    int RefreshDefaultDevices() override;
    int RegisterEventCallback(PFN_CFGLINK_EVENT function, void* context) override;
    void StartHeadsetButtons(PFN_QVHID_BUTTON_EVENT function, PFN_QVHID_BUTTON_STATE* stateFunction,
                             void* reserved) override;
    void GetButtonEffect(int kind, int flow, std::u16string name, int* out, int toggle) override;
    void GetButtonBinding(const HeadsetButtonRecord* record, int* kind, int* flow,
                          std::u16string* name) override;
    void RefreshButtonStates() override;
    int StopHeadsetButtons() override;
    int SetProperty(const WCHAR* name, const void* value, int type, int size, const void* args,
                    int argsType, int argsSize) override;
    int SetPropertyOnKind(int kind, const WCHAR* name, const void* value, int type, int size,
                          const void* args, int argsType, int argsSize) override;
    int SetPropertyOnPrimaryRender(const WCHAR* name, const void* value, int type, int size,
                                   const void* args, int argsType, int argsSize) override;
    std::vector<int>& AppendDefaultRenderKind(std::vector<int>& list) override;
    int GetProperty(const WCHAR* name, void** value, int type, int size, void** args, int argsType,
                    int argsSize, int record, int selector) override;
    int GetPropertyOnKind(int kind, const WCHAR* name, void** value, int type, int size,
                          void** args, int argsType, int argsSize, int record,
                          int selector) override;
    int GetPropertyOnPrimaryRender(const WCHAR* name, void** value, int type, int size, void** args,
                                   int argsType, int argsSize, int record, int selector) override;
    int GetPropertyOnDefaultRender(const WCHAR* name, void** value, int type, int size, void** args,
                                   int argsType, int argsSize, int record, int selector) override;
    int GetPropertyOnDefaultCapture(const WCHAR* name, void** value, int type, int size,
                                    void** args, int argsType, int argsSize, int record,
                                    int selector) override;
    int GetDeviceState(const std::u16string& name) override;
    int IsSupported(const std::u16string& key) override;
    int HasAsio() override;
    int SetDefaultRenderByName(const std::u16string& name) override;
    int SetDefaultCaptureByName(const std::u16string& name) override;
    int SelectDeviceByName(const std::u16string& panel) override;
    int HasPrimaryRender() override;
    int HasSpeaker() override;
    int PlayChannelTestSound(const std::u16string& path, int channel) override;
    int StopChannelTestSound() override;
    int CloseChannelTestSound() override;
    std::u16string GetDefaultRenderName() override;
    std::u16string GetDefaultCaptureName() override;
    std::u16string GetCurrentDeviceName() override;
    std::u16string GetPrimaryRenderName() override;
    std::u16string GetSpeakerName() override;
    int GetMaxChannels(int flag) override;
    std::u16string GetDeviceLabel(const std::u16string& name) override;
    void ShowAsioPanel() override;
    int RunListenToDevice(DeviceEntry* source) override;
    int StopListenToDevice(DeviceEntry* source) override;
    void RestoreListenToDevice() override;
    void StopAllListenToDevice(int force) override;
    int SetListenToDevice(int kind, int enable) override;
    DeviceIdentity* GetDeviceIdentity(DeviceIdentity* out, int kind) override;
    int KindFromName(const std::u16string& name) override;
    // Order matters when only the beginning is tested: kDriverKindNames lists a longer name before
    // the shorter one it starts with. "SpeakerQuarterEQ" thus matches "SpeakerQuarter" (12) before
    // "Speaker" (1) is tried, and "SPDIFInRCA" (11) likewise comes before "SPDIFIn" (104).
    int KindFromPrefix(const std::u16string& name) override;
    std::u16string KindName(int kind) override;
    // The relaxed load yields a whole value without a lock but orders nothing else. Seeing a new
    // time doesn't prove that other data written by that set is visible to this thread.
    DWORD GetLastSetTime() override { return m_dwLastSetTime.load(std::memory_order_relaxed); }
    CWinThread* InitDefaultSettings() override;
    int CountUsableDevices() override;
    int GetDeviceCount() override;
    int CountActiveDevices() override;
    void Release() override;

    // For the factory's null release and for tests.
    static void ForgetInstance();
    CDeviceInfoSetting& GetDeviceInfo() { return m_deviceInfo; }
    const std::u16string& GetAsioPanelGuid() const { return m_strAsioGuid; }
    DeviceEntry* GetCurrentDevice();
    // Returns the entries by value, so the caller can walk them without holding a lock and keep
    // them after the list is rebuilt. They are a snapshot; changing them leaves the link's own
    // entries untouched.
    std::vector<DeviceEntry> GetDeviceListCopy();
    const SubPropertyDescriptor* GetSubProperty(const std::u16string& name) const;
    // The DirectX version text its worker read (empty until then or when the read failed).
    std::u16string GetDirectXVersionText();
    // 1 once a present headphone answered "HPAmplifierControl" while the list was built.
    int GetHeadPhoneAmplifierFlag() const { return m_nHeadPhoneAmplifier; }

private:
    CDriverInstance();
    ~CDriverInstance() override;

    // Whatever stores a value and whatever looks it up must build the key from the same entry,
    // name and args, or the lookup misses the stored copy.
    static std::u16string PropertyKey(const DeviceEntry* entry, const std::u16string& name,
                                      const void* args);
    int SetPath(DeviceEntry* entry, const WCHAR* name, const void* value, int type, int size,
                const void* args, int argsType, int argsSize);
    int GetPath(DeviceEntry* entry, const WCHAR* name, void** value, int type, int size,
                void** args, int argsType, int argsSize, int record, int selector);
    // Reads on one entry by the get path with selector 0.
    int ReadText(DeviceEntry* entry, const WCHAR* name, std::u16string* text);
    int ReadFlag(DeviceEntry* entry, const WCHAR* name, int* value, bool zeroArgument, int argsType,
                 int record);
    int ReadFloat(DeviceEntry* entry, const WCHAR* name, float* value, bool zeroArgument,
                  int argsType, int record);
    int Validate(DeviceEntry* entry, bool allowInactive);
    bool ReadEntry(int list, int index, DeviceEntry* entry);
    // The role pointers such as m_pCurrent and m_pDefaultRender refer to list entries, so none of
    // them may be used after their entries are freed.
    void ClearDeviceList();
    int SelectByKind(int kind);
    DeviceEntry* FirstActiveOfKind(int kind);
    DeviceEntry* FirstOfKind(int kind);
    int MaxChannelsOf(DeviceEntry* entry);
    // Serves both directions: render true stands for the playback default, false for the capture
    // default.
    int SetDefaultByName(const std::u16string& name, bool render);
    int SupportOf(DeviceEntry* entry, const std::u16string& feature);
    void LookUpAsioPanel();
    std::u16string NameOf(const DeviceEntry* entry, bool requireActive);
    void ReportButtonStates(PFN_QVHID_BUTTON_STATE stateFunction);
    // Static because a thread procedure has no object of its own; whatever it needs from the link
    // has to arrive through the parameter.
    static UINT DirectXVersionWorker(LPVOID parameter);

    HMODULE m_hConfigLibrary = nullptr;
    HMODULE m_hButtonLibrary = nullptr;
    // This and the pointers down to m_pAuxSource mark entries by role and own nothing. Two roles
    // may name the same entry, so deleting through them could free it twice. Each starts null and
    // must be tested before use.
    DeviceEntry* m_pCurrent = nullptr;
    DeviceEntry* m_pDefaultRender = nullptr;
    DeviceEntry* m_pDefaultCapture = nullptr;
    DeviceEntry* m_pPrimaryRender = nullptr;
    DeviceEntry* m_pSpeaker = nullptr;
    DeviceEntry* m_pMicSource = nullptr;
    DeviceEntry* m_pLineSource = nullptr;
    DeviceEntry* m_pAuxSource = nullptr;
    // Holds pointers rather than entries, so growing the vector moves only the pointers and the
    // role pointers above stay valid. The vector doesn't delete what they point at; that has to be
    // done before it is cleared.
    std::vector<DeviceEntry*> m_devices;
    BYTE* m_pGetValue = nullptr;
    BYTE* m_pGetArgs = nullptr;
    // Like m_csSet and m_csDevices, it must be initialised before its first use and deleted after
    // its last. The owning thread may enter a critical section again, but must leave it as often
    // as it entered.
    CRITICAL_SECTION m_csGet;
    BYTE* m_pSetValue = nullptr;
    BYTE* m_pSetArgs = nullptr;
    CRITICAL_SECTION m_csSet;
    CDeviceInfoSetting m_deviceInfo;
    std::atomic<DWORD> m_dwLastSetTime{0};  // read without a lock
    CRITICAL_SECTION m_csDevices;
    int m_nJackEmpty = 0;
    std::u16string m_strAsioGuid;
    // All three slots start at 1, so they read as stopped before anything has been started.
    int m_nListenStopped[3] = {1, 1, 1};
    // The map owns only the pointers, so erasing an element or destroying the map doesn't free its
    // descriptor.
    std::map<std::u16string, SubPropertyDescriptor*> m_subProperties;
    std::mutex m_subLock;  // the descriptors, read by sets and written back by gets

    // This and the pointers that follow lead into libraries loaded at run time. They are null
    // until bound and become invalid once their library is unloaded, so no call may come before
    // the one or after the other.
    PFN_ConfLibInit m_pfnConfLibInit = nullptr;
    PFN_ConfLibInitWithGUID m_pfnConfLibInitWithGUID = nullptr;
    PFN_GetDeviceById m_pfnGetDeviceById = nullptr;
    PFN_PropertyControl m_pfnPropertyControl = nullptr;
    PFN_RegisterCallbackFunction m_pfnRegisterCallbackFunction = nullptr;
    PFN_GetDeviceCount m_pfnGetDeviceCount = nullptr;
    PFN_CreateDeviceList m_pfnCreateDeviceList = nullptr;
    PFN_PlayTestSound m_pfnPlayTestSound = nullptr;
    PFN_StopTestSound m_pfnStopTestSound = nullptr;
    PFN_CloseTestSound m_pfnCloseTestSound = nullptr;
    PFN_ShowAsioPanel m_pfnShowAsioPanel = nullptr;
    PFN_StopListen2Device m_pfnStopListen2Device = nullptr;
    PFN_RunListen2Device m_pfnRunListen2Device = nullptr;
    PFN_ConfLibUnInit m_pfnConfLibUnInit = nullptr;
    PFN_StartDevice m_pfnStartDevice = nullptr;
    PFN_CloseDevice m_pfnCloseDevice = nullptr;
    PFN_GetButtonDescription m_pfnGetButtonDescription = nullptr;
    PFN_GetCallBack m_pfnGetCallBack = nullptr;
    PFN_QVHID_BUTTON_STATE* m_ppButtonState = nullptr;

    // The DirectX version worker, waited for before teardown.
    std::mutex m_workerLock;
    std::condition_variable m_workerDone;
    // Change it only under m_workerLock, and notify m_workerDone when it drops; otherwise teardown
    // could miss the last worker's end and wait forever, or free the object while the worker still
    // uses it.
    int m_nWorkers = 0;
    std::u16string m_strDirectXVersion;  // under m_workerLock
    int m_nHeadPhoneAmplifier = 0;
};

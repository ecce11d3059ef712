// The configuration library's model: the driver's adapters found by their enumeration
// interface, each adapter's kernel-streaming filters read through the user side of kernel
// streaming, the endpoints of the system's endpoint service matched onto the filters' paths,
// the two device lists, and the event thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cfglink.h>
#include <hxportcls.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <wdk/hxmachine.h>

namespace hx::vendor::cfglink {

// Results of the library's own (<cfglink.h>).
enum Result : int {
    kOk = CFGLINK_OK,
    kNotInitialised = CFGLINK_NOT_INITIALISED,
    kUnknownIdentity = CFGLINK_UNKNOWN_IDENTITY,
    kUnknownName = CFGLINK_UNKNOWN_NAME,
    kBadArguments = CFGLINK_BAD_ARGUMENTS,
    kDeviceFailed = CFGLINK_DEVICE_FAILED,
    kBadReply = CFGLINK_BAD_REPLY,
    kNotSupported = CFGLINK_NOT_SUPPORTED,
};

struct FilterPin {
    KSPIN_DATAFLOW flow = KSPIN_DATAFLOW_IN;
    KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_NONE;
    GUID category{};
    bool hasPhysical = false;
    std::u16string physicalKey;
    ULONG physicalPin = 0;
    std::vector<BYTE> dataRanges;
};

// One kernel-streaming filter of an adapter, open in the library's own process.
struct KsFilter {
    std::u16string link;  // "\??\..."
    std::u16string key;   // upper case, without the interface class
    HANDLE handle = nullptr;
    bool wave = false;
    bool topology = false;
    std::vector<FilterPin> pins;
    std::vector<GUID> nodes;
    std::vector<KSTOPOLOGY_CONNECTION> connections;
    // Held across an armed GET: the driver keeps one stored request per node for all callers.
    std::mutex armLock;
    std::vector<ULONG> eventNodes;  // nodes whose control-change event is enabled (adapter's lock)
    // The kind of every device-specific node (KSPROPSETID_DevSpecificKind 1; zero when unread).
    std::vector<GUID> devKinds;
};

class CAdapter;

// One endpoint of an adapter as the lists name it.
struct Endpoint {
    ULONG handle = 0;   // the identity's library value
    std::u16string id;  // the endpoint service's id
    LONG kind = 0;
    LONG flow = 0;
    LONG state = 0;
    std::u16string friendlyName;
    std::shared_ptr<CAdapter> adapter;
    std::shared_ptr<KsFilter> wave;
    ULONG wavePin = 0;
    std::shared_ptr<KsFilter> topology;
    ULONG bridgePin = 0;
    std::vector<ULONG> pathNodes;  // topology nodes between the wave filter and the bridge pin
    // A capture jack's nodes on the way to an output jack (the analog monitor path).
    std::vector<ULONG> analogNodes;
};

class CAdapter {
public:
    CAdapter(HXPROCESS process, std::u16string enumLink, std::u16string instanceKey)
        : m_Process(process),
          m_EnumLink(std::move(enumLink)),
          m_InstanceKey(std::move(instanceKey)),
          m_Generation(HxMachineGeneration()) {}
    ~CAdapter();
    // Opens and reads every audio filter of the device.
    bool Open();
    // From now on every request fails; the handles are closed once no request runs.
    void Close();
    // Requests fail from now on; Close follows once the caller may block.
    void MarkGone() { m_bGone = true; }
    bool Gone() const { return m_bGone; }
    const std::u16string& EnumLink() const { return m_EnumLink; }
    const std::u16string& InstanceKey() const { return m_InstanceKey; }
    std::shared_ptr<KsFilter> FindFilter(const std::u16string& key) const;
    const std::vector<std::shared_ptr<KsFilter>>& Filters() const { return m_Filters; }

    // A property request on a filter; STATUS_DEVICE_REMOVED once the adapter is gone.
    NTSTATUS Property(KsFilter& filter, const void* request, ULONG requestBytes, void* value,
                      ULONG valueBytes, ULONG* returned);
    // Enables the control-change event of every node of `nodes` on the topology filter,
    // signalling `event` (a handle of the library's process).
    void EnableControlEvents(KsFilter& topology, const std::vector<ULONG>& nodes, HANDLE event);

private:
    HXPROCESS m_Process;
    std::u16string m_EnumLink, m_InstanceKey;
    ULONG m_Generation;  // a reset of the simulated computer closed the handles itself
    std::vector<std::shared_ptr<KsFilter>> m_Filters;
    std::mutex m_Lock;  // the handles: held by every request, taken by Close
    std::atomic<bool> m_bGone{false};
    struct EnabledEvent {
        KsFilter* filter;
        std::unique_ptr<KSEVENTDATA> data;
    };
    std::vector<EnabledEvent> m_Events;
};

// The upper-case link without its interface class: one key for every interface of a device.
std::u16string KeyOfLink(std::u16string_view link);

class CLibrary {
public:
    static CLibrary& Instance();
    CLibrary();
    ~CLibrary();

    int Init(const GUID& enumeration);
    void UnInit();
    int CreateDeviceList();
    int GetDeviceCount(int list, ULONG* count);
    int GetDeviceById(int list, int index, DeviceIdentity* identity);
    int PropertyControl(const DeviceIdentity& identity, const WCHAR* name, BYTE** value,
                        BYTE** arguments, BYTE set);
    int RegisterCallback(PFN_CFGLINK_EVENT function);
    int PlayTestSound(const WCHAR* path, ULONG positions, const DeviceIdentity& identity);
    int StopTestSound();
    int CloseTestSound();
    int RunListen(const DeviceIdentity& identity);
    int StopListen(const DeviceIdentity& identity);

    // The endpoint an identity names, or null.
    std::shared_ptr<Endpoint> Find(const DeviceIdentity& identity);
    IMMDeviceEnumerator* Enumerator() { return m_pEnumerator; }
    HXPROCESS Process() { return m_Process; }
    // The GUID of the last ASIO panel shown.
    void SetAsioPanel(const GUID& guid) {
        std::lock_guard hold(m_Lock);
        m_AsioPanel = guid;
    }
    GUID AsioPanel() {
        std::lock_guard hold(m_Lock);
        return m_AsioPanel;
    }
    // Queues an event for the event thread.
    void Post(int code, ULONG mask);
    // After the library's own change of an endpoint's effect settings or device format: what the
    // driver keeps now is what the event thread takes as seen, so the change raises nothing.
    void OwnChange(const Endpoint& endpoint);
    std::mutex& OwnChangeLock() { return m_OwnLock; }
    void Wake();

private:
    friend class CNotificationClient;
    void Scan();  // adapters by the enumeration interface
    void OnAdapterInterface(const std::u16string& link, bool arrived);
    void EventThread();
    void PollControls(std::vector<std::pair<int, ULONG>>* out);
    // The driver's own state that other programs change: the effect settings it keeps, the
    // device format and channel configuration of the wave filters. Under m_OwnLock.
    void PollDriverState(const std::vector<std::shared_ptr<Endpoint>>& endpoints,
                         const std::shared_ptr<Endpoint>& only, bool report,
                         std::vector<std::pair<int, ULONG>>* out);
    std::mutex m_OwnLock;
    std::map<std::u16string, std::vector<BYTE>> m_DriverState;  // under m_OwnLock
    void StopAllSound();
    // The endpoint volumes of the listed endpoints, watched for changes other programs make.
    void WatchVolumes(const std::vector<std::shared_ptr<Endpoint>>& endpoints);
    void UnwatchVolumes();
    struct VolumeWatch {
        IAudioEndpointVolume* volume;
        IAudioEndpointVolumeCallback* callback;
    };
    std::vector<VolumeWatch> m_Volumes;  // under m_Lock
    void SoundEnded();
    struct Stream;
    std::mutex m_SoundLock;  // the streams below; never held with m_Lock
    std::unique_ptr<Stream> m_Sound;
    std::map<ULONG, std::unique_ptr<Stream>> m_Listens;  // by the source's library value

    std::mutex m_Lock;  // everything below
    bool m_bInitialised = false;
    GUID m_Enumeration{};
    HXPROCESS m_Process = nullptr;
    IMMDeviceEnumerator* m_pEnumerator = nullptr;
    IMMNotificationClient* m_pClient = nullptr;
    ULONG m_Watch = 0;
    std::map<std::u16string, std::shared_ptr<CAdapter>> m_Adapters;  // by enumeration link
    std::vector<std::shared_ptr<Endpoint>> m_Lists[2];
    std::map<std::u16string, ULONG> m_Handles;  // endpoint id -> library value
    ULONG m_NextHandle = 1;
    std::map<std::u16string, LONG> m_LastControls;  // endpoint id + node -> value seen
    PFN_CFGLINK_EVENT m_pfnEvent = nullptr;
    GUID m_AsioPanel{};

    // The event thread.
    std::thread m_Thread;
    HANDLE m_hWake = nullptr;  // a kernel event of the library's process
    std::atomic<bool> m_bStop{false};
    std::deque<std::pair<int, ULONG>> m_Queue;
};

// --- Properties ---------------------------------------------------------------------------
// Runs one PropertyControl call on an endpoint (or, without one, a machine-wide name).
int RunProperty(CLibrary& library, const std::shared_ptr<Endpoint>& endpoint,
                const std::u16string& name, BYTE* value, BYTE* arguments, bool set);

// Texts of the get answers.
bool WriteText(BYTE* value, std::u16string_view text);
std::u16string IntText(long long v);
std::u16string FloatText(double v);

}  // namespace hx::vendor::cfglink

// A scripted stand-in for the configuration library and the headset-button library. Its state
// lives in one shared library that the tests and the two modules (installed in the sandbox as
// "Cfglink.dll" and "QVHID_X64.dll") link, so a test scripts what the modules answer and reads
// back every call they saw. Every buffer the program hands over is written or read in full at
// the size the contract names, so a smaller buffer shows up under the sanitizers, and every
// contract breach seen is counted in `violations`.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <cfglink.h>
#include <qvhid.h>

namespace hx::vendorfake {

// One answer of PropertyControl. A rule matches a call by the endpoint's library value (any
// when unset), the name, the set flag and, when given, the leading bytes of the arguments.
struct PropertyRule {
    std::optional<ULONG> endpoint;
    std::u16string name;
    bool set = false;
    std::vector<BYTE> argsPrefix;
    int result = 0;
    std::u16string text;              // what a get leaves in the value buffer
    std::vector<BYTE> rawValue;       // used in place of text when not empty (up to 1024 bytes)
    std::vector<BYTE> argsWriteBack;  // written at the start of the arguments buffer
};

struct Call {
    std::string function;
    DeviceIdentity identity{};
    std::u16string name;      // property name, path, or vendor text
    std::u16string text2;     // product text
    std::vector<BYTE> value;  // the value buffer as it was handed over (sets), empty when null
    std::vector<BYTE> args;   // the arguments buffer, empty when null
    bool hadValue = false;
    bool hadArgs = false;
    int set = 0;
    int list = 0;
    int index = 0;
    ULONG mask = 0;
    ULONG size = 0;
    GUID guid{};
};

struct FakeState {
    // Script.
    std::vector<DeviceIdentity> lists[2];
    int createResult = 0;
    int countResult = 0;
    int byIdResult = 0;
    int defaultGetResult = 1;  // a get no rule answers
    int defaultSetResult = 0;
    std::vector<PropertyRule> rules;  // the last matching rule answers
    // Asked before the rules for every PropertyControl call, with the fake's lock held (it must
    // not call the fake): a result answers the call, with `value` (the full buffer of a get,
    // null for a set) filled as the answer; nothing leaves the call to the rules. A scripted
    // device with live values sits here.
    std::function<std::optional<int>(const Call& call, BYTE* value)> propertyHook;
    std::set<std::string> hidden;  // exports that GetProcAddress does not find
    int testSoundResult = 0;
    // Runs inside StopTestSound, outside the fake's lock (a stop that blocks, for instance).
    std::function<void()> onStopTestSound;
    int listenResult = 0;
    int startDeviceResult = 0;
    int closeDeviceResult = 0;
    HRESULT sizeQueryResult = E_INVALIDARG;
    ULONG sizeAnswer = 0;
    ULONG sizeReportBack = ~0u;  // size the second call reports; ~0: the size it was given
    std::vector<HeadsetButtonRecord> buttons;
    // What the program registered.
    PFN_CFGLINK_EVENT eventFunction = nullptr;
    PFN_QVHID_BUTTON_EVENT buttonFunction = nullptr;
    // Record.
    std::vector<Call> calls;
    std::vector<HeadsetButtonRecord> reportedStates;
    int violations = 0;
    int loaded = 0;  // modules loaded now
};

// The shared state; hold Lock() while touching it from more than one thread.
FakeState& State();
std::mutex& Lock();
void Reset();

// Helpers for scripts and checks.
void AddEndpoint(int list, ULONG libraryValue, LONG kind, LONG state, LONG flow = -1);
void AddGet(std::optional<ULONG> endpoint, const std::u16string& name, std::u16string text,
            int result = 0);
std::vector<Call> CallsTo(const std::string& function);
// Forgets the calls so far, under the lock: the program's worker threads may still be calling.
void ClearCalls();
std::vector<std::string> CallOrder();

// Calls the registered event function from a thread of the fake `times` times and waits for
// it to finish; the button function likewise with `record`.
void FireEvents(int times, int code);
void PressButton(const HeadsetButtonRecord& record);

// The fake's side of the exports (the modules forward to these).
int ConfLibInit();
int ConfLibInitWithGUID(GUID guid);
int GetDeviceById(int list, int index, DeviceIdentity* identity);
int PropertyControl(DeviceIdentity identity, const WCHAR* name, BYTE** value, BYTE** arguments,
                    BYTE set);
int RegisterCallbackFunction(PFN_CFGLINK_EVENT function, void* reserved);
int GetDeviceCount(int list, ULONG* count);
int CreateDeviceList();
int PlayTestSound(const WCHAR* path, ULONG mask, DeviceIdentity identity);
int StopTestSound();
int CloseTestSound();
int ShowAsioPanel(GUID guid);
int StopListen2Device(DeviceIdentity identity);
int RunListen2Device(DeviceIdentity identity);
void ConfLibUnInit();
int StartDevice(PFN_QVHID_BUTTON_EVENT function, const WCHAR* vendor, const WCHAR* product);
int GetCallBack(PFN_QVHID_BUTTON_STATE* slot);
HRESULT GetButtonDescription(BYTE* buffer, ULONG* size);
int CloseDevice();
int ButtonState(HeadsetButtonRecord* record, int reserved);
void ModuleEvent(const char* module, bool attach);
int IsHidden(const char* name);

}  // namespace hx::vendorfake

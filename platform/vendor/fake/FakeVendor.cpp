/*
 * Answers the calls of both libraries from one scripted state and logs them. A test fills the
 * state through Reset, AddEndpoint, AddGet or State directly; a library function then takes the
 * lock, appends a Call and returns the scripted result, counting a violation for pointers the
 * contract forbids. The functions the program registers are kept in the same state, and FireEvents
 * and PressButton run them on a new thread with the lock released. The mutex is not recursive, so
 * nothing that runs under it may call back into these functions.
 */
#include "platform/vendor/fake/FakeVendor.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace hx::vendorfake {

namespace {

// A null pointer gives an empty string. Text with no terminator within limit is cut there, so the
// scan reads at most limit units.
std::u16string TextOf(const WCHAR* s, size_t limit) {
    std::u16string out;
    if (!s)
        return out;
    size_t n = 0;
    while (n < limit && s[n])
        ++n;
    out.assign(s, n);
    return out;
}

// Reads the whole buffer the contract names (a shorter one is caught by the sanitizers).
std::vector<BYTE> ReadBuffer(const BYTE* p) {
    std::vector<BYTE> out(CFGLINK_BUFFER_SIZE);
    std::memcpy(out.data(), p, CFGLINK_BUFFER_SIZE);
    return out;
}

// Every condition the rule sets must hold. Arguments shorter than the prefix don't match, so a
// rule with a prefix ignores calls that passed no arguments.
bool Matches(const PropertyRule& r, const DeviceIdentity& id, const std::u16string& name, bool set,
             const std::vector<BYTE>& args) {
    if (r.endpoint && *r.endpoint != id.ulLibraryValue)
        return false;
    if (r.name != name || r.set != set)
        return false;
    if (!r.argsPrefix.empty()) {
        if (args.size() < r.argsPrefix.size() ||
            !std::equal(r.argsPrefix.begin(), r.argsPrefix.end(), args.begin()))
            return false;
    }
    return true;
}

}  // namespace

FakeState& State() {
    // Allocated once and not freed, so a module's detach late in the process's exit can still
    // record its event.
    static auto* state = new FakeState;
    return *state;
}

std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

void Reset() {
    std::lock_guard hold(Lock());
    // The modules stay loaded across a reset, so their count must survive it. Script, log, hooks
    // and registered functions all go.
    const int loaded = State().loaded;
    State() = FakeState{};
    State().loaded = loaded;
}

void AddEndpoint(int list, ULONG libraryValue, LONG kind, LONG state, LONG flow) {
    std::lock_guard hold(Lock());
    // A negative flow takes the list's number: list 1 with flow -1 gives flow 1. The identity is
    // filled with flow before state, the reverse of the parameters.
    State().lists[list & 1].push_back({libraryValue, kind, flow < 0 ? list : flow, state});
}

void AddGet(std::optional<ULONG> endpoint, const std::u16string& name, std::u16string text,
            int result) {
    PropertyRule r;
    r.endpoint = endpoint;
    r.name = name;
    r.text = std::move(text);
    r.result = result;
    std::lock_guard hold(Lock());
    // Appended last, and PropertyControl searches from the back, so a later rule overrides an
    // earlier one for the same property.
    State().rules.push_back(std::move(r));
}

std::vector<Call> CallsTo(const std::string& function) {
    std::lock_guard hold(Lock());
    std::vector<Call> out;
    for (const auto& c : State().calls)
        if (c.function == function)
            out.push_back(c);
    return out;
}

void ClearCalls() {
    std::lock_guard hold(Lock());
    State().calls.clear();
}

std::vector<std::string> CallOrder() {
    std::lock_guard hold(Lock());
    std::vector<std::string> out;
    for (const auto& c : State().calls)
        out.push_back(c.function);
    return out;
}

void FireEvents(int times, int code) {
    PFN_CFGLINK_EVENT f;
    {
        std::lock_guard hold(Lock());
        // Copied so the lock can be released before the calls; the program's function may well
        // call the fake, which takes the lock again.
        f = State().eventFunction;
    }
    if (!f)
        return;
    // A separate thread lets the program see its callback arrive from a thread other than the
    // caller's. The join means all its effects are done when this returns.
    std::thread t([=] {
        for (int i = 0; i < times; ++i)
            f(nullptr, nullptr, code, nullptr);
    });
    t.join();
}

void PressButton(const HeadsetButtonRecord& record) {
    PFN_QVHID_BUTTON_EVENT f;
    {
        std::lock_guard hold(Lock());
        f = State().buttonFunction;
    }
    if (!f)
        return;
    std::thread t([=] {
        // The captured record is const inside the lambda, so the function gets a local copy, valid
        // only during the call.
        HeadsetButtonRecord r = record;
        f(&r);
    });
    t.join();
}

namespace {
// For functions that need nothing else from the state. It takes the lock itself, so the caller
// must not hold it.
void Record(Call c) {
    std::lock_guard hold(Lock());
    State().calls.push_back(std::move(c));
}
}  // namespace

int ConfLibInit() {
    Record({.function = "ConfLibInit"});
    return 0;
}

int ConfLibInitWithGUID(GUID guid) {
    Record({.function = "ConfLibInitWithGUID", .guid = guid});
    return 0;
}

int GetDeviceById(int list, int index, DeviceIdentity* identity) {
    std::lock_guard hold(Lock());
    auto& s = State();
    s.calls.push_back({.function = "GetDeviceById", .list = list, .index = index});
    if (!identity) {
        ++s.violations;
        return 1;
    }
    // An index past the end is an ordinary failure, not a violation: with two endpoints, index 2
    // returns 1. The sign is tested before the cast to size_t.
    if (list < 0 || list > 1 || index < 0 || size_t(index) >= s.lists[list].size())
        return 1;
    std::memcpy(identity, &s.lists[list][size_t(index)], sizeof(DeviceIdentity));
    return s.byIdResult;
}

int PropertyControl(DeviceIdentity identity, const WCHAR* name, BYTE** value, BYTE** arguments,
                    BYTE set) {
    Call c;
    c.function = "PropertyControl";
    c.identity = identity;
    c.name = TextOf(name, 4096);
    c.set = set;
    std::lock_guard hold(Lock());
    auto& s = State();
    // Counts a missing name, a pointer to a null buffer, or a get with nowhere to put its value.
    // The call is still answered.
    if (!name || (value && !*value) || (arguments && !*arguments) || (!set && !value))
        ++s.violations;
    c.hadValue = value && *value;
    c.hadArgs = arguments && *arguments;
    // Both buffers are copied before a hook or rule can overwrite them, so the log shows what the
    // program sent.
    if (c.hadValue)
        c.value = ReadBuffer(*value);
    if (c.hadArgs)
        c.args = ReadBuffer(*arguments);
    if (s.propertyHook) {
        BYTE* out = !set && c.hadValue ? *value : nullptr;
        if (out)
            std::memset(out, 0, CFGLINK_BUFFER_SIZE);
        // The test is whether the hook gave an answer, not its value, so 0 also ends the call
        // here. No answer leaves the call to the rules.
        if (std::optional<int> answer = s.propertyHook(c, out)) {
            s.calls.push_back(std::move(c));
            return *answer;
        }
    }
    const PropertyRule* rule = nullptr;
    for (auto it = s.rules.rbegin(); it != s.rules.rend(); ++it) {
        if (Matches(*it, identity, c.name, set != 0, c.args)) {
            rule = &*it;
            break;
        }
    }
    // Saved first because c is moved into the log on the next line.
    const bool hadValue = c.hadValue, hadArgs = c.hadArgs;
    s.calls.push_back(std::move(c));
    // Without a rule only the default result is returned, and no value is written.
    if (!rule)
        return set ? s.defaultSetResult : s.defaultGetResult;
    if (!set && hadValue) {
        BYTE* out = *value;
        std::memset(out, 0, CFGLINK_BUFFER_SIZE);
        if (!rule->rawValue.empty()) {
            std::memcpy(out, rule->rawValue.data(),
                        std::min<size_t>(rule->rawValue.size(), CFGLINK_BUFFER_SIZE));
        } else {
            // One unit is held back for the terminator, which the memset has already written: a
            // 1024-byte buffer takes at most 511 units.
            const size_t chars = std::min<size_t>(rule->text.size(), CFGLINK_BUFFER_SIZE / 2 - 1);
            std::memcpy(out, rule->text.data(), chars * 2);
        }
    }
    // Applies to sets as well as gets, whatever the rule's result, and changes only the leading
    // bytes.
    if (hadArgs && !rule->argsWriteBack.empty())
        std::memcpy(*arguments, rule->argsWriteBack.data(),
                    std::min<size_t>(rule->argsWriteBack.size(), CFGLINK_BUFFER_SIZE));
    return rule->result;
}

int RegisterCallbackFunction(PFN_CFGLINK_EVENT function, void* reserved) {
    std::lock_guard hold(Lock());
    State().calls.push_back(
        {.function = "RegisterCallbackFunction", .hadArgs = reserved != nullptr});
    // Replaces the earlier function; a null one makes FireEvents do nothing.
    State().eventFunction = function;
    return 0;
}

int GetDeviceCount(int list, ULONG* count) {
    std::lock_guard hold(Lock());
    auto& s = State();
    s.calls.push_back({.function = "GetDeviceCount", .list = list});
    if (!count) {
        ++s.violations;
        return 1;
    }
    *count = (list == 0 || list == 1) ? ULONG(s.lists[list].size()) : 0;
    return s.countResult;
}

int CreateDeviceList() {
    std::lock_guard hold(Lock());
    State().calls.push_back({.function = "CreateDeviceList"});
    return State().createResult;
}

int PlayTestSound(const WCHAR* path, ULONG mask, DeviceIdentity identity) {
    std::lock_guard hold(Lock());
    State().calls.push_back({.function = "PlayTestSound",
                             .identity = identity,
                             .name = TextOf(path, 4096),
                             .mask = mask});
    return State().testSoundResult;
}

// The call is logged before the hook runs, and the hook runs unlocked so that other calls can be
// made while it blocks. The result is read afterwards, so the hook may change it.
int StopTestSound() {
    std::function<void()> during;
    {
        std::lock_guard hold(Lock());
        State().calls.push_back({.function = "StopTestSound"});
        during = State().onStopTestSound;
    }
    if (during)
        during();
    std::lock_guard hold(Lock());
    return State().testSoundResult;
}

int CloseTestSound() {
    std::lock_guard hold(Lock());
    State().calls.push_back({.function = "CloseTestSound"});
    return State().testSoundResult;
}

int ShowAsioPanel(GUID guid) {
    Record({.function = "ShowAsioPanel", .guid = guid});
    return 0;
}

int StopListen2Device(DeviceIdentity identity) {
    std::lock_guard hold(Lock());
    State().calls.push_back({.function = "StopListen2Device", .identity = identity});
    return State().listenResult;
}

int RunListen2Device(DeviceIdentity identity) {
    std::lock_guard hold(Lock());
    State().calls.push_back({.function = "RunListen2Device", .identity = identity});
    return State().listenResult;
}

void ConfLibUnInit() {
    Record({.function = "ConfLibUnInit"});
}

int StartDevice(PFN_QVHID_BUTTON_EVENT function, const WCHAR* vendor, const WCHAR* product) {
    std::lock_guard hold(Lock());
    auto& s = State();
    s.calls.push_back(
        {.function = "StartDevice", .name = TextOf(vendor, 256), .text2 = TextOf(product, 256)});
    if (!vendor || !product)
        ++s.violations;
    // A start scripted to fail leaves the earlier button function in place.
    if (s.startDeviceResult == 0)
        s.buttonFunction = function;
    return s.startDeviceResult;
}

int GetCallBack(PFN_QVHID_BUTTON_STATE* slot) {
    Record({.function = "GetCallBack"});
    if (slot)
        *slot = &ButtonState;
    return 0;
}

// Called in two steps: a null buffer asks for the size, then a second call fetches the records.
HRESULT GetButtonDescription(BYTE* buffer, ULONG* size) {
    std::lock_guard hold(Lock());
    auto& s = State();
    s.calls.push_back({.function = "GetButtonDescription",
                       .hadValue = buffer != nullptr,
                       .size = size ? *size : 0});
    if (!size) {
        ++s.violations;
        return E_INVALIDARG;
    }
    if (!buffer) {
        *size = s.sizeAnswer;
        return s.sizeQueryResult;
    }
    // Fill exactly the size the program says it gave.
    const ULONG given = *size;
    std::vector<BYTE> bytes(given, 0);
    // Only whole 32-byte records are copied: a size of 100 holds 3, and the last 4 bytes are zero.
    const size_t records = std::min<size_t>(s.buttons.size(), given / 32);
    if (records)
        std::memcpy(bytes.data(), s.buttons.data(), records * 32);
    if (given)
        std::memcpy(buffer, bytes.data(), given);
    if (s.sizeReportBack != ~0u)
        *size = s.sizeReportBack;
    return S_OK;
}

int CloseDevice() {
    std::lock_guard hold(Lock());
    State().calls.push_back({.function = "CloseDevice"});
    // Dropped even when the scripted result is a failure, so PressButton does nothing afterwards.
    State().buttonFunction = nullptr;
    return State().closeDeviceResult;
}

// The program reaches this through the pointer GetCallBack hands out; the log keeps reserved as
// the call's index.
int ButtonState(HeadsetButtonRecord* record, int reserved) {
    std::lock_guard hold(Lock());
    State().calls.push_back({.function = "ButtonState", .index = reserved});
    if (!record) {
        ++State().violations;
        return 1;
    }
    State().reportedStates.push_back(*record);
    return 0;
}

void ModuleEvent(const char* module, bool attach) {
    std::lock_guard hold(Lock());
    State().calls.push_back({.function = std::string(attach ? "Load:" : "Unload:") + module});
    // Must match attach with detach, since Reset carries the count over.
    State().loaded += attach ? 1 : -1;
}

int IsHidden(const char* name) {
    std::lock_guard hold(Lock());
    // A null name counts as not hidden. The question isn't logged, so lookups don't appear in
    // CallOrder.
    return name && State().hidden.count(name) ? 1 : 0;
}

}  // namespace hx::vendorfake

// Shared state of user mode: processes, threads, handle tables and waitable objects. Waits use
// the kernel stand-in's dispatcher lock and wait records, so that the one clock ends their
// time-outs; user-mode signals wake user-mode waits only.
#pragma once

#include <climits>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "platform/wdk/KernelInternal.h"

namespace hx::win32 {

enum class Kind { File, Find, Event, Mutex, Semaphore, Thread, Process, Key, Device, Hid };

class Object : public std::enable_shared_from_this<Object> {
public:
    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Kind GetKind() const { return kind_; }
    virtual bool Waitable() const { return false; }

private:
    Kind kind_;
};

class ThreadRecord;
class ResourceTable;
class UserWait;

// Objects a wait can take. State changes only under the dispatcher lock.
class WaitObject : public Object {
public:
    using Object::Object;
    bool Waitable() const override { return true; }
    virtual bool Signaled(const ThreadRecord* self) const = 0;
    // Takes the object for `self`; true when it was abandoned (mutexes).
    virtual bool Acquire(ThreadRecord* self) { return false; }
    // The waits on the object now (dispatcher lock): a signal wakes these, not every thread.
    std::vector<UserWait*> waits;
};

struct EventObject : WaitObject {
    EventObject() : WaitObject(Kind::Event) {}
    bool manual = false;
    bool state = false;
    bool Signaled(const ThreadRecord*) const override { return state; }
    bool Acquire(ThreadRecord*) override {
        if (!manual)
            state = false;
        return false;
    }
};

struct MutexObject : WaitObject {
    MutexObject() : WaitObject(Kind::Mutex) {}
    ThreadRecord* owner = nullptr;
    LONG recursion = 0;
    bool abandoned = false;
    bool Signaled(const ThreadRecord* self) const override {
        return owner == nullptr || owner == self;
    }
    bool Acquire(ThreadRecord* self) override;
};

struct SemaphoreObject : WaitObject {
    SemaphoreObject() : WaitObject(Kind::Semaphore) {}
    LONG count = 0;
    LONG maximum = 0;
    bool Signaled(const ThreadRecord*) const override { return count > 0; }
    bool Acquire(ThreadRecord*) override {
        --count;
        return false;
    }
};

struct ProcessRecord;

// A message sent to a window of another thread, answered by the window's thread; the sender is
// woken by the answer (null once it stopped waiting; held, so that a sender unwound by its
// thread's end is not reached after it is gone).
struct SendRecord {
    std::shared_ptr<ThreadRecord> sender;
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    // Set for a call made on the thread (an accessible object's), run in place of a procedure.
    std::function<void()> call;
};

struct TimerRecord {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    ULONGLONG elapse = 0;  // ms
    ULONGLONG due = 0;     // ms on the clock
    TIMERPROC proc = nullptr;
};

// A thread's message queue (dispatcher lock).
struct MessageQueue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SendRecord>> sends;
    std::vector<TimerRecord> timers;
    // The thread's windows marked for painting, lowest handle first, so that a wait for a
    // message looks at these, not at every window; some may have been painted or gone since.
    std::vector<HWND> paints;
    bool quit = false;
    int quitCode = 0;
};

class ThreadRecord : public WaitObject {
public:
    ThreadRecord() : WaitObject(Kind::Thread) {}
    bool Signaled(const ThreadRecord*) const override { return done; }

    DWORD id = 0;
    std::shared_ptr<ProcessRecord> process;
    DWORD lastError = 0;
    // Under the dispatcher lock:
    bool done = false;
    bool suspended = false;
    DWORD exitCode = STILL_ACTIVE;
    std::unique_ptr<MessageQueue> queue;
    std::vector<std::weak_ptr<MutexObject>> owned;
    UserWait* wait = nullptr;  // the innermost wait the thread is in, woken for it
};

// A module loaded into a process.
struct LoadedModule {
    std::u16string path;   // its Win32 path
    std::u16string name;   // file name, for GetModuleHandleW
    std::string host;      // realpath of the host file, one load per process
    std::string copy;      // a program image's private copy, removed with the process
    void* library = nullptr;
    std::u16string builtin;  // the built-in module's lower-case name, or empty
    int references = 0;
    PHX_DLLMAIN dllMain = nullptr;
    // Its resources, read on first use (process lock).
    bool resourcesLooked = false;
    std::shared_ptr<ResourceTable> resources;
};

struct ProcessRecord : WaitObject {
    ProcessRecord() : WaitObject(Kind::Process) {}
    bool Signaled(const ThreadRecord*) const override { return done; }

    DWORD id = 0;
    std::u16string imagePath;
    std::u16string commandLine;
    std::vector<std::pair<std::u16string, std::u16string>> environment;  // under lock
    std::u16string currentDirectory;                                     // under lock, ends in '\'

    std::mutex lock;  // handles, environment, current folder, modules
    std::map<ULONG_PTR, std::shared_ptr<Object>> handles;
    std::vector<std::unique_ptr<LoadedModule>> modules;
    LoadedModule* mainModule = nullptr;

    // The kernel's simulated process of this program (its handle table for device files), once
    // the kernel side has one: CreateFileW of a device path and DeviceIoControl go through it.
    void* kernelProcess = nullptr;

    // Under the dispatcher lock:
    bool ending = false;
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
};

// The calling thread's record (made for threads that no program started: those belong to the
// host's process).
ThreadRecord* CurrentThread();
ProcessRecord* CurrentProcess();
std::shared_ptr<ProcessRecord> CurrentProcessShared();

// Sets the calling thread's last error and answers `result`.
template <typename T>
T Fail(DWORD error, T result) {
    CurrentThread()->lastError = error;
    return result;
}
inline void SetError(DWORD error) { CurrentThread()->lastError = error; }

// Handle table of the calling process.
HANDLE InsertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE handle);  // pseudo handles included
template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle, Kind kind) {
    std::shared_ptr<Object> o = LookupHandle(handle);
    if (!o || o->GetKind() != kind)
        return nullptr;
    return std::static_pointer_cast<T>(o);
}
bool RemoveHandle(HANDLE handle, std::shared_ptr<Object>* removed);

std::shared_ptr<ThreadRecord> FindThread(DWORD id);

// Waits (Sync.cpp). `queueMask`: also ends when the calling thread's queue has a message
// (answering count). Time-out in milliseconds on the clock, INFINITE for none.
DWORD WaitOn(const std::vector<std::shared_ptr<WaitObject>>& objects, bool all, DWORD ms,
             bool wakeOnMessage);
// Wakes every user-mode waiter (dispatcher lock not held): for the rare changes that any wait
// may look at (a thread or process ending).
void WakeAll();
// Wakes the thread when it is in a wait, and the waits on an object (dispatcher lock held).
// Everything a wait looks at wakes it so: its queue's messages, sends and paintings wake the
// queue's thread, an answer wakes the sender, a signal the object's waits.
void WakeThread(ThreadRecord* thread);
void WakeObjectWaits(WaitObject& object);

// One wait of the calling thread `self`, linked while it lives (dispatcher lock held
// throughout); the thread's innermost wait while it lasts. The manual clock ends it at its
// deadline, in milliseconds on the clock.
class UserWait {
public:
    explicit UserWait(ThreadRecord* self, ULONGLONG deadlineMs = ~0ull)
        : self_(self), outer_(self->wait) {
        w_.user = true;
        SetDeadline(deadlineMs);
        hx::kernel::LinkWaiter(w_);
        self->wait = this;
    }
    ~UserWait() {
        self_->wait = outer_;
        hx::kernel::UnlinkWaiter(w_);
    }
    UserWait(const UserWait&) = delete;
    UserWait& operator=(const UserWait&) = delete;
    void Wake() { hx::kernel::Wake(w_); }
    void SetDeadline(ULONGLONG ms) {
        w_.deadline = ms >= ULONGLONG(LLONG_MAX / 10000) ? LLONG_MAX : LONGLONG(ms) * 10000;
    }
    void SetDeadline100ns(LONGLONG interruptTime) { w_.deadline = interruptTime; }
    ULONGLONG Deadline() const { return ULONGLONG(w_.deadline / 10000); }
    // Until woken, or for at most `sliceMs` of real time.
    void Sleep(std::unique_lock<std::mutex>& lock, LONGLONG sliceMs = -1) {
        hx::kernel::Block(lock, w_, sliceMs < 0 ? -1 : sliceMs * 10000);
    }
    void Sleep100ns(std::unique_lock<std::mutex>& lock, LONGLONG slice) {
        hx::kernel::Block(lock, w_, slice);
    }

private:
    hx::kernel::Waiter w_;
    ThreadRecord* self_;
    UserWait* outer_;
};

// Milliseconds on the clock.
ULONGLONG ClockMilliseconds();

// Modules of a process, freed when it ends (Module.cpp).
void FreeProcessModules(ProcessRecord* process);
LoadedModule* MakeMainModule(ProcessRecord* process);
// Maps the program image at `host` as the process's main module, from a private copy (each
// process its own globals; the mapping stays until the host ends, since threads the program
// started may outlive its main thread), and answers its wWinMain, or null with the error
// (ERROR_BAD_EXE_FORMAT).
PHX_WWINMAIN MapProgramImage(ProcessRecord* process, const std::string& host, DWORD* error);
std::u16string ModulePath(const LoadedModule* module);

// The default environment of a new process (SystemInfo.cpp).
std::vector<std::pair<std::u16string, std::u16string>> DefaultEnvironment();

// The system's window classes (the tool-tip control, ...) are registered on their first use by
// name (SystemClasses.cpp); no lock held.
void EnsureSystemClass(std::u16string_view className);
void RegisterToolTipClass();  // ToolTip.cpp
// Forgets every tool tip's tools and subclassed windows (the windows were forgotten).
void ForgetToolTips();

// Takes away the mixers that stand for a device interface that went (Mixer.cpp).
void RemoveMixersOfInterface(std::u16string_view link);

// Thread ends: abandons mutexes, ends the queue (Sync.cpp; dispatcher lock held).
void AbandonOwnedMutexes(ThreadRecord* thread);

// Windows (Window.cpp), dispatcher lock held: whether a message for `target` passes a
// PeekMessageW window filter, and the WM_PAINT due to one of the thread's windows.
bool WindowPassesFilter(HWND filter, HWND target);
bool NextPaint(ThreadRecord* self, HWND filter, MSG* msg);
// Forgets the windows of a thread that ends, without messages (lock held).
void ForgetThreadWindows(ThreadRecord* thread);
// Answers the messages other threads sent to this one (lock held on entry and on return).
void DeliverSends(std::unique_lock<std::mutex>& lock, ThreadRecord* self);
// Runs `call` on `target` as a sent message runs there (at once when the caller is `target`),
// answering sends to the caller meanwhile; false, with nothing run, once `target` has ended.
bool CallOnThread(ThreadRecord* target, const std::function<void()>& call);

// A one-shot call on the calling thread's next window creation, made once the window exists and
// before its first message (the framework attaches its window object there).
typedef void (*WindowCreationHook)(HWND hwnd, void* context);
void SetWindowCreationHook(WindowCreationHook hook, void* context);
// Forgets the dialog manager's state of every dialog (the windows were forgotten).
void ForgetDialogs();

std::u16string Upcase(std::u16string_view s);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
inline std::u16string_view View(LPCWSTR s) {
    return s ? std::u16string_view(s) : std::u16string_view();
}

}  // namespace hx::win32

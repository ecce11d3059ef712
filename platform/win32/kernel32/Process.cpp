// Processes and threads of the simulated computer: each program is a process record with its
// own handle table, environment and current folder; its threads are host threads that carry a
// record of their own (identity, last error, message queue).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include <process.h>

#include <hxwin32.h>

#include "platform/wdk/KernelInternal.h"
#include "platform/wdk/WideText.h"
#include "platform/win32/kernel32/DeviceIoInternal.h"
#include "platform/win32/kernel32/Win32Path.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace process_detail {

// Ids are multiples of four, as on Windows, and never reused.
std::atomic<DWORD> g_nextId{4};
// One counter serves all processes, so equal handle values do not turn up in two tables by chance.
// Values run 0x100, 0x104, 0x108 and are not handed out again after a close.
std::atomic<ULONG_PTR> g_nextHandle{0x100};

// Processes and threads draw from the same sequence, so a process id does not equal a thread id.
// fetch_add returns the old value: the first id is 4, the next 8.
DWORD NextId() { return g_nextId.fetch_add(4); }

// Thread ids to records, for PostThreadMessageW.
std::mutex& ThreadsLock() {
    // Not destroyed at exit, because the program threads are detached and may still be ending
    // then.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Weak pointers, so this map does not keep a finished thread's record alive. Callers hold
// ThreadsLock().
std::map<DWORD, std::weak_ptr<ThreadRecord>>& Threads() {
    static auto* threads = new std::map<DWORD, std::weak_ptr<ThreadRecord>>;
    return *threads;
}

std::shared_ptr<ProcessRecord> MakeProcess(std::u16string image, std::u16string commandLine) {
    auto p = std::make_shared<ProcessRecord>();
    p->id = NextId();
    p->imagePath = std::move(image);
    // An empty command line becomes the image path in quotes, so programs can count on a first
    // word being there.
    p->commandLine = commandLine.empty() ? u"\"" + p->imagePath + u"\"" : std::move(commandLine);
    p->environment = DefaultEnvironment();
    std::u16string folder = p->imagePath;
    size_t cut = folder.find_last_of(u"\\/");
    // Keeps the trailing separator, which the folder searches need because they append the name
    // directly.
    p->currentDirectory = cut == std::u16string::npos ? u"C:\\" : folder.substr(0, cut + 1);
    // Must follow the assignment of imagePath, from which the module's path and name are taken.
    p->mainModule = MakeMainModule(p.get());
    return p;
}

// Stands for the host itself: threads that were not started through StartThread belong to it. It
// is made on first use and is not destroyed.
std::shared_ptr<ProcessRecord>& HostProcess() {
    static auto* host = new std::shared_ptr<ProcessRecord>(
        MakeProcess(u"C:\\Windows\\System32\\hxhost.exe", u""));
    return *host;
}

// The thread record owns a reference to its process, so the process record outlives its threads
// even when all handles to it are closed.
std::shared_ptr<ThreadRecord> MakeThread(std::shared_ptr<ProcessRecord> process) {
    auto t = std::make_shared<ThreadRecord>();
    t->id = NextId();
    t->process = std::move(process);
    std::lock_guard hold(ThreadsLock());
    Threads()[t->id] = t;
    return t;
}

void EndThread(ThreadRecord* t, DWORD code);

// The calling thread's record. A host thread that ends with its record still live (one no
// program started) ends as a thread of the host's process: its mutexes are abandoned.
struct SelfHolder {
    std::shared_ptr<ThreadRecord> record;
    // Does nothing for program threads, since RunThread clears the record before it returns.
    ~SelfHolder() {
        if (record && !record->done)
            EndThread(record.get(), 0);
    }
};
// Filled by RunThread for program threads, and by the first CurrentThread() call on any other host
// thread.
thread_local SelfHolder t_holder;

// Unwinds a thread to its start for ExitThread and ExitProcess; never leaves the stand-in.
struct ThreadExit {
    DWORD code;
    // True for ExitProcess: RunThread then ends the process even if the thread is not the main
    // one.
    bool process;
};

// Frees the modules and closes the handles, then signals the process: whoever waits for it
// finds its named objects gone.
void EndProcess(ProcessRecord* p, DWORD code) {
    {
        // Tested and set under one lock, so when the main thread returns while another calls
        // ExitProcess, one of them does the cleanup and its exit code counts. The other returns at
        // once.
        std::lock_guard hold(hx::kernel::DispatcherLock());
        if (p->ending)
            return;
        p->ending = true;
    }
    // Modules go first, so a DllMain being detached still finds the process's handles open.
    FreeProcessModules(p);
    std::map<ULONG_PTR, std::shared_ptr<Object>> handles;
    {
        std::lock_guard hold(p->lock);
        // Swapped out so that the objects' destructors run without the process lock.
        handles.swap(p->handles);
    }
    handles.clear();  // named objects go with their last handle
    EndKernelProcess(p->id);
    {
        // The exit code is stored in the same locked section as done, so whoever sees the process
        // finished also reads its final code.
        std::lock_guard hold(hx::kernel::DispatcherLock());
        p->done = true;
        p->exitCode = code;
    }
    WakeAll();
}

void EndThread(ThreadRecord* t, DWORD code) {
    {
        // Finishing and abandoning the mutexes happen in one locked section, so no waiter can see
        // an ended thread that still owns a mutex.
        std::lock_guard hold(hx::kernel::DispatcherLock());
        t->done = true;
        t->exitCode = code;
        AbandonOwnedMutexes(t);
        ForgetThreadWindows(t);
        t->queue.reset();
    }
    WakeAll();
    // Taken after the dispatcher lock is released, so the two locks are not nested. From here
    // FindThread no longer knows the id.
    std::lock_guard hold(ThreadsLock());
    Threads().erase(t->id);
}

// Runs on the new host thread: waits while suspended, runs the start, ends the thread (and the
// process when it is the program's main thread).
void RunThread(std::shared_ptr<ThreadRecord> self, std::function<DWORD()> start, bool main) {
    hx::kernel::CountedThread counted;  // a clock advance waits for the program's threads
    // Set before any program code runs; otherwise CurrentThread() would make a second record, in
    // the host's process.
    t_holder.record = self;
    {
        std::unique_lock lock(hx::kernel::DispatcherLock());
        UserWait wait(self.get());
        // A loop, because a wake meant for something else must not start a suspended thread.
        // ResumeThread clears the flag under this same lock.
        while (self->suspended)
            wait.Sleep(lock);
    }
    DWORD code = 0;
    // Starts as main, so returning from the main thread, or calling ExitThread on it, ends the
    // process as well. A worker calling ExitProcess(3) arrives in the catch with code 3 and
    // process true, with the same effect.
    bool endProcess = main;
    try {
        code = start();
    } catch (const ThreadExit& exit) {
        code = exit.code;
        endProcess = endProcess || exit.process;
    }
    EndThread(self.get(), code);
    if (endProcess)
        EndProcess(self->process.get(), code);
    // Released here so that SelfHolder's destructor finds nothing left to end.
    t_holder.record.reset();
}

// Returns null if the host could not make a thread. The thread is detached, so its end is seen
// through the record and not by joining.
std::shared_ptr<ThreadRecord> StartThread(std::shared_ptr<ProcessRecord> process,
                                          std::function<DWORD()> start, bool suspended,
                                          bool main) {
    auto t = MakeThread(std::move(process));
    t->suspended = suspended;
    // Begun before the host thread exists and undone in the catch, where no thread was created to
    // do it.
    hx::kernel::ActivityBegin();
    try {
        std::thread(RunThread, t, std::move(start), main).detach();
    } catch (...) {
        hx::kernel::ActivityEnd();
        // Takes the unused record out of the thread map again and marks it done.
        EndThread(t.get(), 0);
        return nullptr;
    }
    return t;
}

}  // namespace process_detail

using namespace process_detail;

// Does not return null. The pointer belongs to the calling thread's holder; to keep it beyond the
// thread's life, take a shared_ptr.
ThreadRecord* CurrentThread() {
    if (!t_holder.record)
        t_holder.record = MakeThread(HostProcess());
    return t_holder.record.get();
}
ProcessRecord* CurrentProcess() { return CurrentThread()->process.get(); }
std::shared_ptr<ProcessRecord> CurrentProcessShared() { return CurrentThread()->process; }

// Puts the object in the calling process's table. Inserting one object twice gives two values, and
// the object lives until both are closed and no one else refers to it.
HANDLE InsertHandle(std::shared_ptr<Object> object) {
    ProcessRecord* p = CurrentProcess();
    const ULONG_PTR value = g_nextHandle.fetch_add(4);
    std::lock_guard hold(p->lock);
    p->handles[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

// Returns a shared reference, so the object stays alive for the caller even if another thread
// closes the handle meanwhile. An unknown value gives null.
std::shared_ptr<Object> LookupHandle(HANDLE handle) {
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    // The two pseudo-handles are not in any table and are resolved against the calling thread.
    if (handle == GetCurrentProcess())
        return CurrentProcessShared();
    if (handle == GetCurrentThread())
        return CurrentThread()->shared_from_this();
    ProcessRecord* p = CurrentProcess();
    std::lock_guard hold(p->lock);
    auto it = p->handles.find(value);
    return it == p->handles.end() ? nullptr : it->second;
}

// Hands the object to the caller so that its last reference is dropped after the process lock is
// released.
bool RemoveHandle(HANDLE handle, std::shared_ptr<Object>* removed) {
    ProcessRecord* p = CurrentProcess();
    std::lock_guard hold(p->lock);
    auto it = p->handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == p->handles.end())
        return false;
    *removed = std::move(it->second);
    p->handles.erase(it);
    return true;
}

std::u16string Upcase(std::u16string_view s) { return hx::wdk::UpcaseName(s); }
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    return hx::wdk::NamesEqual(a, b);
}

}  // namespace hx::win32

using namespace hx::win32;

// Kept per thread record, so calls on other threads do not disturb it.
DWORD GetLastError() { return CurrentThread()->lastError; }
void SetLastError(DWORD dwErrCode) { CurrentThread()->lastError = dwErrCode; }

// Runs a function of the host as a program. No image is mapped, unlike in CreateProcessW, and the
// caller gets a process handle but none for the thread.
HANDLE HxStartProgram(const std::u16string& imagePath, const std::u16string& commandLine,
                      HxProgramEntry entry) {
    if (!entry || imagePath.empty())
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    auto process = MakeProcess(imagePath, commandLine);
    HANDLE h = InsertHandle(process);
    if (!StartThread(process, std::move(entry), false, true)) {
        CloseHandle(h);
        return Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }
    return h;
}

namespace hx::win32::process_detail {

// Where the first word of a command line starts and ends (quotes taken off), and where the
// arguments after it begin.
struct CommandWords {
    std::u16string program;
    size_t arguments = 0;
};
// For "C:\My App\a.exe" -x, quotes included, the closing quote is at 16, so the program is the 15
// characters from 1, scanning resumes at 17, and the arguments begin at 18.
CommandWords SplitCommand(std::u16string_view line) {
    CommandWords out;
    size_t at = 0;
    if (!line.empty() && line[0] == u'"') {
        // Without a closing quote the rest of the line is the program and there are no arguments.
        const size_t close = line.find(u'"', 1);
        out.program = line.substr(1, close == std::u16string_view::npos ? close : close - 1);
        at = close == std::u16string_view::npos ? line.size() : close + 1;
    } else {
        // With no blank in the line, find_first_of gives npos and min turns that into the line's
        // length.
        at = std::min(line.find_first_of(u" \t"), line.size());
        out.program = line.substr(0, at);
    }
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t'))
        ++at;
    out.arguments = at;
    return out;
}

// The image a command line's program name stands for, as CreateProcessW looks for it.
bool FindProgramImage(std::u16string name, bool search, ResolvedPath* found) {
    const size_t base = name.find_last_of(u"\\/");
    const bool bare = base == std::u16string::npos && !(name.size() >= 2 && name[1] == u':');
    std::vector<std::u16string> candidates;
    if (search) {
        // Looks for a dot only after the last separator, so "C:\v1.2\tool" still becomes
        // "C:\v1.2\tool.exe".
        if (name.find(u'.', base == std::u16string::npos ? 0 : base) == std::u16string::npos)
            name += u".exe";
        if (bare) {
            ProcessRecord* p = CurrentProcess();
            std::u16string current;
            {
                std::lock_guard hold(p->lock);
                current = p->currentDirectory;
            }
            // The order decides which of several files of one name runs: the calling program's
            // folder, its current folder, System32, then Windows.
            for (const std::u16string& folder :
                 {p->imagePath.substr(0, p->imagePath.find_last_of(u"\\/") + 1), current,
                  std::u16string(u"C:\\Windows\\System32\\"),
                  std::u16string(u"C:\\Windows\\")})
                candidates.push_back(folder + name);
        }
    }
    // Reached for an explicit application name and for a command-line name that has a path.
    if (candidates.empty())
        candidates.push_back(name);
    for (const std::u16string& c : candidates) {
        if (ResolvePath(c, found) == ERROR_SUCCESS && found->exists && !found->directory)
            return true;
    }
    return false;
}

// What a program's main thread and CreateProcessW say to each other about the image's load.
struct ImageLoad {
    std::mutex lock;
    std::condition_variable done;
    // The wait tests this flag, so an answer given before CreateProcessW starts waiting is not
    // lost and a spurious wake does no harm.
    bool answered = false;
    DWORD error = ERROR_SUCCESS;
};

}  // namespace hx::win32::process_detail

// Starts the program on a new host thread and waits until its image has loaded or failed, so a bad
// image is reported here and not as an exit code. Security attributes and handle inheritance are
// ignored; an environment block or CREATE_SUSPENDED is refused.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    const bool named = lpApplicationName && *lpApplicationName;
    const bool commanded = lpCommandLine && *lpCommandLine;
    if (!lpProcessInformation || (!named && !commanded) || lpEnvironment ||
        (dwCreationFlags & CREATE_SUSPENDED))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::u16string line = commanded ? std::u16string(lpCommandLine) : std::u16string();
    const CommandWords words = SplitCommand(line);
    ResolvedPath image;
    if (!FindProgramImage(named ? std::u16string(lpApplicationName) : words.program, !named,
                          &image))
        return Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    if (!commanded)
        line = u"\"" + image.full + u"\"";
    // Without a command line this is the offset of the terminator, so the program receives an
    // empty argument string.
    const size_t arguments = commanded ? words.arguments : line.size();
    std::u16string folder;
    if (lpCurrentDirectory && *lpCurrentDirectory) {
        ResolvedPath f;
        if (ResolvePath(lpCurrentDirectory, &f) != ERROR_SUCCESS || !f.exists || !f.directory)
            return Fail<BOOL>(ERROR_DIRECTORY, FALSE);
        folder = f.full;
        // Searches append names straight to this folder, so it must end in a separator.
        if (folder.back() != u'\\')
            folder += u'\\';
    }
    // wShowWindow counts only when the caller set the flag that declares it.
    const int show = lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW)
                         ? lpStartupInfo->wShowWindow
                         : SW_SHOWDEFAULT;

    auto process = MakeProcess(image.full, line);
    // Written before the thread starts, while nobody else can see the process, so no lock is
    // needed.
    if (!folder.empty())
        process->currentDirectory = folder;
    // Shared by both sides, because the new thread may still be notifying after CreateProcessW has
    // stopped waiting.
    auto load = std::make_shared<ImageLoad>();
    const std::string host = image.host;
    auto main = [load, host, arguments, show]() -> DWORD {
        ProcessRecord* self = CurrentProcess();
        DWORD error = ERROR_SUCCESS;
        // Mapped on the new thread, where CurrentProcess() is already the new process.
        PHX_WWINMAIN entry = MapProgramImage(self, host, &error);
        {
            std::lock_guard hold(load->lock);
            load->answered = true;
            load->error = error;
        }
        load->done.notify_all();
        // The load error becomes the exit code, and RunThread then ends the process as usual.
        if (!entry)
            return error;
        // The offset was computed on line, which MakeProcess stored unchanged because it is not
        // empty. The pointer goes into the record's own string.
        return DWORD(entry(reinterpret_cast<HINSTANCE>(self->mainModule), nullptr,
                           self->commandLine.data() + arguments, show));
    };
    auto thread = StartThread(process, std::move(main), false, true);
    if (!thread)
        return Fail<BOOL>(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    DWORD error = ERROR_SUCCESS;
    {
        std::unique_lock hold(load->lock);
        load->done.wait(hold, [&] { return load->answered; });
        error = load->error;
    }
    if (error != ERROR_SUCCESS)
        return Fail<BOOL>(error, FALSE);
    // Handles are made only after a successful load, so a failure leaves nothing to close and the
    // output structure untouched. The caller closes both.
    lpProcessInformation->hProcess = InsertHandle(process);
    lpProcessInformation->hThread = InsertHandle(thread);
    lpProcessInformation->dwProcessId = process->id;
    lpProcessInformation->dwThreadId = thread->id;
    return TRUE;
}

// Answers 0 for a handle that is not a process; ids start at 4, so 0 is not a real one.
DWORD HxProcessIdOf(HANDLE process) {
    auto p = LookupAs<ProcessRecord>(process, Kind::Process);
    return p ? p->id : 0;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress)
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    // Passes main as false: returning from this function ends the thread and leaves the process
    // running.
    auto t = StartThread(CurrentProcessShared(), [=] { return lpStartAddress(lpParameter); },
                         (dwCreationFlags & CREATE_SUSPENDED) != 0, false);
    if (!t)
        return Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    if (lpThreadId)
        *lpThreadId = t->id;
    return InsertHandle(t);
}

// Like CreateThread, but failure is 0 and sets no last error here. The result is an ordinary
// handle that CloseHandle must release.
uintptr_t _beginthreadex(void*, unsigned, _beginthreadex_proc_type start_address, void* arglist,
                         unsigned initflag, unsigned* thrdaddr) {
    if (!start_address)
        return 0;
    auto t = StartThread(CurrentProcessShared(), [=] { return DWORD(start_address(arglist)); },
                         (initflag & CREATE_SUSPENDED) != 0, false);
    if (!t)
        return 0;
    if (thrdaddr)
        *thrdaddr = t->id;
    return reinterpret_cast<uintptr_t>(InsertHandle(t));
}

void _endthreadex(unsigned retval) { ExitThread(retval); }

DWORD ResumeThread(HANDLE hThread) {
    auto t = LookupAs<ThreadRecord>(hThread, Kind::Thread);
    if (!t)
        return Fail<DWORD>(ERROR_INVALID_HANDLE, DWORD(-1));
    std::lock_guard hold(hx::kernel::DispatcherLock());
    // Suspension is a flag and not a count, so the answer is 1 for the call that releases the
    // thread and 0 for later ones.
    const DWORD previous = t->suspended ? 1 : 0;
    t->suspended = false;
    WakeThread(t.get());
    return previous;
}

// Leaves by exception, so destructors on the stack run on the way to RunThread's catch. Code in
// between that catches everything must rethrow, or the thread goes on.
void ExitThread(DWORD dwExitCode) { throw ThreadExit{dwExitCode, false}; }

void ExitProcess(UINT uExitCode) {
    if (CurrentProcess() == HostProcess().get())
        std::exit(int(uExitCode));  // the host's own process is the real one
    throw ThreadExit{uExitCode, true};
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto t = LookupAs<ThreadRecord>(hThread, Kind::Thread);
    // A bad handle takes precedence over a missing output pointer when the error is chosen.
    if (!t || !lpExitCode)
        return Fail<BOOL>(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard hold(hx::kernel::DispatcherLock());
    *lpExitCode = t->exitCode;
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto p = LookupAs<ProcessRecord>(hProcess, Kind::Process);
    if (!p || !lpExitCode)
        return Fail<BOOL>(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard hold(hx::kernel::DispatcherLock());
    *lpExitCode = p->exitCode;
    return TRUE;
}

// The same value means a different object to each caller; DuplicateHandle turns it into a real
// handle that others can use.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(LONG_PTR(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(LONG_PTR(-2)); }
DWORD GetCurrentProcessId() { return CurrentProcess()->id; }
DWORD GetCurrentThreadId() { return CurrentThread()->id; }
// Points into the process record, so a program that writes through it changes its own command
// line.
LPWSTR GetCommandLineW() { return CurrentProcess()->commandLine.data(); }

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<Object> removed;
    if (!RemoveHandle(hObject, &removed))
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (removed->GetKind() == Kind::Find) {
        // Search handles close with FindClose only.
        ProcessRecord* p = CurrentProcess();
        std::lock_guard hold(p->lock);
        // Put back under its old value, so the refused handle keeps working for FindClose.
        p->handles[reinterpret_cast<ULONG_PTR>(hObject)] = std::move(removed);
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    }
    // Drops this handle's reference outside the process lock; the object is destroyed here if it
    // was the last one.
    removed.reset();
    return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                     HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle, DWORD,
                     BOOL, DWORD dwOptions) {
    if (hSourceProcessHandle != GetCurrentProcess() ||
        hTargetProcessHandle != GetCurrentProcess() || !lpTargetHandle)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);  // only within the calling process
    // Resolves pseudo-handles too, so duplicating GetCurrentThread() gives a handle that names
    // this thread from anywhere in the process.
    auto object = LookupHandle(hSourceHandle);
    if (!object || object->GetKind() == Kind::Find)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    *lpTargetHandle = InsertHandle(object);
    // Closed after the new handle exists, so the object keeps at least one reference throughout.
    // Of the options, this one alone has an effect.
    if (dwOptions & DUPLICATE_CLOSE_SOURCE)
        CloseHandle(hSourceHandle);
    return TRUE;
}

namespace hx::win32 {

// Null for an unknown id or an ended thread. The returned reference keeps the record alive after
// the lock is released.
std::shared_ptr<ThreadRecord> FindThread(DWORD id) {
    std::lock_guard hold(ThreadsLock());
    auto it = Threads().find(id);
    return it == Threads().end() ? nullptr : it->second.lock();
}

}  // namespace hx::win32

// Modules: the project's own shared objects installed in the sandbox under their Windows names
// (opened with dlopen, RTLD_LOCAL), reference counted per process, and the built-in system
// modules whose exports are a table.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <d3d9.h>
#include <hxwin32.h>
#include <objbase.h>

#include "platform/win32/Win32Internal.h"
#include "platform/win32/kernel32/Win32Path.h"

namespace hx::win32 {

namespace module_detail {

// Folds only ASCII A-Z and leaves other characters alone, so "NTDLL.DLL" becomes "ntdll.dll".
// Table keys and module names are compared in this form.
std::u16string LowerModuleName(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    }
    return out;
}

// Allocated once and not destroyed, so threads still running while the host process exits can take
// it. It guards the table behind Builtins() and is separate from a process's own lock.
std::mutex& BuiltinLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

using ExportTable = std::map<std::string, FARPROC>;

FARPROC Proc(auto* f) { return HxExport(f); }

// Builds a new table at each call, so HxResetBuiltinExports can return to it whatever tests have
// changed. Module keys must be lower case and carry their extension, because lookups fold the name
// first; export names are matched with their case.
std::map<std::u16string, ExportTable> StandardExports() {
    std::map<std::u16string, ExportTable> t;
    t[u"kernel32.dll"] = {
        {"GetTickCount", Proc(&GetTickCount)},
        {"GetVersionExW", Proc(&GetVersionExW)},
        {"GetModuleFileNameW", Proc(&GetModuleFileNameW)},
        {"LoadLibraryW", Proc(&LoadLibraryW)},
        {"GetProcAddress", Proc(&GetProcAddress)},
        {"FreeLibrary", Proc(&FreeLibrary)},
        {"Sleep", Proc(&Sleep)},
    };
    t[u"ntdll.dll"] = {{"RtlGetNtVersionNumbers", Proc(&RtlGetNtVersionNumbers)}};
    t[u"d3d9.dll"] = {{"Direct3DCreate9", Proc(&Direct3DCreate9)}};
    t[u"ole32.dll"] = {
        {"CLSIDFromString", Proc(&CLSIDFromString)},
        {"IIDFromString", Proc(&IIDFromString)},
        {"StringFromGUID2", Proc(&StringFromGUID2)},
    };
    return t;
}

// Callers hold BuiltinLock() for as long as they use the reference, since the HxSet, HxRemove and
// HxReset functions change the same map.
std::map<std::u16string, ExportTable>& Builtins() {
    static auto* table = new std::map<std::u16string, ExportTable>(StandardExports());
    return *table;
}

// The built-in module a bare name stands for ("ntdll", "NTDLL.DLL", "C:\Windows\System32\ntdll.dll").
std::u16string BuiltinName(std::u16string_view name) {
    std::u16string lower = LowerModuleName(name);
    const size_t cut = lower.find_last_of(u"\\/");
    if (cut != std::u16string::npos) {
        const std::u16string folder = lower.substr(0, cut);
        // A path into any other folder is not a built-in: "D:\App\ntdll.dll" gives the folder
        // "d:\app" and an empty answer, and LoadLibraryExW then looks for a real file.
        if (folder != u"c:\\windows\\system32" && folder != u"c:\\windows\\syswow64" &&
            folder != u"c:/windows/system32")
            return {};
        lower = lower.substr(cut + 1);
    }
    // Runs after the folder is cut off, so a dot in a folder name does not count as an extension.
    if (lower.find(u'.') == std::u16string::npos)
        lower += u".dll";
    std::lock_guard hold(BuiltinLock());
    // The empty string means "not built in". A module dropped by HxRemoveBuiltinModule also ends
    // here, so its name falls through to the file search.
    return Builtins().count(lower) ? lower : std::u16string();
}

// An HMODULE is the address of its LoadedModule. The handle is compared and not dereferenced, so a
// stale or made-up value yields null. The caller holds p->lock, and the pointer is good only under
// it, because FreeLibrary may destroy the record.
LoadedModule* Find(ProcessRecord* p, HMODULE h) {
    for (auto& m : p->modules) {
        if (reinterpret_cast<HMODULE>(m.get()) == h)
            return m.get();
    }
    return nullptr;
}

// Where a bare name is looked for: the program's folder, System32, Windows, the current folder.
std::vector<std::u16string> SearchPaths(ProcessRecord* p, std::u16string_view name) {
    std::vector<std::u16string> out;
    // A name with a separator or a drive prefix is tried just as given, with no folder search.
    if (name.find_first_of(u"\\/") != std::u16string_view::npos ||
        (name.size() >= 2 && name[1] == u':')) {
        out.emplace_back(name);
        return out;
    }
    // Keeps the trailing separator: "C:\App\tool.exe" has its last one at index 6, so the first 7
    // characters, "C:\App\", remain. Without a separator npos + 1 wraps to 0 and the folder is
    // empty.
    std::u16string folder = p->imagePath.substr(0, p->imagePath.find_last_of(u"\\/") + 1);
    std::u16string current;
    {
        std::lock_guard hold(p->lock);
        current = p->currentDirectory;
    }
    for (const std::u16string& f :
         {folder, std::u16string(u"C:\\Windows\\System32\\"), std::u16string(u"C:\\Windows\\"),
          current}) {
        // Folder and name are joined with nothing between them, so the current folder has to be
        // stored with its trailing separator.
        std::u16string path = f;
        path += name;
        out.push_back(std::move(path));
    }
    return out;
}

}  // namespace module_detail

using namespace module_detail;

// Called by MakeProcess before any other thread knows the process, hence no lock. The list owns
// the record; moving the unique_ptr leaves the address unchanged, so the returned pointer stays
// good until FreeProcessModules.
LoadedModule* MakeMainModule(ProcessRecord* process) {
    auto m = std::make_unique<LoadedModule>();
    m->path = process->imagePath;
    m->name = process->imagePath.substr(process->imagePath.find_last_of(u"\\/") + 1);
    m->references = 1;
    LoadedModule* raw = m.get();
    process->modules.push_back(std::move(m));
    return raw;
}

std::u16string ModulePath(const LoadedModule* module) { return module->path; }

// Runs on the new program's main thread. Returns wWinMain, or null with the reason in *error,
// which is preset to the bad-format answer so that the dlopen and dlsym failures below need not
// set it.
PHX_WWINMAIN MapProgramImage(ProcessRecord* process, const std::string& host, DWORD* error) {
    namespace fs = std::filesystem;
    *error = ERROR_BAD_EXE_FORMAT;
    // The loader keeps one mapping per file: a copy of its own gives the process fresh globals.
    std::error_code e;
    // Host process id plus record id make the name unique among live programs: pid 4120, process 8
    // and "tool" give "hx-image-4120-8-tool".
    const fs::path copy = fs::temp_directory_path(e) /
                          ("hx-image-" + std::to_string(getpid()) + "-" +
                           std::to_string(process->id) + "-" + fs::path(host).filename().string());
    // The first test of e catches a failed temp_directory_path before copy_file reuses the same
    // variable.
    if (e || !fs::copy_file(host, copy, fs::copy_options::overwrite_existing, e) || e) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of the program.
    // RTLD_NODELETE keeps the code mapped after dlclose, so pointers into it stay valid.
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto entry = library ? reinterpret_cast<PHX_WWINMAIN>(dlsym(library, "wWinMain")) : nullptr;
    if (!entry) {
        if (library)
            dlclose(library);
        fs::remove(copy, e);
        return nullptr;
    }
    // From here the main module owns the mapping and the temporary copy; FreeProcessModules closes
    // the one and deletes the other.
    std::lock_guard hold(process->lock);
    process->mainModule->host = host;
    process->mainModule->copy = copy.string();
    process->mainModule->library = library;
    *error = ERROR_SUCCESS;
    return entry;
}

// Called once per process by EndProcess. The list is swapped out under the lock and torn down
// without it, so a DllMain may call module functions that take the lock; they find no modules by
// then.
void FreeProcessModules(ProcessRecord* process) {
    std::vector<std::unique_ptr<LoadedModule>> modules;
    {
        std::lock_guard hold(process->lock);
        modules.swap(process->modules);
        // Cleared in the same locked section as the list, since the record it points to is
        // destroyed when this function returns.
        process->mainModule = nullptr;
    }
    // Detached in the reverse order of their loads.
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        // The main module was the first entry, so it comes last here. The records themselves live
        // until the loop is over.
        LoadedModule* m = it->get();
        if (m->dllMain)
            m->dllMain(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_DETACH, nullptr);
        if (m->library)
            dlclose(m->library);
        if (!m->copy.empty()) {
            std::error_code ignored;
            std::filesystem::remove(m->copy, ignored);
        }
    }
}

}  // namespace hx::win32

using namespace hx::win32;

// The file handle and flags are ignored. Built-in modules are tried first, so a bare "d3d9" gets
// the built-in one even if the program's folder holds a file of that name. Otherwise the file is
// searched for, matched against modules already loaded, and opened with dlopen.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) {
    if (!lpLibFileName || !*lpLibFileName)
        return Fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
    ProcessRecord* p = CurrentProcess();
    const std::u16string_view name(lpLibFileName);

    const std::u16string builtin = BuiltinName(name);
    if (!builtin.empty()) {
        // Search and insertion share one locked section, so two threads loading the same built-in
        // end up with one record and two references.
        std::lock_guard hold(p->lock);
        for (auto& m : p->modules) {
            if (m->builtin == builtin) {
                ++m->references;
                return reinterpret_cast<HMODULE>(m.get());
            }
        }
        auto m = std::make_unique<LoadedModule>();
        m->builtin = builtin;
        m->name = builtin;
        // Reports System32 whichever form was asked for, including a SysWOW64 path.
        m->path = u"C:\\Windows\\System32\\" + builtin;
        m->references = 1;
        HMODULE h = reinterpret_cast<HMODULE>(m.get());
        p->modules.push_back(std::move(m));
        return h;
    }

    ResolvedPath found;
    bool have = false;
    for (const std::u16string& candidate : SearchPaths(p, name)) {
        ResolvedPath r;
        // A missing file or a directory of that name does not end the search; the next folder is
        // tried.
        if (ResolvePath(candidate, &r) == ERROR_SUCCESS && r.exists && !r.directory) {
            found = r;
            have = true;
            break;
        }
    }
    if (!have)
        return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
    char real[4096];
    // Symbolic links are resolved so that different names for one file compare equal below. If
    // realpath fails, the path is used as it was found.
    std::string host = realpath(found.host.c_str(), real) ? real : found.host;
    {
        std::lock_guard hold(p->lock);
        for (auto& m : p->modules) {
            // A module already loaded gains a reference, and its DllMain is not called again.
            // Built-in records have no host path, which the empty test skips.
            if (!m->host.empty() && m->host == host) {
                ++m->references;
                return reinterpret_cast<HMODULE>(m.get());
            }
        }
    }
    void* library = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return Fail<HMODULE>(ERROR_BAD_EXE_FORMAT, nullptr);
    auto m = std::make_unique<LoadedModule>();
    m->path = found.full;
    m->name = found.full.substr(found.full.find_last_of(u'\\') + 1);
    m->host = host;
    m->library = library;
    m->references = 1;
    // DllMain is optional; without it the module loads with no attach call.
    m->dllMain = reinterpret_cast<PHX_DLLMAIN>(dlsym(library, "DllMain"));
    LoadedModule* raw = m.get();
    HMODULE h = reinterpret_cast<HMODULE>(raw);
    // Called without the process lock, so it may load further modules. The record joins the list
    // only after success; on FALSE it is dropped and gets no detach call.
    if (raw->dllMain && !raw->dllMain(h, DLL_PROCESS_ATTACH, nullptr)) {
        dlclose(library);
        return Fail<HMODULE>(ERROR_DLL_INIT_FAILED, nullptr);
    }
    std::lock_guard hold(p->lock);
    p->modules.push_back(std::move(m));
    return h;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    ProcessRecord* p = CurrentProcess();
    std::u16string builtin;
    void* library = nullptr;
    {
        std::lock_guard hold(p->lock);
        LoadedModule* m = Find(p, hModule);
        if (!m)
            return Fail<FARPROC>(ERROR_MOD_NOT_FOUND, nullptr);
        // Copied out because the record may go away once the lock is released.
        builtin = m->builtin;
        library = m->library;
    }
    // A value that fits in 16 bits is an ordinal and no pointer, so it must be turned away before
    // anything reads it as a string. Null is caught by the same test.
    if (!lpProcName || (reinterpret_cast<ULONG_PTR>(lpProcName) >> 16) == 0)
        return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);  // ordinals are not exported
    if (!builtin.empty()) {
        // Looked up afresh on each call, so a change made by HxSetBuiltinExport shows in modules
        // that are already loaded. Addresses fetched earlier are unaffected.
        std::lock_guard hold(BuiltinLock());
        auto& table = Builtins()[builtin];
        auto it = table.find(lpProcName);
        if (it == table.end() || !it->second)
            return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
        return it->second;
    }
    if (!library)
        return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);  // the program's own image
    void* symbol = dlsym(library, lpProcName);
    if (!symbol)
        return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
    // A test module may hide some of its exports, standing in for a build that lacks them.
    using HiddenFn = int (*)(const char*);
    // The hook is optional; a nonzero answer makes an existing symbol look absent.
    if (auto hidden = reinterpret_cast<HiddenFn>(dlsym(library, "HxExportHidden")))
        if (hidden(lpProcName))
            return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
    return reinterpret_cast<FARPROC>(symbol);
}

// Balances one load: after three loads of a module the first two calls just count down and the
// third unloads it. The main module is refused and stays until its process ends.
BOOL FreeLibrary(HMODULE hLibModule) {
    ProcessRecord* p = CurrentProcess();
    std::unique_ptr<LoadedModule> gone;
    {
        std::lock_guard hold(p->lock);
        auto it = std::find_if(p->modules.begin(), p->modules.end(), [&](const auto& m) {
            return reinterpret_cast<HMODULE>(m.get()) == hLibModule;
        });
        if (it == p->modules.end() || it->get() == p->mainModule)
            return Fail<BOOL>(ERROR_MOD_NOT_FOUND, FALSE);
        if (--(*it)->references > 0)
            return TRUE;
        // Taken off the list under the lock but torn down outside it, so DllMain may call back
        // into this code.
        gone = std::move(*it);
        p->modules.erase(it);
    }
    // Detach comes before dlclose, because DllMain's code lives in the library being closed.
    if (gone->dllMain)
        gone->dllMain(hLibModule, DLL_PROCESS_DETACH, nullptr);
    if (gone->library)
        dlclose(gone->library);
    return TRUE;
}

// Adds no reference, so the result must not be passed to FreeLibrary. Null asks for the program's
// own module.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    ProcessRecord* p = CurrentProcess();
    std::lock_guard hold(p->lock);
    if (!lpModuleName)
        return reinterpret_cast<HMODULE>(p->mainModule);
    std::u16string wanted = LowerModuleName(lpModuleName);
    // The folder is ignored: "C:\App\Codec.DLL" and "codec" both search for "codec.dll", and the
    // first match in load order wins.
    wanted = wanted.substr(wanted.find_last_of(u"\\/") + 1);
    if (wanted.find(u'.') == std::u16string::npos)
        wanted += u".dll";
    for (auto& m : p->modules) {
        if (LowerModuleName(m->name) == wanted)
            return reinterpret_cast<HMODULE>(m.get());
    }
    return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    ProcessRecord* p = CurrentProcess();
    std::u16string path;
    {
        std::lock_guard hold(p->lock);
        LoadedModule* m = hModule ? Find(p, hModule) : p->mainModule;
        if (!m)
            return Fail<DWORD>(ERROR_MOD_NOT_FOUND, 0);
        path = m->path;
    }
    if (!lpFilename || nSize == 0)
        return Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, 0);
    // The size leaves out the terminator, so an equal size is already too long. For a path of 10
    // characters, nSize 10 stores 9 and a zero and returns 10 with an error; nSize 11 stores it
    // whole and returns 10 with success.
    if (path.size() >= nSize) {
        // Truncated and terminated, answering the buffer's size (as Windows Vista and later).
        std::copy_n(path.begin(), nSize - 1, lpFilename);
        lpFilename[nSize - 1] = 0;
        return Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, nSize);
    }
    std::copy(path.begin(), path.end(), lpFilename);
    lpFilename[path.size()] = 0;
    SetError(ERROR_SUCCESS);
    return DWORD(path.size());
}

void HxSetBuiltinExport(const std::u16string& module, const std::string& name, FARPROC proc) {
    std::u16string lower = LowerModuleName(module);
    if (lower.find(u'.') == std::u16string::npos)
        lower += u".dll";
    std::lock_guard hold(BuiltinLock());
    // Creates the module if it is new, so a test can add a built-in that StandardExports lacks. A
    // null proc removes a single export and leaves the module loadable.
    auto& table = Builtins()[lower];
    if (proc)
        table[name] = proc;
    else
        table.erase(name);
}

// Affects later loads; records that processes already hold stay in their lists.
void HxRemoveBuiltinModule(const std::u16string& module) {
    std::u16string lower = LowerModuleName(module);
    if (lower.find(u'.') == std::u16string::npos)
        lower += u".dll";
    std::lock_guard hold(BuiltinLock());
    Builtins().erase(lower);
}

void HxResetBuiltinExports() {
    std::lock_guard hold(BuiltinLock());
    // Assigns into the existing map, which also drops modules added by HxSetBuiltinExport.
    Builtins() = StandardExports();
}

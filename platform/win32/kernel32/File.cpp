// Files of the simulated computer's drive: host files opened through the sandbox, with Windows'
// share modes enforced between open handles. The host file system has no hidden or read-only
// attribute, so they live in the entry's own mode bits: read-only is the owner's write bit
// cleared, hidden the sticky bit (which Linux ignores on files).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <hxwin32.h>
#include <windows.h>

#include "platform/wdk/KernelInternal.h"
#include "platform/wdk/WideText.h"
#include "platform/win32/kernel32/HidInternal.h"
#include "platform/win32/kernel32/Win32File.h"
#include "platform/win32/kernel32/DeviceIoInternal.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/kernel32/Win32Path.h"

namespace hx::win32 {
namespace file_detail {

// A generic right and the specific ones count alike; GENERIC_ALL is in both masks and so asks for
// reading and writing.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | 0x0001 /*FILE_READ_DATA*/;
constexpr DWORD kWriteRights =
    GENERIC_WRITE | GENERIC_ALL | 0x0002 /*FILE_WRITE_DATA*/ | 0x0004 /*FILE_APPEND_DATA*/;

// The object behind a file handle. OpenHostFile fills it and lists it in OpenFiles(); the
// destructor takes it off the list and closes the descriptor. The rights and share mode stay as
// they were at the open, and later opens are judged against them.
struct FileObject : Object {
    FileObject() : Object(Kind::File) {}
    ~FileObject() override;
    // -1 until OpenHostFile succeeds, so an object dropped after a failed open closes nothing.
    int fd = -1;
    bool read = false;
    bool write = false;
    bool del = false;
    DWORD share = 0;
    // Device and inode identify the file itself, so two handles opened through different names of
    // one file still meet in the share check.
    dev_t dev = 0;
    ino_t ino = 0;
    bool deleteOnClose = false;
    std::string host;
};

// Every open file of the simulated computer, for the share checks.
std::mutex& OpenLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// The pointers don't own their objects. They stay valid because each destructor removes its own
// entry under OpenLock() before the object is gone.
std::vector<FileObject*>& OpenFiles() {
    static auto* files = new std::vector<FileObject*>;
    return *files;
}

// Takes OpenLock(), so the last reference to a FileObject must not be dropped by a thread that
// holds it. An object that was never listed passes through the removal unchanged.
FileObject::~FileObject() {
    {
        std::lock_guard hold(OpenLock());
        auto& files = OpenFiles();
        files.erase(std::remove(files.begin(), files.end(), this), files.end());
    }
    if (deleteOnClose)
        unlink(host.c_str());
    if (fd >= 0)
        close(fd);
}

// Whether an open with these rights and share mode agrees with every handle open on the file
// (open lock held).
bool ShareAllows(dev_t dev, ino_t ino, bool read, bool write, bool del, DWORD share) {
    // The check runs both ways: the new open's rights must be shared by each existing handle, and
    // each existing handle's rights must be shared by the new open. A reader that shares only
    // reading thus blocks a later writer, and an existing writer blocks a later open that doesn't
    // share writing.
    for (const FileObject* f : OpenFiles()) {
        if (f->dev != dev || f->ino != ino)
            continue;
        if ((read && !(f->share & FILE_SHARE_READ)) || (write && !(f->share & FILE_SHARE_WRITE)) ||
            (del && !(f->share & FILE_SHARE_DELETE)))
            return false;
        if ((f->read && !(share & FILE_SHARE_READ)) || (f->write && !(share & FILE_SHARE_WRITE)) ||
            (f->del && !(share & FILE_SHARE_DELETE)))
            return false;
    }
    return true;
}

// Read errno before any other call that might change it. Codes outside the table become
// ERROR_ACCESS_DENIED.
DWORD ErrnoToError(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// The reverse of ApplyAttributes. A file that is neither read-only nor hidden reports
// FILE_ATTRIBUTE_ARCHIVE, so the result is not 0.
DWORD AttributesOf(const struct stat& st) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    if (st.st_mode & S_ISVTX)
        a |= FILE_ATTRIBUTE_HIDDEN;
    if (a == 0)
        a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    return a;
}

bool ApplyAttributes(const std::string& host, DWORD attributes) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return false;
    // Works on the permission bits alone. Read-only turns 0664 into 0444; clearing it gives 0644,
    // as only the owner's write bit comes back. Hidden adds the sticky bit: 0644 becomes 01644.
    // Other attributes are accepted but not stored.
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH))
                                                  : (mode | S_IWUSR);
    mode = (attributes & FILE_ATTRIBUTE_HIDDEN) ? (mode | S_ISVTX) : (mode & ~mode_t(S_ISVTX));
    return chmod(host.c_str(), mode) == 0;
}

// Whether a file is open somewhere without letting others delete it (for delete and rename).
bool OpenWithoutDeleteShare(const std::string& host) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return false;
    std::lock_guard hold(OpenLock());
    // Asks as an imaginary open that wants only delete access and shares everything (0x7 is read,
    // write and delete), so the one thing that can refuse it is a handle without
    // FILE_SHARE_DELETE.
    return !ShareAllows(st.st_dev, st.st_ino, false, false, true, 0x7);
}

void ToFileTime(const struct timespec& ts, FILETIME* out) {
    // FILETIME counts steps of 100 ns from 1601, the host seconds and nanoseconds from 1970; the
    // constant is the distance between the two. One second and 500 ns give 10000000 + 5 plus that
    // distance.
    const ULONGLONG t = ULONGLONG(ts.tv_sec) * 10000000ULL + ULONGLONG(ts.tv_nsec / 100) +
                        116444736000000000ULL;
    out->dwLowDateTime = DWORD(t);
    out->dwHighDateTime = DWORD(t >> 32);
}

// Null for an unknown handle or one of another kind. The shared pointer keeps the object, and so
// its descriptor, alive during the call even if another thread closes the handle.
std::shared_ptr<FileObject> FileOf(HANDLE h) { return LookupAs<FileObject>(h, Kind::File); }

}  // namespace file_detail

using namespace file_detail;

// Opens or creates the host file in three stages: checks on the resolved path, then open and share
// check under the lock, then registration and the handle. The order matters, as a refused open
// must leave the file's contents and the list of open files untouched.
HANDLE OpenHostFile(const ResolvedPath& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    const bool read = (access & kReadRights) != 0;
    const bool write = (access & kWriteRights) != 0;
    const bool del = (access & DELETE) != 0;
    // A folder can only be opened as it is: it needs FILE_FLAG_BACKUP_SEMANTICS, and a disposition
    // that would create or empty it is refused.
    if (path.directory) {
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW ||
            disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
            return Fail<HANDLE>(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    if (path.exists && disposition == CREATE_NEW)
        return Fail<HANDLE>(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    if (!path.exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
        return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    if (disposition == TRUNCATE_EXISTING && !write)
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    const bool truncate = path.exists && (disposition == CREATE_ALWAYS ||
                                          disposition == TRUNCATE_EXISTING);
    // Read-only is tested here rather than left to open(), because a host superuser passes the
    // permission bits. Emptying the file counts as writing.
    if (path.exists && !path.directory) {
        struct stat st;
        if (stat(path.host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR) && (write || truncate))
            return Fail<HANDLE>(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    // A folder whose host entry may not be written takes no new file, whoever runs the
    // computer (the host would let its superuser through).
    if (!path.exists) {
        // For "/box/a.txt" the slash is at 4 and the folder tested is "/box".
        const size_t slash = path.host.find_last_of('/');
        struct stat folder;
        if (slash != std::string::npos && slash > 0 &&
            stat(path.host.substr(0, slash).c_str(), &folder) == 0 && !(folder.st_mode & S_IWUSR))
            return Fail<HANDLE>(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }

    auto file = std::make_shared<FileObject>();
    file->read = read;
    file->write = write;
    file->del = del;
    file->share = share;
    file->host = path.host;

    // Held from the open until the file is listed; otherwise two conflicting opens could both pass
    // ShareAllows before either is visible to the other. It is declared after the file object, so
    // on an early return the lock is released before the destructor takes it again.
    std::lock_guard hold(OpenLock());
    bool created = false;
    int oflags = O_CLOEXEC;
    if (path.directory)
        oflags |= O_RDONLY | O_DIRECTORY;
    else
        oflags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    int fd = -1;
    if (!path.exists) {
        // O_EXCL makes the open fail if the file appeared since the path was resolved, so a
        // successful open here means this call made it.
        fd = open(path.host.c_str(), oflags | O_CREAT | O_EXCL, 0644);
        created = fd >= 0;
    } else {
        fd = open(path.host.c_str(), oflags);
    }
    if (fd < 0)
        return Fail<HANDLE>(ErrnoToError(errno), INVALID_HANDLE_VALUE);
    struct stat st;
    fstat(fd, &st);
    // A file made just now has no other handle to conflict with. For an existing one, identity
    // comes from the open descriptor, not from a second lookup of the path.
    if (!created && !ShareAllows(st.st_dev, st.st_ino, read, write, del, share)) {
        close(fd);
        return Fail<HANDLE>(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    }
    // Emptying waits until the share check has passed; opening with O_TRUNC would wipe a file that
    // another handle protects.
    if (truncate && ftruncate(fd, 0) != 0) {
        close(fd);
        return Fail<HANDLE>(ErrnoToError(errno), INVALID_HANDLE_VALUE);
    }
    // Attributes take effect only on creation. The descriptor is already open, so a new read-only
    // file can still be written through this handle.
    if (created)
        ApplyAttributes(path.host, flags & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    file->fd = fd;
    file->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;  // only once it is ours
    file->dev = st.st_dev;
    file->ino = st.st_ino;
    OpenFiles().push_back(file.get());
    HANDLE h = InsertHandle(file);
    // The open succeeded even so: with CREATE_ALWAYS and OPEN_ALWAYS Windows reports through the
    // last error that the file was there before.
    const bool existed = path.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// The descriptor is lent, not given: it still belongs to the file object and is closed with it, so
// the caller must keep the handle open and must not close the descriptor. -1 means the handle is
// no file.
int HostDescriptor(HANDLE h) {
    auto f = FileOf(h);
    return f ? f->fd : -1;
}

}  // namespace hx::win32

using namespace hx::win32;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName)
        return Fail<HANDLE>(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    // Device paths ("\\?\..." of an interface) are the kernel's, opened in the kernel's
    // process of the program.
    if (IsDeviceName(View(lpFileName)))
        return OpenDeviceFile(View(lpFileName), dwDesiredAccess);
    ResolvedPath path;
    DWORD e = ResolvePath(lpFileName, &path);
    if (e != ERROR_SUCCESS)
        return Fail<HANDLE>(e, INVALID_HANDLE_VALUE);
    return OpenHostFile(path, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                        dwFlagsAndAttributes);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    // Cleared before any check, so a failed read reports 0 bytes, even if part of the data had
    // already arrived.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    BOOL hidResult = FALSE;
    // A true return means that the handle was a HID collection and the read is settled; its
    // outcome is in hidResult.
    if (hid::Read(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, &hidResult))
        return hidResult;  // an input report of a HID collection
    auto f = file_detail::FileOf(hFile);
    if (!f)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!f->read)
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    if (!lpBuffer && nNumberOfBytesToRead)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    auto* out = static_cast<char*>(lpBuffer);
    size_t done = 0;
    // The OVERLAPPED gives a 64-bit position in two halves: OffsetHigh 1 and Offset 0x10 mean
    // 0x100000010. Without one, -1 selects read() and the descriptor's own position.
    off_t offset = lpOverlapped
                       ? off_t((ULONGLONG(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset)
                       : -1;
    // The host may return fewer bytes than asked, so the loop goes on until the request is full or
    // the file ends. A call interrupted by a signal is repeated.
    while (done < nNumberOfBytesToRead) {
        ssize_t n = offset >= 0 ? pread(f->fd, out + done, nNumberOfBytesToRead - done,
                                        offset + off_t(done))
                                : read(f->fd, out + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail<BOOL>(file_detail::ErrnoToError(errno), FALSE);
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = DWORD(done);
    if (lpOverlapped) {
        lpOverlapped->InternalHigh = done;
        // End of file shows in two ways: with an OVERLAPPED as ERROR_HANDLE_EOF, without one as
        // success with 0 bytes. A request for 0 bytes is not an end of file.
        if (done == 0 && nNumberOfBytesToRead)
            return Fail<BOOL>(ERROR_HANDLE_EOF, FALSE);
    }
    return TRUE;
}

// Mirrors ReadFile: the count is cleared first, the position comes from the OVERLAPPED or the
// descriptor, and short writes are continued until all bytes are out.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto f = file_detail::FileOf(hFile);
    if (!f)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!f->write)
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    if (!lpBuffer && nNumberOfBytesToWrite)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const auto* in = static_cast<const char*>(lpBuffer);
    size_t done = 0;
    off_t offset = lpOverlapped
                       ? off_t((ULONGLONG(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset)
                       : -1;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = offset >= 0 ? pwrite(f->fd, in + done, nNumberOfBytesToWrite - done,
                                         offset + off_t(done))
                                : write(f->fd, in + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The count stays 0 here, although earlier turns of the loop may have written part of
            // the data.
            return Fail<BOOL>(file_detail::ErrnoToError(errno), FALSE);
        }
        done += size_t(n);
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = DWORD(done);
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto f = file_detail::FileOf(hFile);
    if (!f)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    struct stat st;
    if (fstat(f->fd, &st) != 0 || !lpFileSize)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    // GetFileSizeEx has already set the last error when it fails.
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = DWORD(ULONGLONG(size.QuadPart) >> 32);
    SetError(ERROR_SUCCESS);  // INVALID_FILE_SIZE may be a true low part
    return DWORD(size.QuadPart);
}

// Works out the absolute target first and moves only if it is valid, so a refused call leaves the
// position unchanged. A target beyond the end is allowed and doesn't change the file's size.
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                      PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    auto f = file_detail::FileOf(hFile);
    if (!f)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    LONGLONG base = 0;
    if (dwMoveMethod == FILE_CURRENT) {
        base = lseek(f->fd, 0, SEEK_CUR);
    } else if (dwMoveMethod == FILE_END) {
        struct stat st;
        fstat(f->fd, &st);
        base = st.st_size;
    } else if (dwMoveMethod != FILE_BEGIN) {
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    }
    LONGLONG target;
    // From position 100 a move by -101 gives -1 and is refused; a sum that doesn't fit in 64 bits
    // is refused too, instead of wrapping round.
    if (__builtin_add_overflow(base, liDistanceToMove.QuadPart, &target) || target < 0)
        return Fail<BOOL>(ERROR_NEGATIVE_SEEK, FALSE);
    if (lseek(f->fd, off_t(target), SEEK_SET) < 0)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = target;
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
    LARGE_INTEGER distance;
    // With a high part the two halves form one signed 64-bit distance, so the low half must not be
    // sign-extended: high -1 and low -10 (0xFFFFFFF6) give -10. Without it the low part alone is
    // signed.
    distance.QuadPart = lpDistanceToMoveHigh
                            ? LONGLONG((ULONGLONG(ULONG(*lpDistanceToMoveHigh)) << 32) |
                                       ULONG(lDistanceToMove))
                            : LONGLONG(lDistanceToMove);
    LARGE_INTEGER now;
    if (!SetFilePointerEx(hFile, distance, &now, dwMoveMethod))
        return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = LONG(now.QuadPart >> 32);
    // A low part of 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, so the caller needs the cleared
    // last error to tell it from a failure.
    SetError(ERROR_SUCCESS);
    return DWORD(now.QuadPart);
}

// Sets the file's length to the current position: shorter cuts off the rest, longer adds bytes
// that read as zero.
BOOL SetEndOfFile(HANDLE hFile) {
    auto f = file_detail::FileOf(hFile);
    if (!f)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!f->write)
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    const off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(f->fd, at) != 0)
        return Fail<BOOL>(file_detail::ErrnoToError(errno), FALSE);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto f = file_detail::FileOf(hFile);
    if (!f)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!f->write)
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    fsync(f->fd);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    ResolvedPath path;
    DWORD e = ResolvePath(View(lpFileName), &path);
    if (e != ERROR_SUCCESS)
        return Fail<BOOL>(e, FALSE);
    if (!path.exists)
        return Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    if (path.directory)
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    struct stat st;
    // The host's unlink looks at the folder's permissions, not the file's, so the read-only
    // attribute has to be enforced here.
    if (stat(path.host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    // Handles that do share deletion don't stop the call. The name disappears at once, while their
    // descriptors keep reading the old contents until closed.
    if (file_detail::OpenWithoutDeleteShare(path.host))
        return Fail<BOOL>(ERROR_SHARING_VIOLATION, FALSE);
    if (unlink(path.host.c_str()) != 0)
        return Fail<BOOL>(file_detail::ErrnoToError(errno), FALSE);
    return TRUE;
}

namespace hx::win32 {
namespace file_detail {
std::atomic<HxRenameHook> g_renameHook{nullptr};
}

void BeforeRename(const std::string& from, const std::string& to) {
    // Loads the pointer once, so the null test and the call see the same hook even if
    // HxSetRenameHook changes it meanwhile.
    if (HxRenameHook hook = file_detail::g_renameHook.load())
        hook(from.c_str(), to.c_str());
}
}  // namespace hx::win32

// Null turns the hook off. It runs in the thread that renames, after MoveFileExW's checks and just
// before the host's rename.
void HxSetRenameHook(HxRenameHook hook) {
    file_detail::g_renameHook.store(hook);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    ResolvedPath from, to;
    DWORD e = ResolvePath(View(lpExistingFileName), &from);
    // The first error is kept and the later steps are skipped, so a missing source is reported
    // before anything about the target.
    if (e == ERROR_SUCCESS && !from.exists)
        e = ERROR_FILE_NOT_FOUND;
    if (e == ERROR_SUCCESS)
        e = ResolvePath(View(lpNewFileName), &to);
    if (e != ERROR_SUCCESS)
        return Fail<BOOL>(e, FALSE);
    if (from.root || to.root)
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    // A target that is the source itself is not a replacement and needs no
    // MOVEFILE_REPLACE_EXISTING.
    if (to.exists && from.host != to.host) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING))
            return Fail<BOOL>(ERROR_ALREADY_EXISTS, FALSE);
        struct stat st;
        // Replacing would remove the old target, so the rules of DeleteFileW apply to it: no
        // folder, not read-only, and no handle that refuses deletion. rename() itself checks none
        // of the handles.
        if (to.directory || (stat(to.host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)))
            return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
        if (file_detail::OpenWithoutDeleteShare(to.host))
            return Fail<BOOL>(ERROR_SHARING_VIOLATION, FALSE);
    }
    // Moving takes the old name away, so the source needs the same consent from its open handles
    // as a delete.
    if (file_detail::OpenWithoutDeleteShare(from.host))
        return Fail<BOOL>(ERROR_SHARING_VIOLATION, FALSE);
    // One rename: the old file is replaced whole or not at all.
    BeforeRename(from.host, to.host);
    if (rename(from.host.c_str(), to.host.c_str()) != 0)
        return Fail<BOOL>(file_detail::ErrnoToError(errno), FALSE);
    return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail with
    // ERROR_ALREADY_EXISTS.
    return MoveFileExW(lpExistingFileName, lpNewFileName, 0);
}

// Copies through the same handles a program would use, so the share and read-only rules apply.
// Copying a file onto itself fails: the source handle shares only reading, the second open wants
// to write, and the check comes before the emptying.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    HANDLE in = CreateFileW(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return FALSE;
    HANDLE out = CreateFileW(lpNewFileName, GENERIC_WRITE, 0, nullptr,
                             bFailIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        CloseHandle(in);
        return Fail<BOOL>(e, FALSE);
    }
    char buffer[65536];
    BOOL ok = TRUE;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
            ok = FALSE;
            break;
        }
        if (got == 0)
            break;
        if (!WriteFile(out, buffer, got, &put, nullptr)) {
            ok = FALSE;
            break;
        }
    }
    // Saved before the handles are closed, as CloseHandle may change the last error.
    DWORD e = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    if (!ok)
        return Fail<BOOL>(e, FALSE);
    SetError(ERROR_SUCCESS);
    return TRUE;
}

// Makes one level only: mkdir() fails if the parent folder is missing.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    ResolvedPath path;
    DWORD e = ResolvePath(View(lpPathName), &path);
    if (e != ERROR_SUCCESS)
        return Fail<BOOL>(e, FALSE);
    if (path.exists)
        return Fail<BOOL>(ERROR_ALREADY_EXISTS, FALSE);
    if (mkdir(path.host.c_str(), 0755) != 0)
        return Fail<BOOL>(file_detail::ErrnoToError(errno), FALSE);
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    ResolvedPath path;
    DWORD e = ResolvePath(View(lpPathName), &path);
    if (e != ERROR_SUCCESS)
        return Fail<BOOL>(e, FALSE);
    if (!path.exists)
        return Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    if (!path.directory)
        return Fail<BOOL>(ERROR_DIRECTORY, FALSE);
    if (path.root)
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    // POSIX lets rmdir() report a folder that isn't empty as either ENOTEMPTY or EEXIST.
    // ErrnoToError reads EEXIST as "already exists", which is right for creating but not here.
    if (rmdir(path.host.c_str()) != 0)
        return Fail<BOOL>(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : file_detail::ErrnoToError(errno),
                          FALSE);
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    ResolvedPath path;
    DWORD e = ResolvePath(View(lpFileName), &path);
    if (e == ERROR_SUCCESS && !path.exists)
        e = ERROR_FILE_NOT_FOUND;
    if (e != ERROR_SUCCESS)
        return Fail<DWORD>(e, INVALID_FILE_ATTRIBUTES);
    struct stat st;
    if (stat(path.host.c_str(), &st) != 0)
        return Fail<DWORD>(ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
    return file_detail::AttributesOf(st);
}

// Only read-only and hidden are kept. The value replaces both, so leaving one out clears it;
// FILE_ATTRIBUTE_NORMAL clears the two together.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    ResolvedPath path;
    DWORD e = ResolvePath(View(lpFileName), &path);
    if (e == ERROR_SUCCESS && !path.exists)
        e = ERROR_FILE_NOT_FOUND;
    if (e != ERROR_SUCCESS)
        return Fail<BOOL>(e, FALSE);
    if (!file_detail::ApplyAttributes(path.host, dwFileAttributes))
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    return TRUE;
}

// --- Searches ---------------------------------------------------------------------------------
namespace hx::win32 {
namespace find_detail {

// A search is a snapshot: FindFirstFileW collects all matches at once and FindNextFileW only steps
// through them, so later changes in the folder don't show. next is the index of the entry to hand
// out next.
struct FindObject : Object {
    FindObject() : Object(Kind::Find) {}
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

// "*" any run, "?" one character (or none at the end of the name, as Windows allows);
// case-insensitive.
bool Match(std::u16string_view pattern, std::u16string_view name) {
    if (pattern == u"*.*" || pattern == u"*")
        return true;
    // starP is the last "*" met and starN the place in the name where the text after its run
    // begins. On a mismatch the run grows by one character and matching resumes after the star.
    // "a*b" on "acbb" first takes the b at index 2, finds the pattern used up, and retries until
    // the b at index 3 ends both.
    size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == u'?' || (pattern[p] != u'*' && EqualNoCase(pattern.substr(p, 1),
                                                                      name.substr(n, 1))))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && (pattern[p] == u'*' || pattern[p] == u'?'))
        ++p;
    // "name.*" also matches "name" with no extension.
    if (p + 1 == pattern.size() && pattern[p] == u'.')
        ++p;
    if (p + 2 == pattern.size() && pattern[p] == u'.' && pattern[p + 1] == u'*')
        p += 2;
    return p == pattern.size();
}

void Fill(const std::string& host, std::u16string_view name, WIN32_FIND_DATAW* out) {
    *out = WIN32_FIND_DATAW{};
    struct stat st;
    if (stat(host.c_str(), &st) == 0) {
        out->dwFileAttributes = file_detail::AttributesOf(st);
        if (!S_ISDIR(st.st_mode)) {
            // The 64-bit size is split in two halves; a folder keeps the 0 of the cleared
            // structure.
            out->nFileSizeHigh = DWORD(ULONGLONG(st.st_size) >> 32);
            out->nFileSizeLow = DWORD(st.st_size);
        }
        file_detail::ToFileTime(st.st_mtim, &out->ftLastWriteTime);
        file_detail::ToFileTime(st.st_atim, &out->ftLastAccessTime);
        file_detail::ToFileTime(st.st_ctim, &out->ftCreationTime);
    }
    // One place stays free for the terminator, which the cleared structure already holds. Longer
    // names are cut.
    const size_t n = std::min(name.size(), size_t(MAX_PATH - 1));
    std::copy_n(name.data(), n, out->cFileName);
}

}  // namespace find_detail
}  // namespace hx::win32

// Splits the text into folder and pattern, reads the whole folder and returns the first match. The
// entries come in the host's directory order, unsorted, and no match at all is
// ERROR_FILE_NOT_FOUND.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    using namespace hx::win32::find_detail;
    if (!lpFileName || !lpFindFileData)
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::u16string_view text(lpFileName);
    // "C:\data\*.txt" gives the folder "C:\data\" and the pattern "*.txt"; a name without a
    // separator is looked up in ".". A text that ends in a separator has no pattern and finds
    // nothing.
    size_t cut = text.find_last_of(u"\\/");
    std::u16string folderName = cut == std::u16string_view::npos ? u"." : std::u16string(text.substr(0, cut + 1));
    std::u16string_view pattern = cut == std::u16string_view::npos ? text : text.substr(cut + 1);
    if (pattern.empty())
        return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    // In "C:*.txt" the drive is part of the folder, not of the pattern: folder "C:", pattern
    // "*.txt".
    if (cut == std::u16string_view::npos && text.size() >= 2 && text[1] == u':') {
        folderName = std::u16string(text.substr(0, 2));
        pattern = text.substr(2);
    }
    ResolvedPath folder;
    DWORD e = ResolvePath(folderName, &folder);
    if (e == ERROR_SUCCESS && (!folder.exists || !folder.directory))
        e = ERROR_PATH_NOT_FOUND;
    if (e != ERROR_SUCCESS)
        return Fail<HANDLE>(e, INVALID_HANDLE_VALUE);

    auto find = std::make_shared<FindObject>();
    // Without a wildcard the name must be equal apart from case, so Match's allowances for
    // trailing dots don't apply.
    const bool wild = pattern.find_first_of(u"*?") != std::u16string_view::npos;
    if (DIR* dir = opendir(folder.host.c_str())) {
        while (dirent* d = readdir(dir)) {
            std::string_view name = d->d_name;
            if ((name == "." || name == "..") && folder.root)
                continue;  // the drive's root lists neither
            std::u16string wide;
            // A host name that can't be turned into UTF-16 can't be shown to the program and is
            // left out.
            if (!hx::wdk::Utf8ToUtf16(name, &wide))
                continue;
            if (!(wild ? Match(pattern, wide) : EqualNoCase(pattern, wide)))
                continue;
            WIN32_FIND_DATAW data;
            std::string host = folder.host;
            host += '/';
            host += name;
            Fill(host, wide, &data);
            find->entries.push_back(data);
        }
        closedir(dir);
    }
    if (find->entries.empty())
        return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    *lpFindFileData = find->entries[0];
    // The first entry has just been handed out, so FindNextFileW starts with the second.
    find->next = 1;
    HANDLE h = InsertHandle(find);
    SetError(ERROR_SUCCESS);
    return h;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    using namespace hx::win32::find_detail;
    auto find = LookupAs<FindObject>(hFindFile, Kind::Find);
    if (!find || !lpFindFileData)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (find->next >= find->entries.size())
        return Fail<BOOL>(ERROR_NO_MORE_FILES, FALSE);
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    // The kind is checked before removal, so a handle of another kind is refused and stays open.
    if (!LookupAs<hx::win32::find_detail::FindObject>(hFindFile, Kind::Find))
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    std::shared_ptr<Object> removed;
    RemoveHandle(hFindFile, &removed);
    return TRUE;
}

// --- Folders ----------------------------------------------------------------------------------
namespace {

// The size convention shared by the folder functions. A text of 5 characters needs a size of 6:
// size 6 copies and returns 5, size 5 copies nothing and returns 6. A result below the given size
// thus means success.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
    if (!buffer || size <= text.size())
        return DWORD(text.size() + 1);  // the size needed, with the terminator
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return DWORD(text.size());
}

}  // namespace

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    WCHAR temp[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(u"TEMP", temp, MAX_PATH);
    // GetEnvironmentVariableW returns the size needed when the buffer is too small, so n of
    // MAX_PATH or more means nothing usable was copied and the default is taken, as it is when
    // TEMP is unset or empty.
    std::u16string path = (n > 0 && n < MAX_PATH) ? std::u16string(temp, n) : u"C:\\Windows\\Temp";
    ResolvedPath resolved;
    if (ResolvePath(path, &resolved) == ERROR_SUCCESS) {
        // The folder is made if missing, so that a program can create files in it at once.
        if (!resolved.exists)
            mkdir(resolved.host.c_str(), 0755);
        path = resolved.full;
    }
    if (path.back() != u'\\')
        path += u'\\';
    return CopyOut(path, lpBuffer, nBufferLength);
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                      LPWSTR lpTempFileName) {
    // Shared by all threads, so concurrent calls try different numbers until the 16 bits wrap
    // round.
    static std::atomic<UINT> counter{1};
    if (!lpPathName || !lpTempFileName)
        return Fail<UINT>(ERROR_INVALID_PARAMETER, 0);
    std::u16string base(lpPathName);
    if (base.empty() || (base.back() != u'\\' && base.back() != u'/'))
        base += u'\\';
    // At most three characters of the prefix are used.
    base += std::u16string(View(lpPrefixString).substr(0, 3));
    // Upper-case hexadecimal without leading zeros, built from the last digit forwards: 26 adds
    // "A", then "1" in front, giving "1A". The do loop makes 0 yield "0".
    auto hex = [](UINT v) {
        std::u16string s;
        const char16_t* digits = u"0123456789ABCDEF";
        do {
            s.insert(s.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v);
        return s;
    };
    const bool make = uUnique == 0;
    for (int attempt = 0; attempt < 65535; ++attempt) {
        UINT unique = make ? (counter.fetch_add(1) & 0xFFFF) : (uUnique & 0xFFFF);
        if (unique == 0)
            continue;
        std::u16string name = base + hex(unique) + u".tmp";
        if (name.size() >= MAX_PATH)
            return Fail<UINT>(ERROR_BUFFER_OVERFLOW, 0);
        // With uUnique 0 the name is reserved by creating the empty file, which stays after the
        // handle is closed. A name already taken moves on to the next number; any other error ends
        // the call. A number given by the caller only forms the name, and no file is made or
        // checked.
        if (make) {
            HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_EXISTS)
                    continue;
                return 0;
            }
            CloseHandle(h);
        }
        std::copy(name.begin(), name.end(), lpTempFileName);
        lpTempFileName[name.size()] = 0;
        SetError(ERROR_SUCCESS);
        return unique;
    }
    return Fail<UINT>(ERROR_FILE_EXISTS, 0);
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    ProcessRecord* p = CurrentProcess();
    std::u16string current;
    {
        std::lock_guard hold(p->lock);
        current = p->currentDirectory;
    }
    // The record keeps the folder with a trailing backslash, which the program doesn't see:
    // "C:\data\" is returned as "C:\data". The root "C:\" has just 3 characters and keeps its own.
    if (current.size() > 3 && current.back() == u'\\')
        current.pop_back();
    return CopyOut(current, lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
    ResolvedPath path;
    DWORD e = ResolvePath(View(lpPathName), &path);
    if (e == ERROR_SUCCESS && !path.exists)
        e = ERROR_FILE_NOT_FOUND;
    if (e == ERROR_SUCCESS && !path.directory)
        e = ERROR_DIRECTORY;
    if (e != ERROR_SUCCESS)
        return Fail<BOOL>(e, FALSE);
    // Changed only after all checks, so a failed call leaves the old folder in force.
    ProcessRecord* p = CurrentProcess();
    std::lock_guard hold(p->lock);
    p->currentDirectory = path.full;
    // The other functions read currentDirectory as a folder that ends in a backslash, so that form
    // is restored here.
    if (p->currentDirectory.back() != u'\\')
        p->currentDirectory += u'\\';
    return TRUE;
}

// Works on text alone: the path is completed from the current folder and normalised, and the file
// need not exist.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR* lpFilePart) {
    ProcessRecord* p = CurrentProcess();
    std::u16string current;
    {
        // Copied under the lock, because another thread may be in SetCurrentDirectoryW.
        std::lock_guard hold(p->lock);
        current = p->currentDirectory;
    }
    std::vector<std::u16string> components;
    DWORD e = NormalizePath(View(lpFileName), current, &components);
    if (e != ERROR_SUCCESS)
        return Fail<DWORD>(e, 0);
    std::u16string full = JoinPath(components);
    DWORD n = CopyOut(full, lpBuffer, nBufferLength);
    if (lpFilePart) {
        *lpFilePart = nullptr;
        // CopyOut returns exactly the length only when it copied, so the pointer into the buffer
        // is set just then. For "C:\a\b.txt", 10 - 5 = 5 is where "b.txt" starts.
        if (n == full.size() && !components.empty())
            *lpFilePart = lpBuffer + (full.size() - components.back().size());
    }
    return n;
}

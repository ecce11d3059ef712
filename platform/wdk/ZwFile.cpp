// Zw file calls over the sandbox: synchronous I/O on host files with the kernel's results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <wdk/ke.h>
#include <wdk/zw.h>

#include "platform/wdk/HandleTable.h"
#include "platform/wdk/Sandbox.h"
#include "platform/wdk/ZwStatus.h"

namespace {

using hx::wdk::KernelObject;
using hx::wdk::ObjectKind;

// Serves kernel file handles from host file descriptors. ZwCreateFile resolves the name in the
// sandbox, settles what the disposition means, opens the descriptor and puts a FileObject in the
// handle table; the read, write and query calls look that object up again and hold a shared
// reference while they work. The access granted at open is kept as flags, which reads and writes
// check. Transfers pass explicit offsets to the host, so the file pointer lives in the object's
// position, guarded by its lock.
constexpr ACCESS_MASK kFileMaximumAllowed = 0x02000000;
constexpr LONGLONG kUseFilePointer = -2;  // FILE_USE_FILE_POINTER_POSITION
constexpr LONGLONG kWriteToEnd = -1;      // FILE_WRITE_TO_END_OF_FILE

// The destructor closes the descriptor when the last shared reference goes, so a call still using
// the object keeps it open even if the handle is closed meanwhile. An fd of -1 marks an object
// whose open has not succeeded, and nothing is closed then.
struct FileObject : KernelObject {
    FileObject() : KernelObject(ObjectKind::File) {}
    ~FileObject() override {
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    bool directory = false;
    bool canRead = false;
    bool canWrite = false;
    // Set only when append access came without write access; such a handle writes at the end of
    // the file whatever offset is passed.
    bool appendOnly = false;
    // The resolved host path, used as the base for opens that name this handle as RootDirectory.
    std::string host;
    std::mutex lock;  // the position
    LONGLONG position = 0;
};

void RequireFilePassive() {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > PASSIVE_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0);
}

// Used for failures of the host calls in ZwCreateFile; an errno without its own case becomes
// STATUS_UNSUCCESSFUL.
NTSTATUS FromErrno(int e) {
    switch (e) {
        case ENOENT:
            return STATUS_OBJECT_NAME_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return STATUS_ACCESS_DENIED;
        case EEXIST:
            return STATUS_OBJECT_NAME_COLLISION;
        case EISDIR:
            return STATUS_FILE_IS_A_DIRECTORY;
        case ENOTDIR:
            return STATUS_NOT_A_DIRECTORY;
        case ENOSPC:
            return STATUS_DISK_FULL;
        case ENOMEM:
            return STATUS_INSUFFICIENT_RESOURCES;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

// Reached on success, at end of file and on a failed host write; the other failure returns leave
// the caller's status block as it was.
void Complete(PIO_STATUS_BLOCK io, NTSTATUS status, ULONG_PTR information) {
    io->Status = status;
    io->Information = information;
}

}  // namespace

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
    RequireFilePassive();
    if (!FileHandle || !ObjectAttributes || !ObjectAttributes->ObjectName || !IoStatusBlock)
        return STATUS_INVALID_PARAMETER;
    *FileHandle = nullptr;
    const bool wantDirectory = (CreateOptions & FILE_DIRECTORY_FILE) != 0;
    const bool wantFile = (CreateOptions & FILE_NON_DIRECTORY_FILE) != 0;
    // Dispositions run from 0 (FILE_SUPERSEDE) to 5 (FILE_OVERWRITE_IF), so past this check the
    // switch below has a case for every value. A directory can only be opened or created, as it
    // has no contents to overwrite.
    if (CreateDisposition > FILE_OVERWRITE_IF || (wantDirectory && wantFile) ||
        (wantDirectory && CreateDisposition != FILE_OPEN && CreateDisposition != FILE_CREATE &&
         CreateDisposition != FILE_OPEN_IF))
        return STATUS_INVALID_PARAMETER;

    std::string base;
    if (ObjectAttributes->RootDirectory) {
        std::shared_ptr<FileObject> root;
        NTSTATUS status =
            hx::wdk::ReferenceHandleAs(ObjectAttributes->RootDirectory, ObjectKind::File, &root);
        if (status < 0)
            return status;
        if (!root->directory)
            return STATUS_INVALID_PARAMETER;
        base = root->host;
    }
    hx::wdk::SandboxPath path;
    NTSTATUS status = hx::wdk::ResolveSandboxPath(ObjectAttributes->ObjectName, base, &path);
    if (status < 0)
        return status;

    // The switch only decides: it sets the Information value to report and whether old contents
    // go. Nothing on the host changes until the type checks after it have passed, so a refused
    // request leaves the file as it was.
    ULONG_PTR result = FILE_OPENED;
    bool overwrite = false;
    switch (CreateDisposition) {
        case FILE_OPEN:
            if (!path.exists)
                return STATUS_OBJECT_NAME_NOT_FOUND;
            break;
        case FILE_CREATE:
            if (path.exists)
                return STATUS_OBJECT_NAME_COLLISION;
            result = FILE_CREATED;
            break;
        case FILE_OPEN_IF:
            result = path.exists ? FILE_OPENED : FILE_CREATED;
            break;
        case FILE_OVERWRITE:
            if (!path.exists)
                return STATUS_OBJECT_NAME_NOT_FOUND;
            overwrite = true;
            result = FILE_OVERWRITTEN;
            break;
        case FILE_OVERWRITE_IF:
            overwrite = path.exists;
            result = path.exists ? FILE_OVERWRITTEN : FILE_CREATED;
            break;
        case FILE_SUPERSEDE:
            overwrite = path.exists;
            result = path.exists ? FILE_SUPERSEDED : FILE_CREATED;
            break;
    }
    if (path.exists) {
        if (wantDirectory && !path.directory)
            return STATUS_NOT_A_DIRECTORY;
        if (wantFile && path.directory)
            return STATUS_FILE_IS_A_DIRECTORY;
        if (overwrite && path.directory)
            return STATUS_FILE_IS_A_DIRECTORY;
    }

    auto file = std::make_shared<FileObject>();
    // Either of these bits grants both reading and writing.
    const ACCESS_MASK all = GENERIC_ALL | kFileMaximumAllowed;
    file->canRead = (DesiredAccess & (FILE_READ_DATA | GENERIC_READ | all)) != 0;
    file->canWrite = (DesiredAccess & (FILE_WRITE_DATA | GENERIC_WRITE | all)) != 0;
    // FILE_APPEND_DATA alone gives an append-only handle; together with FILE_WRITE_DATA it gives
    // an ordinary writer that may choose its offsets.
    file->appendOnly = !file->canWrite && (DesiredAccess & FILE_APPEND_DATA) != 0;

    const bool makeDirectory = !path.exists && wantDirectory;
    // The directory has to be made first, because the open below uses O_DIRECTORY without O_CREAT
    // and can only find an existing one.
    if (makeDirectory) {
        if (mkdir(path.host.c_str(), 0755) != 0)
            return FromErrno(errno);
    }
    const bool directory = path.exists ? path.directory : makeDirectory;
    int flags = O_CLOEXEC;
    if (directory) {
        // The host refuses to open a directory for writing, so the requested access is ignored
        // here. The descriptor still serves queries, and reads and writes on it are rejected by
        // the directory flag.
        flags |= O_RDONLY | O_DIRECTORY;
    } else {
        const bool writes = file->canWrite || file->appendOnly;
        // Append-only without read access gives O_WRONLY; no O_APPEND is set, as ZwWriteFile works
        // out the end itself. A handle with neither right still opens O_RDONLY, but canRead stays
        // false and ZwReadFile refuses it.
        flags |= writes ? (file->canRead ? O_RDWR : O_WRONLY) : O_RDONLY;
        // O_EXCL makes the open fail with a name collision if the file appeared after the path was
        // resolved, so FILE_CREATED is not reported for a file made by someone else.
        if (!path.exists)
            flags |= O_CREAT | O_EXCL;
        if (overwrite && truncate(path.host.c_str(), 0) != 0)
            return FromErrno(errno);
    }
    int fd = open(path.host.c_str(), flags, 0644);
    if (fd < 0)
        return FromErrno(errno);
    file->fd = fd;
    file->directory = directory;
    file->host = path.host;
    *FileHandle = hx::wdk::InsertHandle(std::move(file));
    Complete(IoStatusBlock, STATUS_SUCCESS, result);
    return STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                    PLARGE_INTEGER ByteOffset, PULONG Key) {
    RequireFilePassive();
    std::shared_ptr<FileObject> file;
    NTSTATUS status = hx::wdk::ReferenceHandleAs(FileHandle, ObjectKind::File, &file);
    if (status < 0)
        return status;
    if (!IoStatusBlock || (!Buffer && Length))
        return STATUS_INVALID_PARAMETER;
    if (file->directory)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!file->canRead)
        return STATUS_ACCESS_DENIED;

    // Held for the whole transfer, so two calls relying on the file pointer cannot start from the
    // same position.
    std::lock_guard<std::mutex> hold(file->lock);
    LONGLONG offset = file->position;
    // A null offset or -2 means the current position; other negative values are refused.
    if (ByteOffset && ByteOffset->QuadPart != kUseFilePointer) {
        if (ByteOffset->QuadPart < 0)
            return STATUS_INVALID_PARAMETER;
        offset = ByteOffset->QuadPart;
    }
    size_t total = 0;
    // pread may return less than asked, so it is repeated until the buffer is full or the file
    // ends. With a 10-byte file, offset 4 and Length 16, the first call gives 6 bytes and the
    // second 0: the read succeeds with 6 and the position becomes 10.
    while (total < Length) {
        ssize_t n = pread(file->fd, static_cast<char*>(Buffer) + total, Length - total,
                          off_t(offset + LONGLONG(total)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return STATUS_IO_DEVICE_ERROR;
        }
        if (n == 0)
            break;
        total += size_t(n);
    }
    // The pointer follows every completed read, including one with an explicit offset.
    file->position = offset + LONGLONG(total);
    // Only a read that asked for bytes and got none is end of file; a zero-length read succeeds
    // with 0.
    if (total == 0 && Length != 0) {
        Complete(IoStatusBlock, STATUS_END_OF_FILE, 0);
        return STATUS_END_OF_FILE;
    }
    Complete(IoStatusBlock, STATUS_SUCCESS, total);
    return STATUS_SUCCESS;
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                     PLARGE_INTEGER ByteOffset, PULONG Key) {
    RequireFilePassive();
    std::shared_ptr<FileObject> file;
    NTSTATUS status = hx::wdk::ReferenceHandleAs(FileHandle, ObjectKind::File, &file);
    if (status < 0)
        return status;
    if (!IoStatusBlock || (!Buffer && Length))
        return STATUS_INVALID_PARAMETER;
    if (file->directory)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!file->canWrite && !file->appendOnly)
        return STATUS_ACCESS_DENIED;

    std::lock_guard<std::mutex> hold(file->lock);
    LONGLONG offset = file->position;
    bool toEnd = file->appendOnly;
    if (ByteOffset && ByteOffset->QuadPart != kUseFilePointer) {
        if (ByteOffset->QuadPart == kWriteToEnd) {
            toEnd = true;
        } else if (ByteOffset->QuadPart < 0) {
            // Checked before the append-only case, so a bad negative offset fails there too, while
            // a valid one is accepted and ignored.
            return STATUS_INVALID_PARAMETER;
        } else if (!file->appendOnly) {
            offset = ByteOffset->QuadPart;
        }
    }
    // The size is taken under the object's lock, so appends through one handle follow each other.
    // Writing 20 bytes to a 100-byte file starts at 100 and leaves the position at 120.
    if (toEnd) {
        struct stat st;
        if (fstat(file->fd, &st) != 0)
            return STATUS_IO_DEVICE_ERROR;
        offset = st.st_size;
    }
    size_t total = 0;
    while (total < Length) {
        ssize_t n = pwrite(file->fd, static_cast<const char*>(Buffer) + total, Length - total,
                           off_t(offset + LONGLONG(total)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            NTSTATUS failure = errno == ENOSPC ? STATUS_DISK_FULL : STATUS_IO_DEVICE_ERROR;
            // Information tells how many bytes reached the file before the failure; the position
            // is not moved.
            Complete(IoStatusBlock, failure, total);
            return failure;
        }
        total += size_t(n);
    }
    file->position = offset + LONGLONG(total);
    Complete(IoStatusBlock, STATUS_SUCCESS, total);
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass) {
    RequireFilePassive();
    std::shared_ptr<FileObject> file;
    NTSTATUS status = hx::wdk::ReferenceHandleAs(FileHandle, ObjectKind::File, &file);
    if (status < 0)
        return status;
    if (!IoStatusBlock || !FileInformation)
        return STATUS_INVALID_PARAMETER;
    switch (FileInformationClass) {
        case FileStandardInformation: {
            if (Length < sizeof(FILE_STANDARD_INFORMATION))
                return STATUS_INFO_LENGTH_MISMATCH;
            struct stat st;
            if (fstat(file->fd, &st) != 0)
                return STATUS_IO_DEVICE_ERROR;
            FILE_STANDARD_INFORMATION info{};
            const LONGLONG size = file->directory ? 0 : LONGLONG(st.st_size);
            info.EndOfFile.QuadPart = size;
            // Rounds up to a multiple of 4096: 0 stays 0, 1 gives 4096, 4096 stays and 5000 gives
            // 8192.
            info.AllocationSize.QuadPart = (size + 4095) & ~LONGLONG(4095);  // whole clusters
            info.NumberOfLinks = ULONG(st.st_nlink);
            info.DeletePending = FALSE;
            info.Directory = file->directory ? TRUE : FALSE;
            std::memcpy(FileInformation, &info, sizeof info);
            Complete(IoStatusBlock, STATUS_SUCCESS, sizeof info);
            return STATUS_SUCCESS;
        }
        case FilePositionInformation: {
            if (Length < sizeof(FILE_POSITION_INFORMATION))
                return STATUS_INFO_LENGTH_MISMATCH;
            FILE_POSITION_INFORMATION info{};
            {
                // Waits for a transfer in progress on this object, so the position reported is the
                // one before or after it.
                std::lock_guard<std::mutex> hold(file->lock);
                info.CurrentByteOffset.QuadPart = file->position;
            }
            std::memcpy(FileInformation, &info, sizeof info);
            Complete(IoStatusBlock, STATUS_SUCCESS, sizeof info);
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_INVALID_INFO_CLASS;
    }
}

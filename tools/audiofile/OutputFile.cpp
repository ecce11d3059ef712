/*
 * Replaces a plain output file by a single rename, or leaves it untouched. Open resolves links,
 * then picks a route: a temporary beside the target, a special file written directly, or an
 * unnamed spool for one that cannot seek. Write fills the stream and remembers its first failure;
 * Commit flushes, then renames the temporary or copies the spool out. Discard closes and removes
 * what is still held, and also runs from Open and the destructor.
 */
#include "tools/audiofile/OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/audiofile/Temporaries.h"

namespace output_file_detail {

// Where a chain of symbolic links starting at `path` ends (`path` itself when it is no link), and
// what lies there; false with the error on a loop or a link that cannot be read.
bool FollowLinks(std::string path, std::string* target, struct stat* st, bool* exists, int* error) {
    // A loop of links never reaches a plain name, so the walk is bounded: 40 links without an end
    // give ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        if (lstat(path.c_str(), st) != 0) {
            // A missing name is a valid end, reached also through a dangling link: the output is
            // created there.
            if (errno != ENOENT) {
                *error = errno;
                return false;
            }
            *exists = false;
            *target = path;
            return true;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            *target = path;
            return true;
        }
        char buffer[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
        // readlink cuts a long target without an error and adds no NUL, so a completely filled
        // buffer counts as too long.
        if (n < 0 || size_t(n) >= sizeof buffer) {
            *error = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const std::string link(buffer, size_t(n));
        // A relative link is read from the folder that holds it.
        const size_t slash = path.rfind('/');
        // With `path` "/out/a.wav", the link "b.wav" leads to "/out/b.wav", while "/x/b.wav"
        // replaces the whole path.
        path =
            link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    *error = ELOOP;
    return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
    // One write may take only a part: if 4096 of 65536 bytes go out, the loop continues with the
    // remaining 61440.
    while (size) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace output_file_detail

COutputFile::~COutputFile() {
    Discard();
}

// Returns false in every case, so callers can return it directly or after `||`; an `error` of 0
// leaves out the bracketed reason.
bool COutputFile::Fail(const std::string& what, int error, std::string* message) {
    *message = m_path + ": " + what + (error ? std::string(" (") + std::strerror(error) + ")" : "");
    return false;
}

bool COutputFile::Open(const std::string& path, std::string* error) {
    namespace d = output_file_detail;
    // A second Open abandons an output not yet committed, before its names are overwritten.
    Discard();
    m_path = path;
    m_nFailure = 0;
    struct stat st = {};
    bool exists = false;
    int failure = 0;
    if (!d::FollowLinks(path, &m_final, &st, &exists, &failure))
        return Fail("cannot be written", failure, error);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or the like is the output itself: it is never replaced by a file.
        const int fd = open(m_final.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        // A folder also comes this way and fails here, as it cannot be opened for writing.
        if (fd < 0)
            return Fail("cannot be written", errno, error);
        // When seeking works, the stream takes over `fd`. Otherwise `fd` waits in m_nTarget and
        // the caller gets a spool it can seek in.
        if (lseek(fd, 0, SEEK_CUR) >= 0) {
            m_pFile = fdopen(fd, "wb");
        } else {
            m_nTarget = fd;
            m_pFile = std::tmpfile();
        }
        if (!m_pFile) {
            // Saved first, as close may change errno. m_nTarget is then reset so that Discard does
            // not close the same number again.
            failure = errno;
            close(fd);
            m_nTarget = -1;
            return Fail("cannot be written", failure, error);
        }
        return true;
    }
    m_temporary = m_final + ".part-" + std::to_string(long(getpid()));
    // Registered before it exists, so there is no moment at which a stopping signal would miss it.
    AddTemporary(m_temporary);
    unlink(m_temporary.c_str());  // left by an earlier run of the same process id
    // O_EXCL insists on a new file. A replacement starts at 0600, private until it gets the old
    // mode below; a new file gets 0666 less the umask.
    const int fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        exists ? 0600 : 0666);
    if (fd < 0) {
        failure = errno;
        DropTemporary(m_temporary);
        m_temporary.clear();
        return Fail("cannot be written", failure, error);
    }
    if (exists) {
        // The replacement is the same file to everyone who used it: owner (where this process may
        // give it) first, as a change of owner clears the set-id bits, then the mode.
        [[maybe_unused]] const int owned = fchown(fd, st.st_uid, st.st_gid);
        // Neither result is checked: a process that may not give the owner away still writes its
        // output.
        [[maybe_unused]] const int moded = fchmod(fd, st.st_mode & 07777);
    }
    m_pFile = fdopen(fd, "wb");
    if (!m_pFile) {
        failure = errno;
        // Without a stream nothing else owns `fd`, so it is closed here; Discard then removes the
        // temporary.
        close(fd);
        Discard();
        return Fail("cannot be written", failure, error);
    }
    return true;
}

bool COutputFile::Write(const void* data, size_t size, std::string* error) {
    if (!m_pFile)
        return Fail("cannot be written", EBADF, error);
    // After the first failure nothing more is written, and later calls report that same error.
    if (m_nFailure == 0 && size && std::fwrite(data, 1, size, m_pFile) != size)
        m_nFailure = errno ? errno : EIO;
    return m_nFailure == 0 || Fail("cannot be written", m_nFailure, error);
}

bool COutputFile::Commit(std::string* error) {
    namespace d = output_file_detail;
    std::FILE* f = m_pFile;
    if (!f)
        return Fail("cannot be written", EBADF, error);
    // Cleared now because each path below closes `f`, and a later Discard must not close it again.
    m_pFile = nullptr;
    // A write that failed before (the stream's error flag) fails the whole file.
    errno = 0;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    // The remembered write error comes first, then errno from the flush, then EIO when only the
    // stream's error flag is set.
    int failure = m_nFailure ? m_nFailure : ok ? 0 : errno ? errno : EIO;
    ok = ok && m_nFailure == 0;
    if (m_nTarget >= 0) {
        // The spool is sent from its start, and only if everything before succeeded.
        ok = ok && std::fseek(f, 0, SEEK_SET) == 0;
        char buffer[65536];
        for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
            if (!d::WriteAll(m_nTarget, buffer, n)) {
                ok = false;
                failure = errno;
            }
        }
        if (ok && std::ferror(f)) {
            ok = false;
            failure = EIO;
        }
        std::fclose(f);
        // An error from close counts, but does not hide an earlier one.
        if (close(m_nTarget) != 0 && ok) {
            ok = false;
            failure = errno;
        }
        m_nTarget = -1;
        return ok || Fail("cannot be written", failure, error);
    }
    // Closed before the rename, so that an error reported here still keeps the old file in place.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!m_temporary.empty()) {
        // Both names lie in one folder, so the rename swaps the file in one step.
        if (ok && rename(m_temporary.c_str(), m_final.c_str()) != 0) {
            ok = false;
            failure = errno;
        }
        if (!ok)
            unlink(m_temporary.c_str());
        // Dropped only after the rename or unlink; until then a signal still has it removed.
        DropTemporary(m_temporary);
        m_temporary.clear();
    }
    return ok || Fail("cannot be written", failure, error);
}

void COutputFile::Discard() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (m_nTarget >= 0) {
        close(m_nTarget);
        m_nTarget = -1;
    }
    if (!m_temporary.empty()) {
        unlink(m_temporary.c_str());
        DropTemporary(m_temporary);
        m_temporary.clear();
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa = {}, sb = {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool CheckOutputIsNoInput(const std::string& output, const std::vector<std::string>& inputs,
                          std::string* error) {
    // Empty input names are skipped, and an output that does not exist yet matches none.
    for (const std::string& input : inputs) {
        if (!input.empty() && SameFile(output, input)) {
            *error = output + ": the same file as the input " + input +
                     "; the output needs a path of its own";
            return false;
        }
    }
    return true;
}

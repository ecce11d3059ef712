// What every fuzz target shares: the kernel stand-in's verifier checks after each input (pool
// allocated by the input still live, IRQL left raised, locks left held end the run), a
// temporary system root, and the source tree's committed data.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wdk/hxkernel.h>
#include <wdk/ke.h>

namespace hxfuzz {

// Pool blocks allocated from construction on must be gone by Check(), and the system threads
// started since must have ended.
class VerifierScope {
public:
    VerifierScope() : m_mark(HxPoolMark()), m_threads(HxSystemThreadsRunning()) {}
    VerifierScope(const VerifierScope&) = delete;
    VerifierScope& operator=(const VerifierScope&) = delete;

    void Check() const {
        // A driver's stop waits for its thread's last step, not for the thread's end: the
        // thread lets its records go just after, and the input ends with them gone (a thread
        // that never ends is a hang libFuzzer reports).
        while (HxSystemThreadsRunning() > m_threads) {
            std::this_thread::yield();
        }
        const auto leaks = HxPoolOutstanding(m_mark);
        bool failed = false;
        for (const HxPoolTagUsage& u : leaks) {
            std::fprintf(stderr, "pool still live after the input: \"%s\" %zu block(s) %zu bytes\n",
                         HxTagText(u.Tag).c_str(), u.Blocks, u.Bytes);
            failed = true;
        }
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
            std::fprintf(stderr, "the input left IRQL %d\n", int(KeGetCurrentIrql()));
            failed = true;
        }
        if (HxLocksHeldByCurrentThread() != 0) {
            std::fprintf(stderr, "the input left %zu lock(s) held\n", HxLocksHeldByCurrentThread());
            failed = true;
        }
        if (failed) {
            std::abort();
        }
    }

private:
    ULONG m_mark;
    size_t m_threads;
};

// A system root of the process's own under /dev/shm (else /tmp), with "System" and "System32";
// removed at exit.
class TempRoot {
public:
    // In memory where the machine has a memory file system: the programs under test flush what
    // they save (fsync), which on a disk costs more than the input's own work.
    TempRoot() {
        char inMemory[] = "/dev/shm/hx-fuzz-XXXXXX";
        char onDisk[] = "/tmp/hx-fuzz-XXXXXX";
        const char* made = mkdtemp(inMemory);
        if (!made)
            made = mkdtemp(onDisk);
        m_root = made ? made : "/tmp";
        std::filesystem::create_directories(m_root + "/System");
        std::filesystem::create_directories(m_root + "/System32");
        HxSetSystemRoot(m_root);
    }
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& Path() const { return m_root; }
    // Writes `bytes` to the host file below the root (relative path with '/').
    void Put(const std::string& relative, const void* bytes, size_t size) const {
        std::FILE* f = std::fopen((m_root + "/" + relative).c_str(), "wb");
        if (f) {
            if (size) {
                std::fwrite(bytes, 1, size, f);
            }
            std::fclose(f);
        }
    }
    void Remove(const std::string& relative) const {
        std::error_code ignored;
        std::filesystem::remove(m_root + "/" + relative, ignored);
    }

private:
    std::string m_root;
};

// The source tree: HX_SOURCE_DIR when set, else the tree the target was built from.
inline std::string SourceDir() {
    const char* env = std::getenv("HX_SOURCE_DIR");
#ifdef HX_FUZZ_SOURCE_DIR
    return env ? env : HX_FUZZ_SOURCE_DIR;
#else
    return env ? env : ".";
#endif
}

inline std::vector<unsigned char> ReadFile(const std::string& path) {
    std::vector<unsigned char> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return out;
    }
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        out.insert(out.end(), buffer, buffer + n);
    }
    std::fclose(f);
    return out;
}

}  // namespace hxfuzz

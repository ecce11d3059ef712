// Filter data files for tests: a temporary system root with "System" and "System32" folders,
// files written into it, and data files assembled from blocks and scrambled as the loader
// expects. Also finds the committed data file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wdm.h>
#include <wdk/hxkernel.h>

#include "driver/fx/filterdata/FilterDataFormat.h"
#include "driver/fx/filterdata/FilterDataScrambler.h"

namespace filterdata {

using Bytes = std::vector<BYTE>;

// A block: its header, carrying `length`, then `body`. Written into a buffer of its final size
// (g++ 12 at -O3 misjudges the bounds of an insert after an 11-byte initialiser list).
inline Bytes BlockClaiming(const Bytes& body, ULONG index, ULONG length) {
    Bytes b(kFilterBlockHeaderBytes + body.size(), 0);
    b[0] = BYTE(length);
    b[1] = BYTE(length >> 8);
    b[2] = BYTE(length >> 16);
    b[3] = BYTE(length >> 24);
    b[4] = 'F';
    b[5] = 'B';
    b[6] = BYTE(kFilterBlockVersion);
    b[7] = BYTE(index);
    std::copy(body.begin(), body.end(), b.begin() + kFilterBlockHeaderBytes);
    return b;
}

// A block whose header carries its true length.
inline Bytes Block(const Bytes& body, ULONG index) {
    return BlockClaiming(body, index, ULONG(kFilterBlockHeaderBytes + body.size()));
}

// Lead-in, then the blocks as given (headers included), scrambled in one stream.
inline Bytes File(const std::vector<Bytes>& blocks) {
    Bytes file(kFilterDataOffset, 0);
    char key[CFilterDataScrambler::kMaxKey];
    CFilterDataScrambler::BuildKey(kFilterDataName, key);
    CFilterDataScrambler scrambler(key);
    for (const Bytes& b : blocks) {
        Bytes copy = b;
        // Header and body in two calls, as the loader reads them; the stream runs on.
        const size_t head =
            copy.size() < kFilterBlockHeaderBytes ? copy.size() : kFilterBlockHeaderBytes;
        scrambler.Apply(copy.data(), ULONG(head));
        scrambler.Apply(copy.data() + head, ULONG(copy.size() - head));
        file.insert(file.end(), copy.begin(), copy.end());
    }
    return file;
}

inline void Write(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

inline Bytes Read(const std::string& path) {
    Bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return out;
    }
    BYTE buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        out.insert(out.end(), buffer, buffer + n);
    }
    std::fclose(f);
    return out;
}

// The committed data file (made by tools/headmodel), found through HX_SOURCE_DIR.
inline std::string CommittedFile() {
    const char* root = std::getenv("HX_SOURCE_DIR");
    std::string path = root ? root : ".";  // appended in steps, as g++ 12 at -O2 wants
    path += "/driver/fx/data/";
    path += kFilterDataName;
    return path;
}

// A temporary system root for one test; the previous root comes back at the end.
class SystemRoot {
public:
    SystemRoot() : m_previous(HxSystemRoot()) {
        char pattern[] = "/tmp/hx-filterdata-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_root = made ? made : "";
        std::filesystem::create_directories(m_root + "/System");
        std::filesystem::create_directories(m_root + "/System32");
        HxSetSystemRoot(m_root);
    }
    ~SystemRoot() {
        HxSetSystemRoot(m_previous);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    SystemRoot(const SystemRoot&) = delete;
    SystemRoot& operator=(const SystemRoot&) = delete;

    // Writes the data file into "System" or "System32".
    void Put(const char* folder, const Bytes& bytes) const {
        Write(m_root + "/" + folder + "/" + kFilterDataName, bytes);
    }
    const std::string& Path() const { return m_root; }

private:
    std::string m_previous;
    std::string m_root;
};

}  // namespace filterdata

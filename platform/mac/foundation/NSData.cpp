/*
 * Holds an owned run of bytes and moves it between memory, files and text. Both classes share one
 * byte vector: the base class leaves it alone once a factory has filled it, and the mutable class
 * edits it in place. File operations report failure through null or NO.
 */
#include <Foundation/NSData.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mac/Libc.h"

NS_DEFINE_CLASS(NSData, NSObject, "NSData")
NS_DEFINE_CLASS(NSMutableData, NSData, "NSMutableData")

NSData::NSData(const void* bytes, NSUInteger length) {
    if (bytes && length) {
        auto* p = static_cast<const uint8_t*>(bytes);
        m_bytes.assign(p, p + length);
    }
}

NSRef<NSData> NSData::data() { return NSNew<NSData>(); }

NSRef<NSData> NSData::dataWithBytes_length(const void* bytes, NSUInteger length) {
    return NSNew<NSData>(bytes, length);
}

NSRef<NSData> NSData::dataWithData(const NSData* other) {
    return other ? NSNew<NSData>(other->bytes(), other->length()) : NSNew<NSData>();
}

NSRef<NSData> NSData::dataWithContentsOfFile(const NSString* path) {
    if (!path) {
        return nullptr;
    }
    FILE* f = MacSys_fopen(path->UTF8String(), "rb");
    if (!f) {
        return nullptr;
    }
    NSRef<NSData> d = NSNew<NSData>();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        d->m_bytes.insert(d->m_bytes.end(), buf, buf + n);
    }
    // fread returns 0 both at end of file and on error, so the stream is asked which it was before
    // it is closed. A failed read drops the partial bytes, while an empty file gives an empty
    // object.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? nullptr : d;
}

void NSData::getBytes_length(void* buffer, NSUInteger length) const {
    if (buffer) {
        std::memcpy(buffer, m_bytes.data(), std::min<NSUInteger>(length, m_bytes.size()));
    }
}

BOOL NSData::isEqualToData(const NSData* other) const { return other && other->m_bytes == m_bytes; }

BOOL NSData::writeToFile_atomically(const NSString* path, BOOL atomically) const {
    if (!path) {
        return NO;
    }
    std::string target = path->Text();
    std::string temp = target;
    // The temporary file sits beside the target, so the rename stays within one directory. Without
    // the flag both names are equal, and opening with "wb" truncates the old contents at once.
    if (atomically) {
        temp += ".tmp-write";
    }
    FILE* f = MacSys_fopen(temp.c_str(), "wb");
    if (!f) {
        return NO;
    }
    bool ok = std::fwrite(m_bytes.data(), 1, m_bytes.size(), f) == m_bytes.size();
    // On disk before the rename, so that a crash leaves the old file or the new one whole.
    if (atomically) {
        ok = ok && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    }
    // fclose stands first so that the stream is closed even after a failed write; its result
    // counts because it may flush buffered bytes.
    ok = std::fclose(f) == 0 && ok;
    if (atomically) {
        ok = ok && MacSys_rename(temp.c_str(), target.c_str()) == 0;
        if (!ok) {
            MacSys_unlink(temp.c_str());
        }
    }
    return ok;
}

BOOL NSData::isEqual(const NSObject* other) const {
    const NSData* d = NSDynamicCast<NSData>(other);
    return d && isEqualToData(d);
}

NSUInteger NSData::hash() const {
    NSUInteger h = m_bytes.size();
    // Mixing in at most 80 bytes bounds the cost; buffers that differ only later collide and are
    // told apart by isEqual. Bytes 01 02 start from size 2, then give 2 * 31 + 1 = 63 and 63 * 31
    // + 2 = 1955.
    for (size_t i = 0; i < m_bytes.size() && i < 80; ++i) {
        h = h * 31 + m_bytes[i];
    }
    return h;
}

NSRef<NSString> NSData::description() const {
    std::string s = "<";
    char hex[3];
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", m_bytes[i]);
        s += hex;
        // Groups of four are separated, with no space before the closing bracket: five bytes 01 to
        // 05 give <01020304 05>.
        if (i % 4 == 3 && i + 1 < m_bytes.size()) {
            s += ' ';
        }
    }
    s += '>';
    return NSNew<NSString>(s);
}

NSRef<NSMutableData> NSMutableData::data() { return NSNew<NSMutableData>(); }

NSRef<NSMutableData> NSMutableData::dataWithCapacity(NSUInteger capacity) {
    NSRef<NSMutableData> d = NSNew<NSMutableData>();
    d->m_bytes.reserve(std::min<NSUInteger>(capacity, 1 << 20));
    return d;
}

NSRef<NSMutableData> NSMutableData::dataWithBytes_length(const void* bytes, NSUInteger length) {
    return NSNew<NSMutableData>(bytes, length);
}

void NSMutableData::appendBytes_length(const void* bytes, NSUInteger length) {
    if (bytes && length) {
        auto* p = static_cast<const uint8_t*>(bytes);
        m_bytes.insert(m_bytes.end(), p, p + length);
    }
}

void NSMutableData::appendData(const NSData* other) {
    if (other && other != this) {
        m_bytes.insert(m_bytes.end(), other->Bytes().begin(), other->Bytes().end());
    } else if (other) {
        // A vector may not insert a range of its own elements, so appending an object to itself
        // needs a copy.
        std::vector<uint8_t> copy = m_bytes;
        m_bytes.insert(m_bytes.end(), copy.begin(), copy.end());
    }
}

void NSMutableData::setLength(NSUInteger length) { m_bytes.resize(length, 0); }

void NSMutableData::replaceBytesInRange_withBytes_length(NSRange range, const void* bytes, NSUInteger length) {
    // With 5 bytes, range {3, 10} is clamped to from 3, count 2; a location past the end becomes
    // an append.
    size_t from = std::min<size_t>(range.location, m_bytes.size());
    size_t count = std::min<size_t>(range.length, m_bytes.size() - from);
    // Filled before the erase, because bytes may point into the storage that the erase shifts.
    std::vector<uint8_t> added;
    if (bytes && length) {
        auto* p = static_cast<const uint8_t*>(bytes);
        added.assign(p, p + length);
    }
    m_bytes.erase(m_bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  m_bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
    m_bytes.insert(m_bytes.begin() + static_cast<std::ptrdiff_t>(from), added.begin(), added.end());
}

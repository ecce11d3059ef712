// The binary form: "bplist00", the objects, a table of their offsets and a 32-byte trailer
// (offset size, reference size, object count, top object, table offset). The reader checks the
// trailer, every offset, every count and every reference against the file before it reads.
#include <cmath>
#include <cstring>

#include "platform/mac/corefoundation/PropertyListInternal.h"

namespace CFImpl {

namespace {

constexpr size_t kBinaryTrailer = 32;
constexpr size_t kBinaryHeader = 8;

// Does no bounds check, so callers must first know that n bytes are readable. n may be at most 8,
// as earlier bytes would be shifted out. The bytes 01 2C give 300.
uint64_t ReadBigEndian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Parses on demand from the top object, following references by object number. The table holds one
// reference to each parsed object and containers retain their own contents, so the result outlives
// the reader. The input is not copied and must stay alive while reading.
class CBinaryPlistReader {
public:
    CBinaryPlistReader(std::string_view bytes, std::string* why)
        : m_p(reinterpret_cast<const uint8_t*>(bytes.data())), m_n(bytes.size()), m_why(why) {}

    ~CBinaryPlistReader() {
        for (CFTypeRef o : m_objects) {
            CFRelease(o);
        }
    }

    CFPropertyListRef Read() {
        // At least 8 + 1 + 32 = 41 bytes, so the subtraction that finds the trailer cannot wrap.
        if (m_n < kBinaryHeader + 1 + kBinaryTrailer ||
            std::memcmp(m_p, "bplist00", kBinaryHeader) != 0) {
            return Fail("not a binary property list");
        }
        // The first six trailer bytes are not looked at.
        const uint8_t* t = m_p + m_n - kBinaryTrailer;
        m_offsetSize = t[6];
        m_refSize = t[7];
        uint64_t count = ReadBigEndian(t + 8, 8);
        uint64_t top = ReadBigEndian(t + 16, 8);
        uint64_t table = ReadBigEndian(t + 24, 8);
        auto widthOk = [](size_t w) { return w == 1 || w == 2 || w == 4 || w == 8; };
        if (!widthOk(m_offsetSize) || !widthOk(m_refSize)) {
            return Fail("bad offset or reference size");
        }
        size_t end = m_n - kBinaryTrailer;
        // Dividing avoids the overflow that count * m_offsetSize could have, and the width check
        // above rules out a zero divisor. In a 100-byte file end is 68, so a table at 60 with
        // 1-byte offsets has room for at most 8 objects.
        if (count == 0 || top >= count || table < kBinaryHeader + 1 || table >= end ||
            count > (end - table) / m_offsetSize) {
            return Fail("bad trailer");
        }
        m_count = static_cast<size_t>(count);
        m_table = static_cast<size_t>(table);
        m_objects.assign(m_count, nullptr);
        m_state.assign(m_count, 0);
        CFTypeRef r = Parse(static_cast<size_t>(top), 0);
        // The table's own reference goes away with the reader, so the caller needs one of its own.
        return r ? CFRetain(r) : nullptr;
    }

private:
    // Returning nullptr_t lets any function with a pointer result write "return Fail(...)".
    std::nullptr_t Fail(const char* why) {
        // Only the first reason is kept, and a string that is not empty on entry is left alone.
        if (m_why && m_why->empty()) {
            *m_why = why;
        }
        return nullptr;
    }

    // The bytes [at, at + len) lie among the objects.
    bool Has(size_t at, size_t len) const { return at <= m_table && len <= m_table - at; }

    // A low nibble of 0 to 14 is the count itself; 15 says that an integer object with the count
    // follows. For 5F 10 14 the count is 20, and at moves two bytes on to the first character. The
    // count is not checked against the file here, so callers must do that.
    bool ReadCount(size_t& at, uint8_t low, uint64_t& count) {
        if (low != 0x0F) {
            count = low;
            return true;
        }
        if (!Has(at, 1) || (m_p[at] & 0xF0) != 0x10 || (m_p[at] & 0x0F) > 3) {
            return false;
        }
        size_t w = size_t{1} << (m_p[at] & 0x0F);
        if (!Has(at + 1, w)) {
            return false;
        }
        count = ReadBigEndian(m_p + at + 1, w);
        at += 1 + w;
        return true;
    }

    // The caller has already checked that the reference bytes are in range. A ref that is handed
    // out is below m_count and can index the tables directly.
    bool ReadRef(size_t at, size_t& ref) {
        uint64_t r = ReadBigEndian(m_p + at, m_refSize);
        if (r >= m_count) {
            return false;
        }
        ref = static_cast<size_t>(r);
        return true;
    }

    // The object (owned by the reader's table), or null.
    CFTypeRef Parse(size_t index, int depth) {
        // An object referred to from several places is parsed once and shared.
        if (m_state[index] == 2) {
            return m_objects[index];
        }
        // Still being read further up the call stack, so the object contains itself.
        if (m_state[index] == 1) {
            return Fail("reference cycle");
        }
        if (depth > kCFPropertyListMaxDepth) {
            return Fail("nested too deeply");
        }
        // The trailer check proved that m_count entries fit before the trailer, so this read is in
        // range.
        uint64_t off = ReadBigEndian(m_p + m_table + index * m_offsetSize, m_offsetSize);
        // Also guarantees that ParseAt can read the marker byte.
        if (off < kBinaryHeader || off >= m_table) {
            return Fail("object offset outside the object area");
        }
        // Set before the contents are parsed, or a cycle would recurse until the depth limit.
        // After a failure it stays 1, which does no harm because every caller passes the null up
        // and the whole read ends.
        m_state[index] = 1;
        CFTypeRef obj = ParseAt(static_cast<size_t>(off), depth);
        if (!obj) {
            return nullptr;
        }
        m_objects[index] = obj;
        m_state[index] = 2;
        return obj;
    }

    // Returns a new reference, which Parse stores in the table. The marker's high nibble selects
    // the kind and the low nibble gives a size or count.
    CFTypeRef ParseAt(size_t at, int depth) {
        uint8_t marker = m_p[at];
        uint8_t high = marker >> 4, low = marker & 0x0F;
        ++at;
        switch (high) {
        case 0x0:
            if (marker == 0x08) {
                // Retained although it is a shared constant, because the destructor releases table
                // entries alike.
                return CFRetain(kCFBooleanFalse);
            }
            if (marker == 0x09) {
                return CFRetain(kCFBooleanTrue);
            }
            return Fail("unknown object kind");
        case 0x1: {
            // Widths are powers of two: low values 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
            if (low > 4) {
                return Fail("bad integer width");
            }
            size_t w = size_t{1} << low;
            if (!Has(at, w)) {
                return Fail("integer past the object area");
            }
            if (w == 16) {
                // Sixteen bytes are accepted only when the upper half is zero, which is how
                // unsigned values too large for a signed 64-bit integer are stored.
                if (ReadBigEndian(m_p + at, 8) != 0) {
                    return Fail("integer out of range");
                }
                return _CFNumberCreateUnsigned64(ReadBigEndian(m_p + at + 8, 8));
            }
            // One byte FF gives 255, while eight bytes of FF give -1.
            uint64_t u = ReadBigEndian(m_p + at, w);
            int64_t v = static_cast<int64_t>(u);  // 8-byte integers are signed, smaller ones not
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        }
        case 0x2: {
            if (low != 2 && low != 3) {
                return Fail("bad real width");
            }
            size_t w = size_t{1} << low;
            if (!Has(at, w)) {
                return Fail("real past the object area");
            }
            uint64_t bits = ReadBigEndian(m_p + at, w);
            if (w == 4) {
                auto b32 = static_cast<uint32_t>(bits);
                float f;
                // Copies the bit pattern; a cast from b32 would convert the number instead.
                std::memcpy(&f, &b32, 4);
                return CFNumberCreate(nullptr, kCFNumberFloat32Type, &f);
            }
            double d;
            std::memcpy(&d, &bits, 8);
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
        }
        case 0x4: {
            uint64_t count;
            if (!ReadCount(at, low, count) || !Has(at, count)) {
                return Fail("data past the object area");
            }
            return CFDataCreate(nullptr, m_p + at, static_cast<CFIndex>(count));
        }
        case 0x5: {
            uint64_t count;
            if (!ReadCount(at, low, count) || !Has(at, count)) {
                return Fail("string past the object area");
            }
            for (size_t i = 0; i < count; ++i) {
                if (m_p[at + i] > 0x7F) {
                    return Fail("ASCII string with a byte above 127");
                }
            }
            return NewString(std::string_view(reinterpret_cast<const char*>(m_p + at),
                                              static_cast<size_t>(count)));
        }
        case 0x6: {
            uint64_t count;
            // count is in UTF-16 units. The division comes first because count * 2 could wrap:
            // 2^63 doubled is 0 and would pass Has.
            if (!ReadCount(at, low, count) || count > m_table / 2 || !Has(at, count * 2)) {
                return Fail("string past the object area");
            }
            std::u16string u(static_cast<size_t>(count), u'\0');
            for (size_t i = 0; i < count; ++i) {
                u[i] = static_cast<char16_t>((m_p[at + 2 * i] << 8) | m_p[at + 2 * i + 1]);
            }
            // The converted text is not used; the conversion is run only to find unpaired
            // surrogates.
            std::string check;
            if (!Utf16ToUtf8(u, check)) {
                return Fail("UTF-16 string with an unpaired surrogate");
            }
            return NewStringUtf16(std::move(u));
        }
        case 0x8: {
            // The low nibble is the width less one: 80 is followed by one byte, 83 by four.
            size_t w = size_t{low} + 1;
            if ((w != 1 && w != 2 && w != 4 && w != 8) || !Has(at, w)) {
                return Fail("bad object reference");
            }
            uint64_t v = ReadBigEndian(m_p + at, w);
            // Eight-byte values are read too, but the object holds just 32 bits.
            if (v > UINT32_MAX) {
                return Fail("object reference out of range");
            }
            return _CFKeyedArchiverUIDCreate(nullptr, static_cast<UInt32>(v));
        }
        case 0xA: {
            uint64_t count;
            // Bounding count first keeps the product from wrapping, and keeps the vector below
            // from being larger than the file can justify.
            if (!ReadCount(at, low, count) || count > m_table / m_refSize ||
                !Has(at, count * m_refSize)) {
                return Fail("array past the object area");
            }
            std::vector<const void*> items(static_cast<size_t>(count));
            for (size_t i = 0; i < count; ++i) {
                size_t ref;
                if (!ReadRef(at + i * m_refSize, ref)) {
                    return Fail("reference past the object table");
                }
                // Borrowed from the table; the array takes its own reference when it is created.
                items[i] = Parse(ref, depth + 1);
                if (!items[i]) {
                    return nullptr;
                }
            }
            return CFArrayCreate(nullptr, items.data(), static_cast<CFIndex>(count),
                                 &kCFTypeArrayCallBacks);
        }
        case 0xD: {
            uint64_t count;
            if (!ReadCount(at, low, count) || count > m_table / (2 * m_refSize) ||
                !Has(at, count * 2 * m_refSize)) {
                return Fail("dictionary past the object area");
            }
            std::vector<const void*> keys(static_cast<size_t>(count));
            std::vector<const void*> values(static_cast<size_t>(count));
            for (size_t i = 0; i < count; ++i) {
                size_t kref, vref;
                // All key references come first, then all value references. With 3 pairs and
                // 1-byte references, key 1 is at at + 1 and value 1 at at + 4.
                if (!ReadRef(at + i * m_refSize, kref) ||
                    !ReadRef(at + (count + i) * m_refSize, vref)) {
                    return Fail("reference past the object table");
                }
                keys[i] = Parse(kref, depth + 1);
                if (!keys[i]) {
                    return nullptr;
                }
                // Tested before the value is parsed, so a bad key ends the read early.
                if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) {
                    return Fail("dictionary key that is not a string");
                }
                values[i] = Parse(vref, depth + 1);
                if (!values[i]) {
                    return nullptr;
                }
            }
            return CFDictionaryCreate(nullptr, keys.data(), values.data(),
                                      static_cast<CFIndex>(count), &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks);
        }
        default:
            return Fail("unknown object kind");
        }
    }

    // Points into the caller's bytes.
    const uint8_t* m_p;
    size_t m_n;
    // May be null when the caller wants no reason.
    std::string* m_why;
    size_t m_offsetSize = 0, m_refSize = 0, m_count = 0, m_table = 0;
    // Indexed by object number, as is m_state.
    std::vector<CFTypeRef> m_objects;
    std::vector<uint8_t> m_state;  // 0 unread, 1 being read, 2 read
};

// 255 needs 1 byte, 256 needs 2 and 65536 needs 4. Widths such as 3 are never chosen, since the
// reader accepts only 1, 2, 4 and 8 for offsets and references.
size_t WidthFor(uint64_t maxValue) {
    return maxValue <= 0xFF ? 1 : maxValue <= 0xFFFF ? 2 : maxValue <= 0xFFFFFFFFULL ? 4 : 8;
}

// High bits that do not fit in w bytes are dropped, so w must be large enough for v. 300 in two
// bytes is 01 2C.
void PutBigEndian(std::vector<UInt8>& out, uint64_t v, size_t w) {
    for (size_t i = w; i-- > 0;) {
        out.push_back(static_cast<UInt8>(v >> (8 * i)));
    }
}

// Works in two passes: Flatten numbers the objects, then WriteObject writes them in that order.
// The numbering must be finished first, because containers store object numbers and their width
// depends on the total. Objects are borrowed, so the list must stay alive and unchanged meanwhile.
// The tables are not cleared, so use one writer for one list.
class CBinaryPlistWriter {
public:
    explicit CBinaryPlistWriter(std::string* why) : m_why(why) {}

    bool Write(CFPropertyListRef plist, std::vector<UInt8>& out) {
        // The later steps depend on this: Flatten sets no depth limit, and WriteObject writes
        // nothing for a kind it does not know.
        if (!PlistValid(plist, true, 0)) {
            if (m_why) {
                *m_why = "not a property list";
            }
            return false;
        }
        Flatten(plist);
        // Uses the number of objects, one more than the largest index, so 256 objects already take
        // 2-byte references.
        m_refSize = WidthFor(m_objects.size());
        out.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<uint64_t> offsets;
        offsets.reserve(m_objects.size());
        for (size_t i = 0; i < m_objects.size(); ++i) {
            // Taken before the object is written; the first offset is 8, right after the header.
            offsets.push_back(out.size());
            WriteObject(i, out);
        }
        uint64_t table = out.size();
        // The table starts after every object, so a width that holds its position holds each
        // offset too.
        size_t offsetSize = WidthFor(table);
        for (uint64_t o : offsets) {
            PutBigEndian(out, o, offsetSize);
        }
        // Six zero bytes, two width bytes and three 8-byte numbers make up the 32-byte trailer.
        for (int i = 0; i < 6; ++i) {
            out.push_back(0);
        }
        out.push_back(static_cast<UInt8>(offsetSize));
        out.push_back(static_cast<UInt8>(m_refSize));
        PutBigEndian(out, m_objects.size(), 8);
        // The top object is number 0, because Flatten was first called on the whole list.
        PutBigEndian(out, 0, 8);
        PutBigEndian(out, table, 8);
        return true;
    }

private:
    // Returns the object's number. Identity goes by address, so two equal strings in separate
    // objects are written twice.
    size_t Flatten(CFTypeRef obj) {
        // An object held in two places is written once.
        auto seen = m_indexOf.find(obj);
        if (seen != m_indexOf.end()) {
            return seen->second;
        }
        size_t index = m_objects.size();
        // Registered before the children are visited, so a parent has its number before theirs are
        // given out.
        m_indexOf.emplace(obj, index);
        m_objects.push_back(obj);
        // Keeps m_children in step with m_objects. The slot is filled by index after the
        // recursion, since nested calls can grow the vector and move its elements.
        m_children.emplace_back();
        CFTypeID type = CFGetTypeID(obj);
        std::vector<size_t> kids;
        if (type == CFArrayGetTypeID()) {
            auto* a = static_cast<const __CFArray*>(Object(obj));
            for (const void* v : a->values) {
                kids.push_back(Flatten(v));
            }
        } else if (type == CFDictionaryGetTypeID()) {
            auto* d = static_cast<const __CFDictionary*>(Object(obj));
            // Keys first, then values, which is the order of references the format expects.
            for (const void* k : d->keys) {
                kids.push_back(Flatten(k));
            }
            for (const void* v : d->values) {
                kids.push_back(Flatten(v));
            }
        }
        m_children[index] = std::move(kids);
        return index;
    }

    // A count of 14 in a string gives 5E, 20 gives 5F 10 14 and 300 gives 5F 11 01 2C. 15 itself
    // needs the long form, because a low nibble of F announces it.
    static void Marker(std::vector<UInt8>& out, uint8_t high, uint64_t count) {
        if (count < 15) {
            out.push_back(static_cast<UInt8>((high << 4) | count));
        } else {
            out.push_back(static_cast<UInt8>((high << 4) | 0x0F));
            size_t w = WidthFor(count);
            out.push_back(static_cast<UInt8>(0x10 | (w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : 3)));
            PutBigEndian(out, count, w);
        }
    }

    void WriteObject(size_t index, std::vector<UInt8>& out) {
        CFTypeRef obj = m_objects[index];
        const __CFObject* o = Object(obj);
        switch (o->typeID) {
        case kCFTypeIDBoolean:
            out.push_back(static_cast<const __CFBoolean*>(o)->value ? 0x09 : 0x08);
            break;
        case kCFTypeIDNumber: {
            auto* n = static_cast<const __CFNumber*>(o);
            if (n->isUnsigned64) {
                // Written as 16 bytes with a zero upper half, since 8 bytes would be read back as
                // signed.
                out.push_back(0x14);
                PutBigEndian(out, 0, 8);
                PutBigEndian(out, n->u, 8);
            } else if (n->isFloat && (n->type == kCFNumberFloat32Type || n->type == kCFNumberFloatType)) {
                // Single-precision numbers stay 4 bytes wide, so they read back with the same
                // type.
                auto f = static_cast<float>(n->d);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                out.push_back(0x22);
                PutBigEndian(out, bits, 4);
            } else if (n->isFloat) {
                uint64_t bits;
                std::memcpy(&bits, &n->d, 8);
                out.push_back(0x23);
                PutBigEndian(out, bits, 8);
            } else if (n->i < 0 || n->i > 0xFFFFFFFFLL) {
                // Negative numbers need the full 8 bytes, because shorter integers are read as
                // unsigned: -1 in one byte would come back as 255.
                out.push_back(0x13);
                PutBigEndian(out, static_cast<uint64_t>(n->i), 8);
            } else {
                // The value is at most FFFFFFFF here, so w is 1, 2 or 4. 300 becomes 11 01 2C.
                size_t w = WidthFor(static_cast<uint64_t>(n->i));
                out.push_back(static_cast<UInt8>(0x10 | (w == 1 ? 0 : w == 2 ? 1 : 2)));
                PutBigEndian(out, static_cast<uint64_t>(n->i), w);
            }
            break;
        }
        case kCFTypeIDData: {
            auto* d = static_cast<const __CFData*>(o);
            Marker(out, 0x4, d->bytes.size());
            out.insert(out.end(), d->bytes.begin(), d->bytes.end());
            break;
        }
        case kCFTypeIDString: {
            auto* s = static_cast<const __CFString*>(o);
            // A single character outside ASCII puts the whole string in the 2-byte form. The count
            // is in UTF-16 units both ways: U+00E9 alone becomes 61 00 E9.
            bool ascii = true;
            for (char16_t c : s->utf16) {
                ascii = ascii && c < 0x80;
            }
            if (ascii) {
                Marker(out, 0x5, s->utf16.size());
                for (char16_t c : s->utf16) {
                    out.push_back(static_cast<UInt8>(c));
                }
            } else {
                Marker(out, 0x6, s->utf16.size());
                for (char16_t c : s->utf16) {
                    PutBigEndian(out, c, 2);
                }
            }
            break;
        }
        case kCFTypeIDKeyedArchiverUID: {
            UInt32 v = static_cast<const __CFKeyedArchiverUID*>(o)->value;
            size_t w = WidthFor(v);
            // The marker holds the width less one, so 300 becomes 81 01 2C.
            out.push_back(static_cast<UInt8>(0x80 | (w - 1)));
            PutBigEndian(out, v, w);
            break;
        }
        case kCFTypeIDArray:
        case kCFTypeIDDictionary: {
            const auto& kids = m_children[index];
            bool dict = o->typeID == kCFTypeIDDictionary;
            // For a dictionary kids holds keys and values together, so two pairs have four entries
            // and the marker D2.
            Marker(out, dict ? 0xD : 0xA, dict ? kids.size() / 2 : kids.size());
            for (size_t k : kids) {
                PutBigEndian(out, k, m_refSize);
            }
            break;
        }
        // Not reached for a list that passed PlistValid, which accepts just the kinds handled
        // above.
        default:
            break;
        }
    }

    std::string* m_why;
    std::vector<CFTypeRef> m_objects;
    // Object numbers of each container's contents in writing order; empty for other objects.
    std::vector<std::vector<size_t>> m_children;
    std::unordered_map<CFTypeRef, size_t> m_indexOf;
    size_t m_refSize = 1;
};

}  // namespace

// The caller owns the returned reference. Null means failure, with the reason in why if it was
// given and empty.
CFPropertyListRef ReadBinaryPlist(std::string_view bytes, std::string* why) {
    CBinaryPlistReader reader(bytes, why);
    return reader.Read();
}

// On success the old contents of out are replaced; on failure out is untouched.
bool WriteBinaryPlist(CFPropertyListRef plist, std::vector<UInt8>& out, std::string* why) {
    CBinaryPlistWriter writer(why);
    return writer.Write(plist, out);
}

namespace {

// Lives for one PlistValid call, as its results hold only while the containers do not change.
struct PlistWalkState {
    std::unordered_map<CFTypeRef, int> checked;  // container -> deepest depth it was found valid at
    std::unordered_map<CFTypeRef, bool> active;  // containers being walked (a cycle if met)
};

bool PlistValidWalk(CFPropertyListRef plist, bool allowUid, int depth, PlistWalkState& state);

// Containers already checked are not walked again at the same or a shallower depth, so that
// shared objects cost once; a container met inside itself is a cycle.
bool PlistValidContainer(CFPropertyListRef plist, bool allowUid, int depth, PlistWalkState& state);

bool PlistValidWalk(CFPropertyListRef plist, bool allowUid, int depth, PlistWalkState& state) {
    if (!plist || depth > kCFPropertyListMaxDepth) {
        return false;
    }
    CFTypeID type = CFGetTypeID(plist);
    if (type == kCFTypeIDArray || type == kCFTypeIDDictionary) {
        if (state.active.count(plist)) {
            return false;
        }
        auto it = state.checked.find(plist);
        // A container found valid at depth 5 is also valid at 3, where its contents are nested
        // less deeply. At 7 it is walked again, since its contents might now pass the limit.
        if (it != state.checked.end() && depth <= it->second) {
            return true;
        }
        state.active.emplace(plist, true);
        bool ok = PlistValidContainer(plist, allowUid, depth, state);
        // Removed once the walk is done, so a container that appears twice side by side is not
        // taken for a cycle.
        state.active.erase(plist);
        if (ok) {
            // Reached only for a new container or a deeper visit, so the stored depth never
            // decreases. Failures need no record, because one failure ends the whole walk.
            state.checked[plist] = depth;
        }
        return ok;
    }
    switch (type) {
    case kCFTypeIDString:
    case kCFTypeIDNumber:
    case kCFTypeIDBoolean:
    case kCFTypeIDData:
        return true;
    case kCFTypeIDKeyedArchiverUID:
        // Whether these count as valid is up to the caller; the binary writer passes true.
        return allowUid;
    default:
        return false;
    }
}

bool PlistValidContainer(CFPropertyListRef plist, bool allowUid, int depth, PlistWalkState& state) {
    switch (CFGetTypeID(plist)) {
    case kCFTypeIDArray: {
        auto* a = static_cast<const __CFArray*>(Object(plist));
        // Comes before the elements are touched, because asking for a type ID requires an element
        // to be a CF object.
        if (!a->rules.cfTypes) {
            return false;
        }
        for (const void* v : a->values) {
            if (!PlistValidWalk(v, allowUid, depth + 1, state)) {
                return false;
            }
        }
        return true;
    }
    case kCFTypeIDDictionary: {
        auto* d = static_cast<const __CFDictionary*>(Object(plist));
        if (!d->keyRules.cfTypes || !d->valueRules.cfTypes) {
            return false;
        }
        for (size_t i = 0; i < d->keys.size(); ++i) {
            // Keys need only be strings and so are not walked; keys[i] belongs to values[i].
            if (CFGetTypeID(d->keys[i]) != kCFTypeIDString ||
                !PlistValidWalk(d->values[i], allowUid, depth + 1, state)) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// depth is the level at which plist itself sits: 0 for a whole list, more when it is to be nested
// in another.
bool PlistValid(CFPropertyListRef plist, bool allowUid, int depth) {
    PlistWalkState state;
    return PlistValidWalk(plist, allowUid, depth, state);
}

}  // namespace CFImpl

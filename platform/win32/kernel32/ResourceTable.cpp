// The resources of a module: the compiled table a module carries (its exported table for a
// loaded module, the registered one for a program image), the lookups by type, name and
// language, strings, and icons and cursors from their groups.
#include "platform/win32/kernel32/ResourceTable.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/gfx/ImageFile.h"
#include "platform/win32/kernel32/ResourceFormat.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace resource_table_detail {

namespace rf = resource_format;

// Finds resources in compiled tables and reads them in place, without copying their data.
// ModuleResources locates a module's table on first use, and ResourceTable::Parse checks its
// offsets once, so that each entry can carry a span into the table's bytes. The lookups all go
// through Find: FindResourceExW hands out the entry's address as the HRSRC, while LoadStringW and
// LoadResourcePicture go on to decode string blocks and image groups. A program image's table has
// to be registered before the module's first lookup, because the outcome of that lookup is kept.
// Le16 and Le32 check no bounds, so their callers test sizes first.
uint16_t Le16(std::span<const BYTE> b, size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}
uint32_t Le32(std::span<const BYTE> b, size_t at) {
    return uint32_t(Le16(b, at)) | (uint32_t(Le16(b, at + 2)) << 16);
}

// A type or name word of the table: an ordinal, or the offset of a name.
bool ReadKey(std::span<const BYTE> table, uint32_t word, ResourceId* out) {
    // Ordinal 0 is not a valid id, and a word with bits set between 16 and 30 is refused instead
    // of being cut down to its low half.
    if (!(word & rf::kNameFlag)) {
        if (word == 0 || word > 0xFFFF)
            return false;
        out->named = false;
        out->id = WORD(word);
        return true;
    }
    const size_t at = word & ~rf::kNameFlag;
    // The offset is tested first so that the subtraction cannot wrap; 2 bytes are needed for the
    // length.
    if (at > table.size() || table.size() - at < 2)
        return false;
    const size_t length = Le16(table, at);
    // Halving the bytes left, not doubling the length, keeps the comparison free of overflow. An
    // empty name is refused.
    if (length == 0 || length > rf::kMaxNameLength || (table.size() - at - 2) / 2 < length)
        return false;
    out->named = true;
    out->name.resize(length);
    // Units are put together from bytes because nothing requires a name's offset to be even.
    for (size_t i = 0; i < length; ++i)
        out->name[i] = char16_t(Le16(table, at + 2 + 2 * i));
    return true;
}

// Tables registered for program images. The spans only refer to the registered bytes, which must
// therefore stay in place for as long as they may be looked up.
struct ImageTables {
    std::mutex lock;
    std::map<std::u16string, std::span<const BYTE>> images;  // lower-case image file names
};

// Made on first use, so a registration that runs during static initialization finds it ready. It
// is never destroyed, so it can still be used while the process shuts down.
ImageTables& Images() {
    static auto* t = new ImageTables;
    return *t;
}

// Folds only A to Z; other letters must match exactly. Registration and lookup both use it, so
// their keys agree.
std::u16string LowerName(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return out;
}

}  // namespace resource_table_detail

using namespace resource_table_detail;

bool MakeResourceId(LPCWSTR s, ResourceId* out) {
    *out = ResourceId{};
    // A "string" whose address fits in 16 bits is really an ordinal, so it must be recognised
    // before the pointer is read. Null counts as ordinal 0 and is refused.
    if (IS_INTRESOURCE(s)) {
        const WORD id = WORD(reinterpret_cast<ULONG_PTR>(s));
        if (id == 0)
            return false;
        out->id = id;
        return true;
    }
    const std::u16string_view v(s);
    if (v.empty() || v.size() > rf::kMaxNameLength)
        return false;
    if (v[0] == u'#') {
        // "#123" names ordinal 123.
        unsigned long n = 0;
        // Allows one to five digits, so `n` is at most 99999 and cannot overflow before the range
        // test. "#65535" passes, while "#70000" and "#0" fail below.
        if (v.size() < 2 || v.size() > 6)
            return false;
        for (char16_t c : v.substr(1)) {
            if (c < u'0' || c > u'9')
                return false;
            n = n * 10 + unsigned(c - u'0');
        }
        if (n == 0 || n > 0xFFFF)
            return false;
        out->id = WORD(n);
        return true;
    }
    out->named = true;
    // The table holds its names in upper case, so raising this one makes the plain comparison in
    // Find ignore case.
    out->name = Upcase(v);
    return true;
}

bool ResourceTable::Parse(std::span<const BYTE> b) {
    // Emptied first, so a table that fails to parse has no entries.
    entries_.clear();
    if (b.size() < rf::kHeaderSize || std::memcmp(b.data(), rf::kMagic, 4) != 0 ||
        Le32(b, 4) != rf::kVersion)
        return false;
    // Strings and templates are read in place: the table and its blocks are 4-aligned.
    if (reinterpret_cast<uintptr_t>(b.data()) % 4 != 0)
        return false;
    const uint32_t count = Le32(b, 8);
    // Bounds the count before memory is reserved for it, and divides so that nothing overflows.
    // Three entries need 12 + 60 = 72 bytes.
    if (count > rf::kMaxEntries || (b.size() - rf::kHeaderSize) / rf::kEntrySize < count)
        return false;
    // Filled on the side and moved in at the end, so a bad entry halfway never leaves a partial
    // list behind.
    std::vector<ResourceEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = rf::kHeaderSize + size_t(i) * rf::kEntrySize;
        ResourceEntry r;
        const uint32_t language = Le32(b, e + 8), offset = Le32(b, e + 12), size = Le32(b, e + 16);
        // The offset is compared with the table size before the subtraction, so `b.size() -
        // offset` cannot wrap. A single bad entry rejects the whole table.
        if (!ReadKey(b, Le32(b, e), &r.type) || !ReadKey(b, Le32(b, e + 4), &r.name) ||
            language > 0xFFFF || offset % 4 != 0 || offset > b.size() || size > b.size() - offset)
            return false;
        r.language = WORD(language);
        r.data = b.subspan(offset, size);
        entries.push_back(std::move(r));
    }
    // Addresses of these entries are given out as HRSRCs, so the vector must not change once
    // lookups have begun.
    entries_ = std::move(entries);
    return true;
}

const ResourceEntry* ResourceTable::Find(const ResourceId& type, const ResourceId& name,
                                         WORD language) const {
    const ResourceEntry* exact = nullptr;
    const ResourceEntry* user = nullptr;
    const ResourceEntry* userPrimary = nullptr;
    const ResourceEntry* neutral = nullptr;
    const ResourceEntry* english = nullptr;
    const ResourceEntry* first = nullptr;
    // One pass notes the first entry of each rank, and the choice between them comes after the
    // loop.
    const WORD userLanguage = GetUserDefaultUILanguage();
    for (const ResourceEntry& e : entries_) {
        if (!(e.type == type) || !(e.name == name))
            continue;
        if (!first)
            first = &e;
        if (language != 0 && e.language == language && !exact)
            exact = &e;
        if (e.language == userLanguage && !user)
            user = &e;
        // The low 10 bits are the primary language. For a user of 0x0809 (British English) an
        // entry of 0x0409 (US English) matches here, since both give 0x09.
        if ((e.language & 0x3FF) == (userLanguage & 0x3FF) && !userPrimary)
            userPrimary = &e;
        if (e.language == 0 && !neutral)
            neutral = &e;
        if (e.language == 0x0409 && !english)
            english = &e;
    }
    if (language != 0)
        return exact;  // a language asked for by name is that language or nothing
    // From the closest to the user to the least specific. `first` comes last, so a resource that
    // exists in any language is found.
    for (const ResourceEntry* e : {user, userPrimary, neutral, english, first})
        if (e)
            return e;
    return nullptr;
}

// Compares addresses without reading through the pointer, which lets EntryOf test an HRSRC before
// using it. An entry of another module's table is refused.
bool ResourceTable::Owns(const void* entry) const {
    if (entries_.empty())
        return false;
    const auto* p = static_cast<const ResourceEntry*>(entry);
    return p >= entries_.data() && p < entries_.data() + entries_.size();
}

const ResourceTable* ModuleResources(HMODULE module) {
    ProcessRecord* p = CurrentProcess();
    std::lock_guard hold(p->lock);
    LoadedModule* m = nullptr;
    // A null module means the program itself. Otherwise the HMODULE is the address of the
    // LoadedModule, and comparing it with the list avoids following a stale handle.
    if (!module) {
        m = p->mainModule;
    } else {
        for (auto& candidate : p->modules)
            if (reinterpret_cast<HMODULE>(candidate.get()) == module)
                m = candidate.get();
    }
    if (!m)
        return nullptr;
    if (!m->resourcesLooked) {
        // Set before the search, so a module with no table, or one that does not parse, is not
        // tried again and keeps answering null.
        m->resourcesLooked = true;
        std::span<const BYTE> bytes;
        if (m->library) {
            using TableFn = const unsigned char* (*)(size_t*);
            // A loaded library gives its table through an exported function that returns the bytes
            // and writes their size.
            if (auto fn = reinterpret_cast<TableFn>(dlsym(m->library, "HxModuleResources"))) {
                size_t size = 0;
                const unsigned char* data = fn(&size);
                if (data)
                    bytes = std::span<const BYTE>(data, size);
            }
        } else if (m->builtin.empty()) {
            // Taken while the process lock is held. HxRegisterImageResources takes only this one,
            // so the two cannot wait for each other.
            std::lock_guard images(Images().lock);
            auto it = Images().images.find(LowerName(m->name));
            if (it != Images().images.end())
                bytes = it->second;
        }
        if (!bytes.empty()) {
            auto table = std::make_shared<ResourceTable>();
            if (table->Parse(bytes))
                m->resources = std::move(table);
        }
    }
    // The pointer is used after the lock is released; the module's own reference keeps the table
    // alive.
    return m->resources.get();
}

// Finds the entry whose data contains the address `p`. It searches only tables that have been
// parsed already, which is so for any pointer that LoadResource gave out.
const ResourceEntry* ResourceHolding(const void* p) {
    const auto* at = static_cast<const BYTE*>(p);
    ProcessRecord* process = CurrentProcess();
    std::lock_guard hold(process->lock);
    for (auto& m : process->modules) {
        if (!m->resources)
            continue;
        // The end is exclusive, so an entry of size 0 holds no address.
        for (const ResourceEntry& e : m->resources->Entries())
            if (at >= e.data.data() && at < e.data.data() + e.data.size())
                return &e;
    }
    return nullptr;
}

bool StringFromBlock(std::span<const BYTE> block, UINT index, std::u16string_view* out) {
    // A block always stands for 16 strings.
    if (index > 15)
        return false;
    size_t at = 0;
    // Strings lie one after another, each a 16-bit count followed by its units, so earlier ones
    // must be stepped over. If string 0 is "Hi", string 1 starts at byte 2 + 4 = 6. The loop ends
    // at the index or where the block runs out.
    for (UINT i = 0;; ++i) {
        if (block.size() - at < 2)
            return false;
        const size_t length = Le16(block, at);
        at += 2;
        if ((block.size() - at) / 2 < length)
            return false;
        if (i == index) {
            // The block's bytes are 2-aligned inside an 8-aligned table.
            *out =
                std::u16string_view(reinterpret_cast<const char16_t*>(block.data() + at), length);
            // An unused slot has length 0 and succeeds with an empty view. The text has no
            // terminator, so callers must go by its length.
            return true;
        }
        at += length * 2;
    }
}

bool PickGroupImage(std::span<const BYTE> group, bool cursor, int cx, int cy, WORD* id) {
    // The group starts with three 16-bit words: a zero, the kind (1 for icons, 2 for cursors) and
    // the count. Entries of 14 bytes follow.
    if (group.size() < 6 || Le16(group, 0) != 0 || Le16(group, 2) != (cursor ? 2 : 1))
        return false;
    const size_t count = Le16(group, 4);
    if (count == 0 || (group.size() - 6) / 14 < count)
        return false;
    long best = -1;
    size_t pick = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = 6 + i * 14;
        int w, h;
        if (cursor) {
            w = Le16(group, e);
            // A cursor's height counts the colour and mask halves together, so it is halved to get
            // the visible height.
            h = Le16(group, e + 2) / 2;
        } else {
            // The size is a single byte, in which 0 stands for 256.
            w = group[e] ? group[e] : 256;
            h = group[e + 1] ? group[e + 1] : 256;
        }
        if (cx <= 0 && cy <= 0)
            break;  // the first entry
        const long score =
            std::labs(long(w) - std::max(cx, 1)) + std::labs(long(h) - std::max(cy, 1));
        // The strict comparison lets the earlier entry win a tie: for 32 by 32, a 16 by 16 and a
        // 48 by 48 image both score 32, and whichever is listed first is taken.
        if (best < 0 || score < best) {
            best = score;
            pick = i;
        }
    }
    *id = Le16(group, 6 + pick * 14 + 12);
    // The last word of an entry is the image's ordinal, and 0 cannot name a resource.
    return *id != 0;
}

bool ParseDlgInit(std::span<const BYTE> data, std::vector<DlgInitRecord>* out) {
    out->clear();
    size_t at = 0;
    for (;;) {
        if (data.size() - at < 2)
            return data.size() == at;  // a missing end word is tolerated at the very end
        const WORD control = Le16(data, at);
        if (control == 0)
            return true;
        // A record has 8 bytes of header: control, message and a 32-bit data length. Control 0
        // ends the list, so it is tested before the full header is required.
        if (data.size() - at < 8)
            return false;
        DlgInitRecord r;
        r.control = control;
        r.message = Le16(data, at + 2);
        const uint32_t length = Le32(data, at + 4);
        at += 8;
        if (length > data.size() - at)
            return false;
        // Borrowed from `data`, which must outlive the records. The next record follows without
        // padding: 3 bytes of data put it 11 bytes after this one.
        r.data = data.subspan(at, length);
        at += length;
        out->push_back(r);
        // Caps the list. On this and the other failures `out` keeps the records read so far, so
        // the caller has to look at the result.
        if (out->size() > 4096)
            return false;
    }
}

hx::gfx::SurfacePtr LoadResourcePicture(HMODULE module, LPCWSTR name, bool cursor, int cx, int cy) {
    const ResourceTable* table = ModuleResources(module);
    if (!table)
        return Fail<hx::gfx::SurfacePtr>(ERROR_RESOURCE_DATA_NOT_FOUND, nullptr);
    ResourceId groupName;
    if (!MakeResourceId(name, &groupName))
        return Fail<hx::gfx::SurfacePtr>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    ResourceId groupType, imageType;
    groupType.id = cursor ? resource_format::kGroupCursor : resource_format::kGroupIcon;
    imageType.id = cursor ? resource_format::kCursor : resource_format::kIcon;
    // Language 0 picks the group in the user's order of preference.
    const ResourceEntry* group = table->Find(groupType, groupName, 0);
    if (!group)
        return Fail<hx::gfx::SurfacePtr>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    ResourceId imageName;
    // The group names its images by ordinal, so the pick goes straight into the id for the next
    // lookup.
    if (!PickGroupImage(group->data, cursor, cx, cy, &imageName.id))
        return Fail<hx::gfx::SurfacePtr>(ERROR_INVALID_DATA, nullptr);
    // The group's own language comes first so that group and image belong together; only then does
    // any language do.
    const ResourceEntry* image = table->Find(imageType, imageName, group->language);
    if (!image)
        image = table->Find(imageType, imageName, 0);
    if (!image)
        return Fail<hx::gfx::SurfacePtr>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    std::span<const BYTE> bytes = image->data;
    if (cursor) {
        // Cursor data begins with two 16-bit hot spot coordinates, which must be skipped for the
        // image header to be at the start. They are not passed on to the caller.
        if (bytes.size() < 4)
            return Fail<hx::gfx::SurfacePtr>(ERROR_INVALID_DATA, nullptr);
        bytes = bytes.subspan(4);  // the hot spot
    }
    // An image is either a whole PNG file, known by its first bytes, or a bitmap without a file
    // header. The size test comes first so that the bytes can be read.
    const bool png = bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N';
    hx::gfx::DecodedImage d = png ? hx::gfx::DecodePng(bytes) : hx::gfx::DecodeDib(bytes, 2);
    if (d.status != hx::gfx::ImageStatus::Ok)
        return Fail<hx::gfx::SurfacePtr>(ERROR_INVALID_DATA, nullptr);
    return d.surface;
}

}  // namespace hx::win32

using namespace hx::win32;

void HxRegisterImageResources(const char16_t* imageName, const unsigned char* table, size_t size) {
    if (!imageName || !table)
        return;
    std::lock_guard hold(Images().lock);
    // Keeps a reference to the table, not a copy. A second registration under the same name
    // replaces the first, but a module that has already been looked up keeps the table it has.
    Images().images[LowerName(imageName)] = std::span<const BYTE>(table, size);
}

// --- kernel32's resource calls
// --------------------------------------------------------------------

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    const ResourceTable* table = ModuleResources(module);
    if (!table)
        return Fail<HRSRC>(ERROR_RESOURCE_DATA_NOT_FOUND, nullptr);
    ResourceId t, n;
    // A null type or name reports the missing type, as does a type that cannot be read.
    if (!type || !name || !MakeResourceId(type, &t))
        return Fail<HRSRC>(ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr);
    if (!MakeResourceId(name, &n))
        return Fail<HRSRC>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    const ResourceEntry* e = table->Find(t, n, language);
    if (!e) {
        // Chooses the most telling error: no entry of that type at all, then a missing language if
        // one was asked for, otherwise a missing name.
        const bool anyOfType = std::any_of(table->Entries().begin(), table->Entries().end(),
                                           [&](const ResourceEntry& r) { return r.type == t; });
        return Fail<HRSRC>(!anyOfType ? ERROR_RESOURCE_TYPE_NOT_FOUND
                           : language ? ERROR_RESOURCE_LANG_NOT_FOUND
                                      : ERROR_RESOURCE_NAME_NOT_FOUND,
                           nullptr);
    }
    // The handle is the entry's own address, so there is nothing to free, and it is good while the
    // module's table exists.
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    // The two calls take type and name in opposite order. Language 0 leaves the choice to the
    // user's preferences.
    return FindResourceExW(module, type, name, 0);
}

namespace hx::win32::resource_table_detail {

// Turns an HRSRC back into its entry, or null if it does not belong to this module's table. The
// module must therefore be the one that was searched.
const ResourceEntry* EntryOf(HMODULE module, HRSRC info) {
    const ResourceTable* table = ModuleResources(module);
    if (!table || !info || !table->Owns(info))
        return nullptr;
    return reinterpret_cast<const ResourceEntry*>(info);
}

}  // namespace hx::win32::resource_table_detail

HGLOBAL LoadResource(HMODULE module, HRSRC info) {
    const ResourceEntry* e = EntryOf(module, info);
    if (!e)
        return Fail<HGLOBAL>(ERROR_RESOURCE_DATA_NOT_FOUND, nullptr);
    // The handle is the address of the data inside the table. ResourceHolding relies on that to
    // find the entry again from a pointer.
    return const_cast<BYTE*>(e->data.data());
}

LPVOID LockResource(HGLOBAL data) {
    // LoadResource has already answered the address, so there is nothing to lock.
    return data;
}

DWORD SizeofResource(HMODULE module, HRSRC info) {
    const ResourceEntry* e = EntryOf(module, info);
    if (!e)
        return Fail<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND, 0);
    return DWORD(e->data.size());
}

BOOL FreeResource(HGLOBAL) {
    return FALSE;  // resources live as long as their module
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int max) {
    if (!buffer)
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    // Leaves an empty string if the lookup fails. With a `max` of 0 the buffer is really a place
    // for a pointer, so it is not touched here.
    if (max > 0)
        buffer[0] = 0;
    const ResourceTable* table = ModuleResources(instance);
    if (!table)
        return Fail<int>(ERROR_RESOURCE_DATA_NOT_FOUND, 0);
    ResourceId type, block;
    type.id = resource_format::kString;
    // Blocks of 16 strings are numbered from 1: id 100 is in block 6 + 1 = 7, at index 100 & 15 =
    // 4.
    block.id = WORD((id >> 4) + 1);
    if (id > 0xFFFF)
        return Fail<int>(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
    const ResourceEntry* e = table->Find(type, block, 0);
    std::u16string_view s;
    // An empty slot cannot be told from an unused id, so it counts as missing.
    if (!e || !StringFromBlock(e->data, id & 15, &s) || s.empty())
        return Fail<int>(e ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND, 0);
    // With `max` 0 the caller gets a pointer into the table instead of a copy. That text is not
    // terminated, so the returned length is needed to read it.
    if (max == 0) {
        *reinterpret_cast<LPCWSTR*>(buffer) = s.data();
        return int(s.size());
    }
    if (max < 0)
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    // `max` is at least 1 here, so the subtraction cannot wrap. Longer text is cut: "Settings"
    // with a `max` of 5 gives "Sett" and returns 4.
    const size_t n = std::min<size_t>(s.size(), size_t(max) - 1);
    std::copy_n(s.data(), n, buffer);
    buffer[n] = 0;
    return int(n);
}

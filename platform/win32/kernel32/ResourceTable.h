// A module's resources: the table rc-lite compiles (ResourceFormat.h), read with every offset,
// length and count checked, and the readers of the resource kinds that other calls take apart
// (string blocks, icon and cursor groups, DLGINIT data). The table's bytes come from a module,
// so they are outside input: a table that does not hold together is refused as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/gfx/Surface.h"

namespace hx::win32 {

// A resource type or name: an ordinal or an upper-case name.
struct ResourceId {
    bool named = false;
    WORD id = 0;
    std::u16string name;
    bool operator==(const ResourceId& o) const {
        return named == o.named && (named ? name == o.name : id == o.id);
    }
};

// From the argument of a resource call: MAKEINTRESOURCE ordinals, "#123", or a name.
bool MakeResourceId(LPCWSTR s, ResourceId* out);

struct ResourceEntry {
    ResourceId type, name;
    WORD language = 0;
    std::span<const BYTE> data;
};

class ResourceTable {
public:
    // False (and an empty table) when the bytes are not a table that holds together.
    bool Parse(std::span<const BYTE> bytes);
    const std::vector<ResourceEntry>& Entries() const { return entries_; }
    // The entry of that type and name: the language asked for, else the user's, else neutral,
    // else the first. Language 0 asks for none in particular.
    const ResourceEntry* Find(const ResourceId& type, const ResourceId& name, WORD language) const;
    bool Owns(const void* entry) const;

private:
    std::vector<ResourceEntry> entries_;
};

// The resources of a module of the calling process (null: the program's image), or null.
const ResourceTable* ModuleResources(HMODULE module);

// The resource of any module of the calling process whose bytes hold `p`, or null (so that a
// pointer from LockResource is read within its resource's bytes).
const ResourceEntry* ResourceHolding(const void* p);

// String `index` (0..15) of a string block; false when the block is malformed or too short.
bool StringFromBlock(std::span<const BYTE> block, UINT index, std::u16string_view* out);

// The image id of the group's entry that best fits cx x cy (0: the group's first entry).
bool PickGroupImage(std::span<const BYTE> group, bool cursor, int cx, int cy, WORD* id);

// DLGINIT data: records of control id, message, byte count and bytes, ended by a zero id.
struct DlgInitRecord {
    WORD control = 0;
    WORD message = 0;
    std::span<const BYTE> data;
};
bool ParseDlgInit(std::span<const BYTE> data, std::vector<DlgInitRecord>* out);

// An icon or cursor picture from a module's resources (the group `name` of RT_GROUP_ICON or
// RT_GROUP_CURSOR), or null with the last error set.
hx::gfx::SurfacePtr LoadResourcePicture(HMODULE module, LPCWSTR name, bool cursor, int cx, int cy);

}  // namespace hx::win32

// The program image named `imageName` ("App.exe") carries this table: rc-lite's output for a
// program registers it when the program starts. Also for tests, whose threads belong to the
// host's image "hxhost.exe".
void HxRegisterImageResources(const char16_t* imageName, const unsigned char* table, size_t size);

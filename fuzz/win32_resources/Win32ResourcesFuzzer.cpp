// A module's resource table over random bytes, and the readers of what it holds: string
// blocks, icon and cursor groups, DLGINIT data and dialog templates. A refused table holds no
// entries; an accepted one's entries lie inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/win32/user32/DialogTemplate.h"
#include "platform/win32/kernel32/ResourceTable.h"

namespace win32_resources_fuzz {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace win32_resources_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace hx::win32;
    // The table is read in place and must be aligned, as a module's is.
    std::vector<uint64_t> aligned((size + 7) / 8 + 1);
    std::memcpy(aligned.data(), data, size);
    const std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(aligned.data()), size);

    ResourceTable table;
    if (!table.Parse(bytes)) {
        if (!table.Entries().empty())
            win32_resources_fuzz::Fail("a refused table keeps entries");
    }
    // The readers also take the raw bytes as one resource.
    std::vector<std::span<const BYTE>> blocks{bytes};
    for (const ResourceEntry& e : table.Entries()) {
        if (e.data.data() < bytes.data() || e.data.data() + e.data.size() > bytes.data() + size)
            win32_resources_fuzz::Fail("an entry outside the table");
        blocks.push_back(e.data);
    }
    for (std::span<const BYTE> b : blocks) {
        for (UINT i = 0; i < 17; ++i) {
            std::u16string_view s;
            if (StringFromBlock(b, i, &s) &&
                (reinterpret_cast<const BYTE*>(s.data() + s.size()) > b.data() + b.size()))
                win32_resources_fuzz::Fail("a string beyond its block");
        }
        WORD id;
        PickGroupImage(b, false, 32, 32, &id);
        PickGroupImage(b, true, 0, 0, &id);
        std::vector<DlgInitRecord> records;
        ParseDlgInit(b, &records);
        DialogTemplate t;
        ParseDialogTemplate(b, &t);
    }
    return 0;
}

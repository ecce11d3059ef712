// A counted array that a settings record points to: a 64-bit count, then the pointer. Its
// gathered-copy constructor copies the items to the free space behind the record and advances
// the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mac/common/SysMem.h"
#include "mac/common/TypeProperties.h"
#include "mac/engine/core/QRTMemory.h"

namespace HalvionQRT2 {

template <typename T>
struct ItemArray {
    uint64_t nItems = 0;
    T* pItems = nullptr;

    ItemArray() = default;
    ItemArray(uint64_t n, T* p) : nItems(n), pItems(p) {}
    ItemArray(const ItemArray& other) = default;
    ItemArray& operator=(const ItemArray& other) = default;
    // The items copied to `cursor`, which advances by their bytes; an empty array stays empty.
    ItemArray(const ItemArray& other, uint8_t*& cursor) : nItems(other.nItems) {
        const size_t bytes = GetNumBytes();
        if (nItems == 0 || other.pItems == nullptr) {
            nItems = 0;
            pItems = nullptr;
            return;
        }
        using Plain = std::remove_cv_t<T>;
        SysMem::Copy(cursor, other.pItems, bytes);
        pItems = reinterpret_cast<Plain*>(cursor);
        cursor += bytes;
    }

    // The bytes of the items, saturated.
    size_t GetNumBytes() const { return SatMul(sizeof(T), size_t(nItems)); }
    T& operator[](size_t i) const { return pItems[i]; }
};
static_assert(sizeof(ItemArray<float>) == 16 && alignof(ItemArray<float>) == 8);

}  // namespace HalvionQRT2

namespace RunTimeTypeProperties {
template <typename T>
struct TypeRegistration<HalvionQRT2::ItemArray<T>> {
    static constexpr const char* name = "HalvionQRT2::ItemArray";
    static void Register(const ITypeProperties*) {}
};
}  // namespace RunTimeTypeProperties

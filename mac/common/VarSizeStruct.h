// Records with a fixed part whose last fields point to arrays sized by the unit's layout; the
// arrays lie behind the fixed part in the same allocation. T lists its arrays through
// T::DescribeVarSize() (an array of entries: the pointer field's offset and a size descriptor)
// and evaluates a descriptor through T::GetItemNumBytes(descriptor, specs).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Common {

template <typename SizeDesc>
struct VarSizeEntry {
    size_t nPointerOffset;
    SizeDesc size;
};

template <typename T>
struct VarSizeDescProviderT {
    // Built once, on first use.
    static const auto& GetVarSizeDesc() {
        static const auto list = T::DescribeVarSize();
        return list;
    }
};

template <typename T>
struct VarSizeStructT {
    static constexpr size_t kAlignment = 32;

    static size_t RoundUp(size_t bytes) {
        return bytes > ~size_t(0) - (kAlignment - 1) ? ~size_t(0)
                                                     : (bytes + kAlignment - 1) & ~(kAlignment - 1);
    }
    static size_t Add(size_t a, size_t b) { return a > ~size_t(0) - b ? ~size_t(0) : a + b; }

    // The bytes behind the fixed part for a block of alignment `alignment`; saturates.
    template <typename Specs>
    static size_t GetStructExtSize(const Specs& specs, size_t alignment) {
        size_t total = alignment < kAlignment ? kAlignment - alignment : 0;
        for (const auto& entry : VarSizeDescProviderT<T>::GetVarSizeDesc()) {
            total = Add(total, RoundUp(T::GetItemNumBytes(entry.size, specs)));
        }
        return total;
    }

    // Points the record's array fields into `place` (null: the first 32-byte boundary behind
    // the fixed part), in list order.
    template <typename Specs>
    static void Expand(T* record, const Specs& specs, void* place = nullptr) {
        uintptr_t at = place != nullptr
                           ? reinterpret_cast<uintptr_t>(place)
                           : (reinterpret_cast<uintptr_t>(record + 1) + kAlignment - 1) &
                                 ~uintptr_t(kAlignment - 1);
        for (const auto& entry : VarSizeDescProviderT<T>::GetVarSizeDesc()) {
            const size_t bytes = RoundUp(T::GetItemNumBytes(entry.size, specs));
            void** field =
                reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(record) + entry.nPointerOffset);
            *field = bytes == 0 ? nullptr : reinterpret_cast<void*>(at);
            at += bytes;
        }
    }
};

}  // namespace Common

// A writer of declaration arrays for the graph tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "mac/engine/graph/QRTDescriptor.h"

namespace HalvionQRT2::Test {

// Builds a declaration as one flat array. Each component method writes its declarator and then its
// fields in a fixed order, one element per value, and returns the builder so that calls chain. The
// nesting is not checked, so the caller closes the levels with End or Ends. Names and data are
// kept as bare pointers and must outlive the use of the array, and Data points into the vector, so
// a later append can invalidate it.
class CDeclBuilder {
public:
    CDeclBuilder& U32(uint32_t v) {
        DeclDataTypeU d{};
        // The whole 64-bit member is zeroed first, so the element's other bytes are defined when
        // only 32 bits are written.
        d.u64 = 0;
        d.u32 = v;
        m_items.push_back(d);
        return *this;
    }
    CDeclBuilder& U64(uint64_t v) {
        DeclDataTypeU d{};
        d.u64 = v;
        m_items.push_back(d);
        return *this;
    }
    CDeclBuilder& Ptr(const void* p) {
        DeclDataTypeU d{};
        d.u64 = 0;
        d.ptr = p;
        m_items.push_back(d);
        return *this;
    }
    CDeclBuilder& Root(const char* name) { return U32(kQRTDesc_HalvionQRT).Ptr(name); }
    CDeclBuilder& Stage(const char* name, uint64_t passThrough = 0) {
        return U32(kQRTDesc_Stage).Ptr(name).U64(passThrough);
    }
    CDeclBuilder& Section(const char* name, int32_t kind, uint64_t passThrough = 0) {
        return U32(kQRTDesc_Section).Ptr(name).U32(uint32_t(kind)).U64(passThrough);
    }
    CDeclBuilder& Unit(const char* name, const void* settings = nullptr, uint64_t in = 0,
                       uint64_t out = 0) {
        return U32(kQRTDesc_Unit).Ptr(name).Ptr(settings).U64(in).U64(out);
    }
    CDeclBuilder& Filter(const char* name, uint64_t in, uint64_t out) {
        return U32(kQRTDesc_Filter).Ptr(name).U64(in).U64(out);
    }
    // The closer is written here too, so a data set takes no End call of its own.
    CDeclBuilder& DataSet(const char* name, uint64_t id, uint64_t frequency, int32_t type,
                          const void* data, uint64_t bytes, uint32_t closer = 0x1020) {
        return U32(kQRTDesc_DataSet)
            .Ptr(name)
            .U64(id)
            .U64(frequency)
            .U32(uint32_t(type))
            .Ptr(data)
            .U64(bytes)
            .U32(closer);
    }
    CDeclBuilder& End(uint32_t declarator) { return U32(kQRTDesc_End | declarator); }
    // Closers go out in list order, so the innermost level comes first.
    CDeclBuilder& Ends(std::initializer_list<uint32_t> declarators) {
        for (uint32_t d : declarators)
            End(d);
        return *this;
    }

    const DeclDataTypeU* Data() const { return m_items.data(); }
    unsigned long Count() const { return static_cast<unsigned long>(m_items.size()); }

private:
    std::vector<DeclDataTypeU> m_items;
};

}  // namespace HalvionQRT2::Test

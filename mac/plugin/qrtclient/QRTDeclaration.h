// Writing a graph declaration: the engine's flat array of 8-byte items, element by element.
#pragma once

#include <cstdint>
#include <vector>

#include "mac/engine/graph/QRTDescriptor.h"

namespace QRTClient {

// All 64 bits but those of m.
constexpr uint64_t AllBut(uint64_t m) {
    // Gives a mask with the bits of m cleared, so AllBut(0x4) is 0xFFFFFFFFFFFFFFFB.
    return ~m;
}
constexpr uint64_t kAll = ~uint64_t(0);

// Appends items in call order and returns itself so that calls can be chained. Names, settings and
// data go in as bare pointers, not copies, so what they point to has to outlive the finished
// declaration.
class CDeclarationWriter {
public:
    using Item = HalvionQRT2::DeclDataTypeU;

    CDeclarationWriter& Root(const char* name) {
        return U(HalvionQRT2::kQRTDesc_HalvionQRT).P(name);
    }
    CDeclarationWriter& Stage(const char* name, uint64_t carried) {
        return U(HalvionQRT2::kQRTDesc_Stage).P(name).U(carried);
    }
    // The kind passes through uint32_t so that a negative value is not sign-extended: -1 is stored
    // as 0x00000000FFFFFFFF. The closing zero is an item of its own and counts in the layout.
    CDeclarationWriter& Section(const char* name, int32_t kind) {
        return U(HalvionQRT2::kQRTDesc_Section).P(name).U(uint64_t(uint32_t(kind))).U(0);
    }
    // Leaves the unit open for nested elements; the caller closes it with End, which PlainUnit
    // does by itself.
    CDeclarationWriter& Unit(const char* name, const void* settings, uint64_t in, uint64_t out) {
        return U(HalvionQRT2::kQRTDesc_Unit).P(name).P(settings).U(in).U(out);
    }
    // A unit without a filter, closed at once.
    CDeclarationWriter& PlainUnit(const char* name, const void* settings, uint64_t in,
                                  uint64_t out) {
        return Unit(name, settings, in, out).End(HalvionQRT2::kQRTDesc_Unit);
    }
    CDeclarationWriter& Filter(const char* name, uint64_t in, uint64_t out) {
        return U(HalvionQRT2::kQRTDesc_Filter).P(name).U(in).U(out);
    }
    // Writes eight items, the opening and closing ones included. The samples stay outside the
    // array, which holds their address and byte count.
    CDeclarationWriter& DataSet(const char* name, uint64_t id, uint64_t rate, int32_t type,
                                const void* data, uint64_t bytes) {
        return U(HalvionQRT2::kQRTDesc_DataSet)
            .P(name)
            .U(id)
            .U(rate)
            .U(uint64_t(uint32_t(type)))
            .P(data)
            .U(bytes)
            .End(HalvionQRT2::kQRTDesc_DataSet);
    }
    CDeclarationWriter& End(uint32_t declarator) {
        return U(uint64_t(HalvionQRT2::kQRTDesc_End | declarator));
    }
    CDeclarationWriter& EndSection() { return End(HalvionQRT2::kQRTDesc_Section); }
    CDeclarationWriter& EndStage() { return End(HalvionQRT2::kQRTDesc_Stage); }
    CDeclarationWriter& EndRoot() { return End(HalvionQRT2::kQRTDesc_HalvionQRT); }

    // Moves the array out, so call it last, after the root has been closed.
    std::vector<Item> Take() { return std::move(m_items); }

private:
    CDeclarationWriter& U(uint64_t v) {
        Item item;
        item.u64 = v;
        m_items.push_back(item);
        return *this;
    }
    // Clears all 64 bits first, so no stray bits remain if a pointer is narrower than the item.
    CDeclarationWriter& P(const void* p) {
        Item item;
        item.u64 = 0;
        item.ptr = p;
        m_items.push_back(item);
        return *this;
    }
    std::vector<Item> m_items;
};

// Block kinds of the clients' graphs.
enum EGraphBlock : int32_t {
    // The values are explicit and have gaps, such as 9 to 16, so a new kind must not shift the
    // existing ones.
    eBlock_PassThrough = 0,
    eBlock_Mix = 1,
    eBlock_Delay = 2,
    eBlock_Dispatch = 3,
    eBlock_FFTFwdWin0 = 4,
    eBlock_FFTRevWin0 = 5,
    eBlock_FFTFwdWin1 = 6,
    eBlock_FFTRevWin1 = 7,
    eBlock_FFTFwdWin2 = 8,
    eBlock_FFTRevWin2 = 9,
    eBlock_FIR = 16,
    eBlock_BiQuad = 18,
    eBlock_UpMix3From2 = 19,
    eBlock_Clarity = 20,
    eBlock_Compressor = 21,
    eBlock_Equalizer = 22,
    eBlock_VUMeter = 23,
    eBlock_AmbientNR = 27,
    eBlock_Dynamic3DFIR = 30,
    eBlock_MBCompressor = 32,
    eBlock_UpMix8FromAny = 36,
};

}  // namespace QRTClient

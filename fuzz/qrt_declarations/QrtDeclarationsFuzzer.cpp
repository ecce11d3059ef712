// Graph declarations as the engine's clients write them: the input drives a generator that
// follows the format (declarators, closers, kinds, masks, counts, now and then a wrong one),
// its pointer items always from a table of names (valid, unnamed, with a delimiter) and static
// settings records (valid, short, null). Every declaration the parser accepts with an engine root
// builds an engine, which lays out every stage and processes a block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/graph/HalvionQRT.h"

using namespace HalvionQRT2;

namespace {

const char* const kNames[] = {"stage", "section", "unit", "NoName", "",
                              nullptr, "a/b",     "root", "x"};

struct Records {
    SBP::GainMatrix::StaticSettings matrix{{sizeof(matrix)}, 2, 2, 0};
    SBP::Mix::StaticSettings mix{{sizeof(mix)}, 1};
    SBP::Dispatch::StaticSettings dispatch{{sizeof(dispatch)}, 0};
    SBP::Delay::StaticSettings delay{};
    uint64_t shortRecord[1] = {4};
    uint64_t header[1] = {8};
    Records() {
        delay.header.nBytes = sizeof(delay);
        delay.maxDelay.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(100));
        delay.defaultDelay = delay.maxDelay;
    }
};

// Reads the input a byte at a time (0 once it is used up).
class CBytes {
public:
    CBytes(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}
    uint8_t Next() {
        if (m_at >= m_n)
            return 0;
        return m_p[m_at++];
    }
    bool Done() const { return m_at >= m_n; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_at = 0;
};

const int32_t kKinds[] = {0, 1, 2, 3, 4, 5, 10, 11, 33, 17, 38, -1};
const uint32_t kOtherDeclarators[] = {3, 64, 0x1001, 0x1004, 0x1040, 0};

// Writes one element of `type` following the declaration format, with the input choosing the
// values, the children and, now and then, a wrong declarator or closer. Pointer items always
// come from the tables.
class CGenerator {
public:
    CGenerator(CBytes& in, const void* const* statics, size_t nStatics, const float* data)
        : m_in(in), m_statics(statics), m_nStatics(nStatics), m_data(data) {}

    void Element(uint32_t type, int depth) {
        if (m_items.size() > 4000)
            return;
        uint8_t pick = m_in.Next();
        if (pick >= 240) {
            const uint32_t other = kOtherDeclarators[pick % 6];
            U32(other);
            if (!(other & 0x1000))
                Ptr(kNames[m_in.Next() % 9]);
            return;
        }
        if (pick >= 230 && type < 32)
            type <<= 1;  // a child of the wrong level
        U32(type);
        Ptr(kNames[m_in.Next() % 9]);
        switch (type) {
            case 2:
                U64(Mask());
                break;
            case 4:
                U32(uint32_t(kKinds[m_in.Next() % 12]));
                U64(Mask());
                break;
            case 8:
                Ptr(m_statics[m_in.Next() % m_nStatics]);
                U64(Mask());
                U64(Mask());
                break;
            case 16:
                U64(Mask());
                U64(Mask());
                break;
            case 32:
                U64(m_in.Next() % 70);
                U64(m_in.Next() % 4 == 0 ? 1 : 48000);
                U32(m_in.Next() % 4);
                Ptr(m_in.Next() % 2 ? m_data : nullptr);
                U64(m_in.Next() % 2 ? 16 : 0);
                U32(m_in.Next() % 8 == 0 ? 0x1010 : 0x1020);
                return;
            default:
                break;
        }
        if (depth < 5 && type < 32) {
            const uint8_t c = m_in.Next();
            const size_t children = c >= 250 ? 65 : c % 4;
            for (size_t i = 0; i < children && !m_in.Done(); ++i)
                Element(type * 2, depth + 1);
        }
        const uint8_t close = m_in.Next();
        U32(close >= 245 ? 0x1000 | (type << 1) : 0x1000 | type);
    }
    const std::vector<DeclDataTypeU>& Items() const { return m_items; }
    void Trim(size_t n) {
        if (n < m_items.size())
            m_items.resize(n);
    }

private:
    uint64_t Mask() {
        const uint8_t b = m_in.Next();
        return b < 128 ? 0 : uint64_t(b & 0x0F);
    }
    void U32(uint32_t v) {
        DeclDataTypeU d;
        d.u64 = 0;
        d.u32 = v;
        m_items.push_back(d);
    }
    void U64(uint64_t v) {
        DeclDataTypeU d;
        d.u64 = v;
        m_items.push_back(d);
    }
    void Ptr(const void* p) {
        DeclDataTypeU d;
        d.u64 = 0;
        d.ptr = p;
        m_items.push_back(d);
    }

    CBytes& m_in;
    const void* const* m_statics;
    size_t m_nStatics;
    const float* m_data;
    std::vector<DeclDataTypeU> m_items;
};

bool s_started = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Records records;
    if (!s_started) {
        Initialize();
        s_started = true;
    }
    const void* const statics[] = {nullptr,           &records.matrix, &records.mix,
                                   &records.dispatch, &records.delay,  records.shortRecord,
                                   records.header};
    static const float staticData[4] = {};
    CBytes bytes(data, size);
    const uint8_t top = bytes.Next();
    const uint8_t cut = bytes.Next();
    CGenerator generator(bytes, statics, sizeof(statics) / sizeof(statics[0]), staticData);
    generator.Element(top % 8 == 0 ? 2 : top % 8 == 1 ? 4 : top % 8 == 2 ? 8 : 1, 0);
    // Now and then a count short of the items written.
    if (cut >= 224)
        generator.Trim(generator.Items().size() - (cut - 223));
    const std::vector<DeclDataTypeU>& items = generator.Items();
    unsigned long id = 0;
    if (DescriptorReg(items.data(), static_cast<unsigned long>(items.size()), &id) !=
        eResult_NoError) {
        return 0;
    }
    ADescriptor* d = nullptr;
    GetDescriptor(id, d);
    if (d != nullptr && d->GetType() == kQRTDesc_HalvionQRT) {
        CHalvionQRT* engine = nullptr;
        if (QRTCreate(&engine) == eResult_NoError) {
            if (engine->SetDescriptor(id, nullptr) == eResult_NoError) {
                engine->SetBlockSize(16);
                engine->SetChannels(0xF, 0xF);
                engine->SetEnabledStages(~uint64_t(0), false);
                std::vector<float> in(4 * 32, 0.25f), out(4 * 32);
                engine->Process(in.data(), 32, out.data());
                engine->Process(nullptr, 32, out.data());
            }
            QRTRelease(engine);
        }
    }
    // The registry keeps registrations for the life of a process; the harness drops its own.
    auto it = g_mpDescriptors.find(id);
    if (it != g_mpDescriptors.end()) {
        delete it->second;
        g_mpDescriptors.erase(it);
    }
    return 0;
}

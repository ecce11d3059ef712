/*
 * Turns short text descriptions of audio processing steps into ChainStage records, builds one
 * engine graph from them and streams interleaved float samples through it. The parsers fill the
 * records. RunChain then walks them twice in the same order, first to write the flat declaration
 * the engine registers, then to find each unit by its name path and write its settings. A channel
 * mask is carried from stage to stage, so each stage's outputs set the inputs of the next and the
 * last mask sets the output width. ChainMatrix works out the gains of the same stage list by plain
 * arithmetic, without the engine.
 */
#include "tools/hx70-mac-render/BlockChain.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "mac/engine/blocks/BiQuadBlock.h"
#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/graph/SectionUnit.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/engine/spatial/IR3DBase.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/core/StatePrinter.h"

namespace MacRender {

using namespace HalvionQRT2;

namespace {

// Accepts the text only when strtod consumes it to the last character and the result is finite, so
// "3x", "", "inf" and "nan" all fail. *v is written even on failure, so callers test the result
// before they use it.
bool Number(const std::string& text, double* v) {
    char* end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == 0 && std::isfinite(*v);
}

// Copies the record's memory as it stands, padding included, so that settings structs of different
// types can be kept in one kind of byte vector.
template <typename T>
std::vector<uint8_t> Bytes(const T& record) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

// "3ms", "0.5s" or a frame count.
bool ParseDuration(const std::string& text, DSP::CAudioDuration* d) {
    double v = 0;
    // The text must be longer than the suffix, so a bare "s" or "ms" without a number does not
    // match.
    auto ends = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
    };
    // "ms" has to be tried before "s", because "3ms" also ends in "s" and would leave "3m", which
    // is no number. Here "3ms" becomes 0.003 seconds.
    if (ends("ms") && Number(text.substr(0, text.size() - 2), &v) && v >= 0) {
        d->Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(float(v / 1000)));
    } else if (ends("s") && Number(text.substr(0, text.size() - 1), &v) && v >= 0) {
        d->Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(float(v)));
    } else if (Number(text, &v) && v >= 0 && v == std::floor(v) && v <= 0xFFFFFFFFu) {
        // A bare number must be whole and fit 32 bits: "480" is 480 frames, while "1.5" is
        // refused.
        d->Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(uint32_t(v)));
    } else {
        return false;
    }
    return true;
}

// Writes declaration items.
class CDeclWriter {
public:
    void U32(uint32_t v) {
        DeclDataTypeU d;
        // The full 64 bits are cleared before the narrower member is set, so the upper half of the
        // item holds no leftover bytes.
        d.u64 = 0;
        d.u32 = v;
        m_items.push_back(d);
    }
    void U64(uint64_t v) {
        DeclDataTypeU d;
        d.u64 = v;
        m_items.push_back(d);
    }
    // Stores the address alone, so whatever it points at has to stay in place for as long as the
    // declaration is read.
    void Ptr(const void* p) {
        DeclDataTypeU d;
        d.u64 = 0;
        d.ptr = p;
        m_items.push_back(d);
    }
    const DeclDataTypeU* Data() const { return m_items.data(); }
    unsigned long Count() const { return static_cast<unsigned long>(m_items.size()); }

private:
    std::vector<DeclDataTypeU> m_items;
};

// A shift by 64 is undefined in C++, so 64 and more are answered separately with all bits set.
// FirstBits(3) is 0b111.
uint64_t FirstBits(size_t n) {
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// ~m + 1 is the two's complement negative, which shares just the lowest set bit with m: 0b110
// gives 0b010. A mask of 0 gives 0.
uint64_t LowestBit(uint64_t m) {
    return m & (~m + 1);
}

}  // namespace

// Appends to *stages without clearing it, which lets several options build one chain. When an item
// is refused, the stages parsed before it stay in the vector and *error names the item.
bool ParseChain(const std::string& text, std::vector<ChainStage>* stages, std::string* error) {
    size_t at = 0;
    const size_t before = stages->size();
    // The comparison includes the end of the text, so an empty text or a trailing comma yields one
    // empty item, which is refused as an unknown stage.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        const size_t colon = item.find(':');
        const std::string name = item.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
        ChainStage s;
        s.text = item;
        s.name = name;
        double v = 0;
        if (name == "fft" || name == "ifft") {
            const bool complex = !arg.empty() && arg.back() == 'c';
            const std::string w = complex ? arg.substr(0, arg.size() - 1) : arg;
            if (!Number(w, &v) || v < 0 || v > 2 || v != std::floor(v)) {
                *error = "'" + item + "': the windowing is 0, 1 or 2 (c: complex spectra)";
                return false;
            }
            // The kinds are computed from the enum's numbering: real transforms start at 4,
            // complex ones at 10, with two values per windowing, forward then inverse. "fft:1"
            // gives 6 and "ifft:1" 7; "fft:2c" gives 14. Renumbering the enum would break this.
            const int forward = (complex ? 10 : 4) + 2 * int(v);
            s.kind = ESignalBlockProcessor(name == "fft" ? forward : forward + 1);
        } else if (name == "gain") {
            if (!Number(arg, &v)) {
                *error = "'" + item + "': gain takes a factor";
                return false;
            }
            s.kind = eSBP_PassThrough;
            s.gain = float(v);
        } else if (name == "delay") {
            SBP::Delay::StaticSettings st{};
            st.header.nBytes = sizeof(st);
            if (!ParseDuration(arg, &st.maxDelay)) {
                *error = "'" + item + "': delay takes 3ms, 0.5s or a frame count";
                return false;
            }
            // The one duration given serves as both the longest and the starting delay, so the
            // stage delays by that amount without any later setting.
            st.defaultDelay = st.maxDelay;
            s.kind = eSBP_Delay;
            s.staticSettings = Bytes(st);
        } else if (name == "mix") {
            // The argument may be left out: "mix" alone means normalisation 0, a plain sum.
            if (!Number(arg.empty() ? "0" : arg, &v) || v < 0 || v > 2 || v != std::floor(v)) {
                *error = "'" + item + "': mix takes normalisation 0, 1 or 2";
                return false;
            }
            SBP::Mix::StaticSettings st{{sizeof(st)}, uint32_t(v)};
            s.kind = eSBP_Mix;
            s.staticSettings = Bytes(st);
            s.outChannels = 1;
            // fixedInput makes RunChain work out explicit input and output masks for this stage,
            // since its output count differs from its input count.
            s.fixedInput = true;
            s.mixNormalisation = int(v);
        } else if (name == "dispatch") {
            if (!Number(arg, &v) || v < 1 || v > 64 || v != std::floor(v)) {
                *error = "'" + item + "': dispatch takes 1 to 64 outputs";
                return false;
            }
            SBP::Dispatch::StaticSettings st{{sizeof(st)}, 0};
            s.kind = eSBP_Dispatch;
            s.staticSettings = Bytes(st);
            s.outChannels = size_t(v);
            s.fixedInput = true;
        } else {
            *error = "unknown chain stage '" + item + "' (fft, ifft, gain, delay, mix, dispatch)";
            return false;
        }
        stages->push_back(std::move(s));
        if (comma == text.size())
            break;
    }
    return stages->size() > before;
}

// Overwrites the given stage instead of appending one. "0:1:1,1:0:1" yields two entries that swap
// channels 0 and 1, with outChannels 2. A trailing comma is accepted here, because the loop stops
// at the end of the text.
bool ParseMatrix(const std::string& text, ChainStage* stage, std::string* error) {
    stage->text = "matrix:" + text;
    stage->name = "matrix";
    stage->kind = eSBP_GainMatrix;
    stage->fixedInput = true;
    stage->matrix.clear();
    size_t at = 0, rows = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        const size_t a = item.find(':');
        // With no first colon, b takes over npos from a, so the single test of b below catches
        // both missing colons before any substr uses them.
        const size_t b = a == std::string::npos ? a : item.find(':', a + 1);
        double r = 0, c = 0, g = 0;
        if (b == std::string::npos || !Number(item.substr(0, a), &r) ||
            !Number(item.substr(a + 1, b - a - 1), &c) || !Number(item.substr(b + 1), &g) ||
            r < 0 || r > 63 || c < 0 || c > 63 || r != std::floor(r) || c != std::floor(c)) {
            *error =
                "--matrix takes output:input:gain entries (channels 0 to 63), e.g. 0:1:1,1:0:1";
            return false;
        }
        stage->matrix.push_back({size_t(r), size_t(c), float(g)});
        // The output count follows from the highest output named, so "5:0:1" alone asks for six
        // outputs, five of them without an entry.
        rows = std::max(rows, size_t(r) + 1);
    }
    if (stage->matrix.empty()) {
        *error = "--matrix needs its entries";
        return false;
    }
    stage->outChannels = rows;
    return true;
}

// Both halves get the same argument so that their windowing and spectrum format match: "1c"
// becomes "fft:1c,ifft:1c", kinds 12 and 13.
bool ParseFFTPair(const std::string& text, std::vector<ChainStage>* stages, std::string* error) {
    return ParseChain("fft:" + text + ",ifft:" + text, stages, error);
}

std::vector<std::vector<double>> ChainMatrix(const std::vector<ChainStage>& stages,
                                             size_t channels) {
    // m[r][k] is the gain from chain input k to channel r at the current point. It starts as the
    // identity, and each stage replaces it with its own effect applied on top. Channels are
    // counted by position here, not by speaker bit.
    std::vector<std::vector<double>> m(channels, std::vector<double>(channels, 0.0));
    for (size_t c = 0; c < channels; ++c)
        m[c][c] = 1.0;
    for (const ChainStage& s : stages) {
        const size_t ins = m.size();
        std::vector<std::vector<double>> next;
        if (s.kind == eSBP_PassThrough) {
            next = m;
            for (auto& row : next)
                for (double& x : row)
                    x *= s.gain;
        } else if (s.kind == eSBP_GainMatrix) {
            // The matrix never narrows the signal: with 4 inputs and entries for 2 outputs there
            // are still 4 outputs, and those without entries are silent. RunChain sizes the stage
            // by the same rule.
            const size_t outs = std::max(ins, s.outChannels);
            next.assign(outs, std::vector<double>(channels, 0.0));
            for (const ChainStage::Entry& e : s.matrix) {
                if (e.column < ins) {
                    for (size_t k = 0; k < channels; ++k)
                        next[e.row][k] += e.gain * m[e.column][k];
                }
            }
        } else if (s.kind == eSBP_Mix) {
            // With 4 inputs the factor is 0.25 for normalisation 2, 0.5 for 1 and 1 for 0.
            const double f = s.mixNormalisation == 2   ? 1.0 / double(ins)
                             : s.mixNormalisation == 1 ? 1.0 / std::sqrt(double(ins))
                                                       : 1.0;
            next.assign(1, std::vector<double>(channels, 0.0));
            for (size_t r = 0; r < ins; ++r)
                for (size_t k = 0; k < channels; ++k)
                    next[0][k] += f * m[r][k];
        } else if (s.kind == eSBP_Dispatch) {
            // Every output is a copy of the first channel's row; the other inputs are dropped,
            // which matches the lowest-bit input mask in RunChain.
            next.assign(s.outChannels, m.empty() ? std::vector<double>(channels, 0.0) : m[0]);
        } else {
            // Other kinds, such as transforms, delays and filters, count as unity gain here, so
            // the result describes the routing and not their effect.
            next = m;
        }
        m.swap(next);
    }
    return m;
}

// Processes the whole of in and returns false with *error set when the engine refuses a step. The
// mask must have exactly as many bits set as there are interleaved channels. *out and *outChannels
// are filled after the setup has succeeded; a refusal during streaming can leave *out partly
// written.
bool RunChain(const std::vector<ChainStage>& stages, const std::vector<float>& in, size_t channels,
              uint64_t mask, unsigned long rate, const ChainRun& run, std::vector<float>* out,
              size_t* outChannels, std::string* error) {
    if (channels == 0 || channels > 64 || size_t(std::popcount(mask)) != channels) {
        *error = "the input's channels do not fit the engine";
        return false;
    }
    // The declaration: one stage, section and unit per item.
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> matrixStatics;
    matrixStatics.reserve(stages.size());
    // The declaration keeps c_str() pointers, and a short string may hold its characters inside
    // the object. Growing the vector would move them and leave those pointers dangling, so room
    // for the three names per stage is taken up front.
    names.reserve(stages.size() * 3);
    // Records the declaration points at: they live as long as the process (the registered
    // descriptor refers to them).
    static std::vector<std::vector<ImpulseResponse>> s_irs;
    static std::vector<std::vector<std::string>> s_unitNames;
    s_irs.emplace_back();
    s_unitNames.emplace_back();
    std::vector<ImpulseResponse>* irs = &s_irs.back();
    std::vector<std::string>* unitNames = &s_unitNames.back();
    size_t firUnits = 0;
    for (const ChainStage& s : stages)
        firUnits += s.kind == eSBP_FIR ? 64 : 0;
    // The declaration takes addresses of elements of this vector. A mask has at most 64 channels,
    // so 64 places per FIR stage rule out a reallocation that would invalidate them.
    irs->reserve(firUnits);
    unitNames->reserve(firUnits);
    uint64_t spatialInputs = 0;
    CDeclWriter d;
    d.U32(kQRTDesc_HalvionQRT);
    d.Ptr("hx70_mac_render");
    // The channels that leave the stage declared last, starting with the input's own layout.
    uint64_t current = mask;
    std::vector<std::string> stageNames;
    // A monitor's stage also holds a PassThrough section, which carries the channels on.
    std::vector<std::string> passNames;
    passNames.reserve(stages.size() * 2);
    for (size_t i = 0; i < stages.size(); ++i) {
        const ChainStage& s = stages[i];
        std::string stem = s.name;
        // Repeated names get a number, so that each unit's path is distinct when it is looked up
        // later: two gain stages become "gain" and "gain2".
        size_t seen = 0;
        for (size_t j = 0; j < i; ++j)
            seen += stages[j].name == s.name;
        if (seen)
            stem += std::to_string(seen + 1);
        names.push_back(stem + "_stage");
        names.push_back(stem + "_section");
        names.push_back(stem + "_unit");
        stageNames.push_back(names[names.size() - 3]);
        const size_t ins = size_t(std::popcount(current));
        // Both stay 0 unless a case below fixes the stage's channels; current then passes
        // unchanged to the next stage.
        uint64_t inCaps = 0, outCaps = 0;
        const void* staticSettings = s.staticSettings.empty() ? nullptr : s.staticSettings.data();
        if (s.fixedInput) {
            const size_t outs =
                s.kind == eSBP_GainMatrix ? std::max(ins, s.outChannels) : s.outChannels;
            if (outs > 64) {
                *error = "more than 64 channels at '" + s.text + "'";
                return false;
            }
            inCaps = s.kind == eSBP_Dispatch ? LowestBit(current) : current;
            // A mix writes to its lowest input channel, so 0b110 gives 0b010. An equal channel
            // count keeps the speaker layout, and any other count takes the first channels: 2
            // inputs and 4 outputs give 0b1111.
            outCaps = s.kind == eSBP_Mix ? LowestBit(current)
                      : outs == ins      ? current
                                         : FirstBits(outs);
            if (s.kind == eSBP_GainMatrix) {
                // These settings hold the channel counts, which are known only once the earlier
                // stages have been laid out, so they are made here and not in ParseMatrix.
                SBP::GainMatrix::StaticSettings st{{sizeof(st)}, ins, outs, 0};
                matrixStatics.push_back(Bytes(st));
                staticSettings = matrixStatics.back().data();
            }
            current = outCaps;
        }
        if (s.outMask != 0) {
            inCaps = current;
            outCaps = s.outMask;
            current = outCaps;
        }
        if (s.kind == eSBP_Dynamic3DFIR) {
            inCaps = current;
            // Whatever comes in, the result is channels 0 and 1. The input mask is kept aside
            // because the directions written later depend on which speakers it holds.
            outCaps = 0b11;
            current = outCaps;
            spatialInputs = inCaps;
        }
        if (s.kind == eSBP_BiQuad) {
            // The section count comes from the length of the user settings, 20 bytes each: 40
            // bytes declare 2.
            SBP::BiQuad::StaticSettings st{{sizeof(st)}, 1, s.userSettings.size() / 20};
            matrixStatics.push_back(Bytes(st));
            staticSettings = matrixStatics.back().data();
        }
        // The items carry no type of their own, so their order gives them meaning. Stage, section,
        // unit, filter and data set nest in that order, and each must be closed by its tag
        // combined with kQRTDesc_End.
        d.U32(kQRTDesc_Stage);
        d.Ptr(names[names.size() - 3].c_str());
        d.U64(0);
        d.U32(kQRTDesc_Section);
        d.Ptr(names[names.size() - 2].c_str());
        d.U32(uint32_t(s.kind));
        d.U64(0);
        if (s.kind == eSBP_FIR || s.perChannel) {
            // One unit per channel, each with its own response.
            size_t c = 0;
            // The stage's responses are all added before any unit is declared, because the index
            // used for the data set below counts back from the final size of the list.
            for (int bit = 0; bit < 64 && s.kind == eSBP_FIR; ++bit) {
                if (!(current >> bit & 1))
                    continue;
                // When there are fewer responses than channels the last one is repeated: 2
                // responses on 4 channels are used as 0, 1, 1, 1. The list must hold at least one.
                const std::vector<float>& r = s.responses[std::min(c, s.responses.size() - 1)];
                irs->push_back(ImpulseResponse(r.size(), r.data(), false));
                ++c;
            }
            c = 0;
            for (int bit = 0; bit < 64; ++bit) {
                if (!(current >> bit & 1))
                    continue;
                unitNames->push_back(names[names.size() - 1] + std::to_string(c));
                d.U32(kQRTDesc_Unit);
                d.Ptr(unitNames->back().c_str());
                d.Ptr(staticSettings);
                d.U64(uint64_t(1) << bit);
                d.U64(uint64_t(1) << bit);
                // Without a filter of its own the unit is complete here; its settings are written
                // after the graph is set up.
                if (s.perChannel) {
                    d.U32(kQRTDesc_End | kQRTDesc_Unit);
                    ++c;
                    continue;
                }
                d.U32(kQRTDesc_Filter);
                d.Ptr("fir_filter");
                d.U64(uint64_t(1) << bit);
                d.U64(uint64_t(1) << bit);
                d.U32(kQRTDesc_DataSet);
                d.Ptr("fir_response");
                d.U64(0);
                d.U64(s.filterRate);
                d.U32(0);
                // This stage's responses are the last ones in the list. If an earlier stage added
                // 2 and this one 2 more, the size is 4 and its channels use entries 2 and 3.
                d.Ptr(&(*irs)[irs->size() - size_t(std::popcount(current)) + c]);
                d.U64(sizeof(ImpulseResponse));
                d.U32(kQRTDesc_End | kQRTDesc_DataSet);
                d.U32(kQRTDesc_End | kQRTDesc_Filter);
                d.U32(kQRTDesc_End | kQRTDesc_Unit);
                ++c;
            }
        } else {
            d.U32(kQRTDesc_Unit);
            d.Ptr(names[names.size() - 1].c_str());
            d.Ptr(staticSettings);
            d.U64(inCaps);
            d.U64(outCaps);
            if (s.kind == eSBP_Dynamic3DFIR) {
                d.U32(kQRTDesc_Filter);
                d.Ptr("spatial_filter");
                d.U64(inCaps);
                d.U64(outCaps);
                d.U32(kQRTDesc_DataSet);
                d.Ptr("spatial_base");
                d.U64(0);
                d.U64(48000);
                d.U32(2);
                d.Ptr(AIR3DBase::GetDefaultBase());
                d.U64(8);
                d.U32(kQRTDesc_End | kQRTDesc_DataSet);
                d.U32(kQRTDesc_End | kQRTDesc_Filter);
            }
            d.U32(kQRTDesc_End | kQRTDesc_Unit);
        }
        d.U32(kQRTDesc_End | kQRTDesc_Section);
        if (IsMonitorKind(s.kind)) {
            passNames.push_back(stem + "_pass_section");
            passNames.push_back(stem + "_pass_unit");
            d.U32(kQRTDesc_Section);
            d.Ptr(passNames[passNames.size() - 2].c_str());
            d.U32(uint32_t(eSBP_PassThrough));
            d.U64(0);
            d.U32(kQRTDesc_Unit);
            d.Ptr(passNames[passNames.size() - 1].c_str());
            d.Ptr(nullptr);
            d.U64(0);
            d.U64(0);
            d.U32(kQRTDesc_End | kQRTDesc_Unit);
            d.U32(kQRTDesc_End | kQRTDesc_Section);
        }
        d.U32(kQRTDesc_End | kQRTDesc_Stage);
    }
    d.U32(kQRTDesc_End | kQRTDesc_HalvionQRT);
    const uint64_t outMask = current;
    const size_t outs = size_t(std::popcount(outMask));

    // Returns false so that a failing step can set the message and leave in one statement.
    auto refused = [&](const std::string& what, EResult r) {
        *error = what;
        *error += " is refused (code ";
        *error += std::to_string(int(r));
        *error += ")";
        return false;
    };
    unsigned long id = 0;
    if (EResult r = DescriptorReg(d.Data(), d.Count(), &id); r != eResult_NoError)
        return refused("the graph", r);
    CHalvionQRT* engine = nullptr;
    if (EResult r = QRTCreate(&engine); r != eResult_NoError)
        return refused("the engine", r);
    // Declared right after the engine exists, so that every return below releases it, the early
    // ones included.
    struct Release {
        CHalvionQRT* e;
        ~Release() { QRTRelease(e); }
    } release{engine};
    if (EResult r = engine->SetDescriptor(id, nullptr); r != eResult_NoError)
        return refused("the graph", r);
    if (EResult r = engine->SetBlockSize(run.blockFrames); r != eResult_NoError)
        return refused("the block size", r);
    if (EResult r = engine->SetChannels(mask, outMask); r != eResult_NoError)
        return refused("the channel layout", r);
    if (EResult r = engine->SetFrequency(rate); r != eResult_NoError)
        return refused("the rate", r);
    std::vector<const char*> stagePointers;
    for (const std::string& n : stageNames)
        stagePointers.push_back(n.c_str());
    unsigned long count = static_cast<unsigned long>(stagePointers.size());
    if (EResult r = engine->SetEnabledStages(stagePointers.data(), &count); r != eResult_NoError) {
        for (const ChainStage& s : stages)
            std::fprintf(stderr, "hx70-mac-render: stage %s\n", s.text.c_str());
        return refused("the chain", r);
    }
    // Unit settings: gains, matrices, biquads, the 3D base and directions.
    const ChainStage* spatial = nullptr;
    CSectionUnit* spatialUnit = nullptr;
    SBP::Dynamic3DFIR::UserSettings directions;
    for (size_t i = 0; i < stages.size(); ++i) {
        const ChainStage& s = stages[i];
        // Relies on the declaration loop pushing exactly three names per stage, in the order
        // stage, section, unit. The pass-through names of monitors are kept in a separate list so
        // as not to disturb this indexing.
        const std::string path = names[3 * i] + "/" + names[3 * i + 1] + "/" + names[3 * i + 2];
        // A FIR stage already received its responses through the declaration.
        if (s.kind == eSBP_FIR)
            continue;
        if (s.perChannel) {
            // Per-channel units are numbered from 0 without gaps, so the first name not found
            // marks the end. Each unit gets the same settings.
            for (size_t c = 0; c < 64 && !s.userSettings.empty(); ++c) {
                auto* u = static_cast<CSectionUnit*>(
                    engine->GetSectionUnit((path + std::to_string(c)).c_str()));
                if (u == nullptr)
                    break;
                if (EResult r = u->WriteSettingsBytes(s.userSettings.data(), s.userSettings.size());
                    r != eResult_NoError)
                    return refused("the settings of '" + s.text + "'", r);
            }
            continue;
        }
        auto* unit = static_cast<CSectionUnit*>(engine->GetSectionUnit(path.c_str()));
        if (unit == nullptr) {
            *error = "no unit " + path;
            return false;
        }
        if (s.kind == eSBP_PassThrough) {
            if (EResult r = unit->SetGain(s.gain); r != eResult_NoError)
                return refused("the gain", r);
        } else if (s.kind == eSBP_GainMatrix) {
            // The shape is read back from the unit, so the record matches the channels the engine
            // really assigned to it.
            const size_t unitIns = unit->GetProcessedChan(0).count();
            const size_t unitOuts = unit->GetProcessedChan(1).count();
            // The gains follow the header in the same block of memory, one float per input and
            // output pair, so the size has to be computed by hand and the header constructed in
            // place.
            std::vector<uint8_t> record(sizeof(SBP::GainMatrix::UserSettingsBase) +
                                        unitIns * unitOuts * sizeof(float));
            auto* base = new (record.data()) SBP::GainMatrix::UserSettingsBase(unitIns, unitOuts);
            for (const ChainStage::Entry& e : s.matrix) {
                // Gains are stored output by output: with 2 inputs, output 1 from input 0 is at
                // index 2. Entries beyond the unit's channels are left out.
                if (e.row < unitOuts && e.column < unitIns)
                    base->Gains()[e.row * unitIns + e.column] = e.gain;
            }
            if (EResult r = unit->WriteProcessSettings(*base); r != eResult_NoError)
                return refused("the matrix", r);
        } else if (s.kind == eSBP_BiQuad) {
            if (EResult r = unit->WriteSettingsBytes(s.userSettings.data(), s.userSettings.size());
                r != eResult_NoError)
                return refused("the biquad settings", r);
        } else if (s.kind == eSBP_Dynamic3DFIR) {
            // The base: a new block of the data set's memory, a gathered copy, property 11.
            if (!s.baseImage.empty()) {
                CIRSphericalBase* base = nullptr;
                if (EResult r = CIRSphericalBase::CreateFromBinBuffer(s.baseImage.data(),
                                                                      s.baseImage.size(), base);
                    r != eResult_NoError)
                    return refused("the 3D base", r);
                CFilterDataSet* set = unit->GetUnitFilter()->GetDataSet(0);
                size_t dataID = 0;
                EResult r =
                    GatheredCopy::Duplicate(*base, set->GetMemBuffer(), eBufferOp_New, &dataID);
                if (r == eResult_NoError) {
                    FilterDataChange change{dataID, 2};
                    r = set->TryProperty(kProp_FilterData, &change, kSense_Origin);
                    set->Property_CleanUp();
                }
                // Released before the result is checked, so a failed copy or property change does
                // not leak the base.
                CIRSphericalBase::Release(base);
                if (r != eResult_NoError)
                    return refused("the 3D base", r);
            }
            spatial = &s;
            spatialUnit = unit;
            directions = SBP::Dynamic3DFIR::UserSettings();
            size_t k = 0;
            // bit is the speaker and k its position among the channels present. For the mask
            // 0b110000, position 0 gets the back left azimuth and position 1 the back right.
            for (int bit = 0; bit < 64; ++bit) {
                if (!(spatialInputs >> bit & 1))
                    continue;
                directions.aStreamCoordinates[k] =
                    SphericalCoord{1.0f, SpeakerAzimuth(size_t(bit)), 0.0f};
                ++k;
            }
            // Given places replace the speaker defaults, so they must come after them. Their
            // channel is a position in the stream, not a speaker bit.
            for (const ChainStage::Place& p : s.places) {
                if (p.channel < 64)
                    directions.aStreamCoordinates[p.channel] =
                        SphericalCoord{1.0f, p.azimuth, p.elevation};
            }
            if (EResult r = unit->WriteSettingsBytes(&directions, sizeof directions);
                r != eResult_NoError)
                return refused("the directions", r);
        } else if (!s.userSettings.empty()) {
            if (EResult r = unit->WriteSettingsBytes(s.userSettings.data(), s.userSettings.size());
                r != eResult_NoError)
                return refused("the settings of '" + s.text + "'", r);
        }
    }
    PrepareMonitors(engine, channels, rate, stages);
    PrepareSpectral(engine, rate);
    if (run.dump) {
        CStatePrinter printer(stdout);
        engine->PrintState(&printer);
    }

    // An incomplete frame at the end of the input is dropped by the division.
    const size_t frames = in.size() / channels;
    out->assign(frames * outs, 0.0f);
    *outChannels = outs;
    // The fixed seed makes the random buffer sizes the same on every run, so results can be
    // compared.
    std::mt19937 random(70);
    size_t done = 0;
    bool changed = false;
    while (done < frames) {
        // A positive hostFrames is a fixed buffer size, a negative one asks for random sizes from
        // 1 to 1024, and 0 follows the engine's current block size.
        size_t n = run.hostFrames > 0   ? size_t(run.hostFrames)
                   : run.hostFrames < 0 ? size_t(1 + random() % 1024)
                                        : engine->GetBlockSize();
        // Cuts the buffer so that it ends at the change: with 512 frames from 0 and a change at
        // 300, this pass processes 300 and the next one starts exactly there.
        if (!changed && run.changeAtFrame >= 0 && size_t(run.changeAtFrame) > done)
            n = std::min(n, size_t(run.changeAtFrame) - done);
        n = std::min(n, frames - done);
        if (!changed && run.changeAtFrame >= 0 && done >= size_t(run.changeAtFrame)) {
            if (EResult r = engine->SetBlockSize(run.changeBlockFrames); r != eResult_NoError)
                return refused("the new block size", r);
            changed = true;
            // Starts the pass again without processing, since n may have been taken from the old
            // block size.
            continue;
        }
        for (const ChainRun::Remap& m : run.remaps) {
            const size_t frame = size_t(std::max(0.0, m.seconds) * double(rate));
            // Shortening the buffer makes a later pass begin exactly on this frame, which the
            // equality test below depends on. At 48000 Hz, 0.5 seconds is frame 24000.
            if (frame > done && frame < done + n)
                n = frame - done;
            if (frame == done && m.mask != 0) {
                // The input stays interleaved with the same number of channels throughout, so a
                // new layout may rename channels but not add or remove any.
                if (size_t(std::popcount(m.mask)) != channels)
                    return refused("the new channel layout", eResult_InvalidParameter);
                // If the chain kept the input's layout, the output follows the new one; otherwise
                // it stays as planned. Either way the output channel count is unchanged, so the
                // buffer sized before the loop still fits.
                const uint64_t newOut = outMask == mask ? m.mask : outMask;
                if (EResult r = engine->SetChannels(m.mask, newOut); r != eResult_NoError)
                    return refused("the new channel layout", r);
            }
        }
        if (spatial != nullptr) {
            // Direction changes: each at the first host buffer from its frame on.
            bool moved = false;
            for (const ChainStage::Move& m : spatial->moves) {
                const size_t frame = size_t(std::max(0.0, m.seconds) * double(rate));
                if (frame > done && frame < done + n) {
                    n = frame - done;
                }
                if (frame == done && m.channel < 64) {
                    // A move changes the azimuth alone; the elevation and distance set earlier
                    // remain.
                    directions.aStreamCoordinates[m.channel].fAzimuth = m.azimuth;
                    moved = true;
                }
            }
            // Moves that fall on the same frame are gathered and written once, before the buffer
            // that starts there is processed.
            if (moved)
                spatialUnit->WriteSettingsBytes(&directions, sizeof directions);
            n = std::min(n, frames - done);
        }
        engine->Process(in.data() + done * channels, static_cast<unsigned long>(n),
                        out->data() + done * outs);
        done += n;
    }
    return true;
}

// RunChain gives these kinds a second, pass-through section in their stage.
bool IsMonitorKind(ESignalBlockProcessor kind) {
    return kind == eSBP_VUMeter || kind == eSBP_ChannelDetector || kind == eSBP_VuvazOdizor ||
           kind == eSBP_VuvazOdizor2;
}

// Takes a speaker's bit number in the channel mask and returns radians, positive to the left.
// Numbers without a case of their own, 2 and 3 among them, are placed straight ahead.
float SpeakerAzimuth(size_t c) {
    constexpr float deg = 3.14159265f / 180.0f;
    switch (c) {
        case 0:
            return 30 * deg;  // front left
        case 1:
            return -30 * deg;  // front right
        case 4:
            return 150 * deg;  // back left
        case 5:
            return -150 * deg;  // back right
        case 6:
            return 15 * deg;  // front left of centre
        case 7:
            return -15 * deg;  // front right of centre
        case 8:
            return 180 * deg;  // back centre
        case 9:
            return 90 * deg;  // side left
        case 10:
            return -90 * deg;  // side right
        default:
            return 0.0f;  // centre, low frequencies
    }
}

}  // namespace MacRender

/*
 * Convolves input spectra with filters chosen by direction and mixes them into the outputs, in K
 * calls per signal block, one for each filter partition. The iBlock 0 call ages the slot table and
 * fetches window groups for inputs that moved. Each call then multiplies spectra into three
 * accumulators shared through the unit instance: 0 for unchanged filters, 1 for new ones, 2 for
 * those being replaced. The last call transforms the sums back, applies the fade ramps and writes
 * the outputs, so the calls must start with iBlock 0 and end with K - 1.
 */
#include "mac/engine/blocks/Dynamic3DFIRBlock.h"

#include <ipp.h>

#include <cmath>
#include <cstring>

#include "mac/common/SysMem.h"

namespace HalvionQRT2::SBP::Dynamic3DFIR {

// Shared by all units and compared only for equality. The ring hands out the same group pointers
// again and again, so a pointer alone cannot show that a direction changed; a fresh number can.
uint32_t CProcessor::s_uID = 0;

namespace {

using FreqWin3DBase::CPointWindowLC;

// Adds 31 and clears the low five bits: 0x1001 becomes 0x1020, while 0x1020 stays. At most 31
// bytes are skipped, which the 32 spare bytes in the size methods cover.
uint8_t* AlignUp32(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

// Returns whether the bit was already set, which lets FilterTo store the first product and add the
// later ones. The bit must be below 64, since a wider shift is undefined.
bool TestAndSet(uint64_t& set, size_t bit) {
    const uint64_t m = uint64_t(1) << bit;
    const bool was = (set & m) != 0;
    set |= m;
    return was;
}

size_t FixedUnitBytes() {
    return QRTAlign(sizeof(CUnitInstanceData));
}
size_t FixedBlockBytes() {
    return QRTAlign(sizeof(CBlockInstanceData));
}

// Both the size calculation and the record stride in CUnitInstanceData::Initialize come from here,
// so they have to agree.
size_t WinLCBytes(uint64_t windows) {
    return QRTAlign(CPointWindowLC::GetBytes(windows));
}

float Clamp(float v, float lo, float hi) {
    // NaN fails both comparisons below and would pass through, so it is replaced first; the 0 is
    // then still held to the range.
    if (std::isnan(v)) {
        v = 0.0f;
    }
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

const FreqWin3DBase::AFreqWin3DBase* CProcessor::Base(const SBPUnitSpecs& specs) {
    return specs.pFilterExtBuffer != nullptr
               ? static_cast<const FreqWin3DBase::AFreqWin3DBase*>(*specs.pFilterExtBuffer)
               : nullptr;
}

uint64_t CProcessor::WindowCapacity(const SBPUnitSpecs& specs) {
    const FreqWin3DBase::AFreqWin3DBase* base = Base(specs);
    // Without a base, records still get room for one window, so the group pointers stay valid and
    // AcquireWindowLCs can set their counts to 0.
    return base != nullptr ? base->GetMaxNumWindows() : 1;
}

// An input width of 2 gives 2B floats per channel, the spectrum size the multiplications assume.
// The limit of 64 outputs also keeps each output index within one auWritten word.
EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    // The settings hold 64 directions and the mapping 64 positions.
    if (specs.nInWidth != 2 || specs.nOutWidth != 1 || specs.nInChans > kMaxChannels ||
        specs.nOutChans > kMaxChannels) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor",
                                "Dynamic3DFIR");
    }
    return eResult_NoError;
}

// A larger buffer passes. Coordinates are not inspected here; AcquireWindowLCs brings them into
// range before use.
EErrorHolder CProcessor::ValidateSettings(const SBPPersistentSpecs&, const void* settings,
                                          size_t bytes) const {
    if (settings == nullptr || bytes < sizeof(UserSettings)) {
        return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                                "Invalid size of block processor user settings (%zu)", bytes);
    }
    return eResult_NoError;
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    // 2B floats of 4 bytes: room for one product that FilterTo has to add to an accumulator.
    return SatMul(8, specs.audioSpecs.nBlockFrames);
}

// Must follow the layout in CUnitInstanceData::Initialize term by term, or the arrays there run
// past the end. With I = 2, O = 2, K = 3 and B = 256, the accumulators take 3 * 2 * 512 * 4 =
// 12288 bytes and there are 2 * 2 * 4 = 16 window records.
size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    const size_t I = specs.nInChans, O = specs.nOutChans, K = specs.nBlocks ? specs.nBlocks : 1;
    const size_t twoB = SatMul(2, specs.audioSpecs.nBlockFrames);
    size_t bytes = SatAdd(FixedUnitBytes(), 32);
    bytes = SatAdd(bytes, SatMul(SatMul(3, O), SatMul(twoB, sizeof(float))));
    const size_t records = SatMul(SatMul(O, I), SatAdd(K, 1));
    bytes = SatAdd(bytes, SatMul(records, WinLCBytes(WindowCapacity(specs))));
    bytes = SatAdd(bytes, SatMul(records, sizeof(CPointWindowLC*)));
    bytes = SatAdd(bytes, SatMul(I, sizeof(SphericalCoord)));
    // The extra 8 bytes cover the rounding in front of the slot table, which is at most 7.
    bytes = SatAdd(bytes, SatAdd(SatMul(SatMul(K, I), sizeof(Slot)), 8));
    return bytes;
}

// One filter of 2B floats per input and output pair, then one Slot per input, in the order
// CProcessor::Initialize places them.
size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    const size_t I = specs.nInChans, O = specs.nOutChans;
    const size_t twoB = SatMul(2, specs.audioSpecs.nBlockFrames);
    size_t bytes = SatAdd(FixedBlockBytes(), 32);
    bytes = SatAdd(bytes, SatMul(SatMul(I, O), SatMul(twoB, sizeof(float))));
    return SatAdd(bytes, SatMul(I, sizeof(Slot)));
}

void CProcessor::GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                                   DSP::CHelper::CFeatureSet& features) const {
    const uint32_t order = uint32_t(specs.audioSpecs.nLog2BlockSize);
    // The transform spans 2B points, hence one order above the block: B = 256 has order 8 and
    // needs order 9. The ramps cover only the B output samples.
    features.SubscribeTo(DSP::CHelper::eFeature_RealFFT, order + 1);
    features.SubscribeTo(DSP::CHelper::eFeature_RisingRamp, order);
    features.SubscribeTo(DSP::CHelper::eFeature_FallingRamp, order);
}

void CUnitInstanceData::Initialize(const SBPStateData& state,
                                   const FreqWin3DBase::AFreqWin3DBase* base) {
    const size_t I = state.nInChans, O = state.nOutChans, K = state.nBlocks ? state.nBlocks : 1;
    const size_t twoB = 2 * state.audioSpecs.nBlockFrames;
    nWindows = base != nullptr ? base->GetMaxNumWindows() : 1;
    nWinLCBytes = WinLCBytes(nWindows);
    nRing = 0;
    uint8_t* p = AlignUp32(reinterpret_cast<uint8_t*>(this) + FixedUnitBytes());
    for (float*& a : apAccumulators) {
        a = reinterpret_cast<float*>(p);
        SysMem::Zero(a, O * twoB * sizeof(float));
        p += O * twoB * sizeof(float);
    }
    pWinLCs = p;
    const size_t records = O * I * (K + 1);
    for (size_t r = 0; r < records; ++r) {
        CPointWindowLC::Init(p, nWindows);
        p += nWinLCBytes;
    }
    ppWinLCs = reinterpret_cast<CPointWindowLC**>(p);
    // Each run of O pointers forms a group: group h starts at entry h * O, with one record per
    // output.
    for (size_t r = 0; r < records; ++r) {
        ppWinLCs[r] = reinterpret_cast<CPointWindowLC*>(pWinLCs + r * nWinLCBytes);
    }
    p += records * sizeof(CPointWindowLC*);
    pLastCoords = reinterpret_cast<SphericalCoord*>(p);
    for (size_t i = 0; i < I; ++i) {
        pLastCoords[i] = SphericalCoord{};
    }
    p += I * sizeof(SphericalCoord);
    // Coordinates are 12 bytes each, so an odd number of inputs can leave p off an 8-byte
    // boundary, while Slot holds a pointer.
    p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7));
    pSlots = reinterpret_cast<Slot*>(p);
    for (size_t s = 0; s < K * I; ++s) {
        pSlots[s] = Slot{nullptr, 0};
    }
    for (uint64_t& w : auWritten) {
        w = 0;
    }
    for (uint64_t& m : anMapping) {
        m = FreqWin3DBase::kNoMapping;
    }
}

// Ages the table by one signal block: row r receives row r - 1. Going from the last row down, each
// row is read before it is overwritten. Row 0 keeps its contents, so an input that does not move
// carries its slot on. With K = 1 nothing is copied.
Slot* CUnitInstanceData::ShiftWinLCSlots(const SBPStateData& state) {
    const size_t I = state.nInChans, K = state.nBlocks ? state.nBlocks : 1;
    for (size_t r = K - 1; r > 0; --r) {
        std::memcpy(pSlots + r * I, pSlots + (r - 1) * I, I * sizeof(Slot));
    }
    return pSlots;
}

const float* CUnitInstanceData::GetFadeCoefBuffer(const SBPStateData& state,
                                                  int accumulator) const {
    const uint32_t order = uint32_t(state.audioSpecs.nLog2BlockSize);
    return static_cast<const float*>(state.pDSPHelper->GetFeatureBuffer(
        accumulator == 1 ? DSP::CHelper::eFeature_RisingRamp : DSP::CHelper::eFeature_FallingRamp,
        order));
}

// Gives each input whose direction changed a new window group and identifier in row. With force
// set, each input gets one, as Initialize needs while there is no earlier direction to compare
// with.
void CProcessor::AcquireWindowLCs(const SBPStateData& state, Slot* row, bool force) const {
    auto* unit = static_cast<CUnitInstanceData*>(state.pUnitInstance);
    auto* settings = static_cast<UserSettings*>(state.pUserSettingsHandler->GetRWPtr());
    const FreqWin3DBase::AFreqWin3DBase* base = Base(state);
    const size_t I = state.nInChans, O = state.nOutChans, K = state.nBlocks ? state.nBlocks : 1;
    for (size_t i = 0; i < I; ++i) {
        SphericalCoord c =
            settings != nullptr ? settings->aStreamCoordinates[i] : SphericalCoord{1, 0, 0};
        // A NaN or negative radius becomes 0. Besides bounding the lookup, this keeps the
        // comparison below usable: NaN never equals itself and would look like movement in each
        // block.
        c.fRadius = std::isnan(c.fRadius) || c.fRadius < 0.0f ? 0.0f : c.fRadius;
        c.fAzimuth = Clamp(c.fAzimuth, SphericalCoord::AZIMUTH_MIN, SphericalCoord::AZIMUTH_MAX);
        c.fZenith = Clamp(c.fZenith, SphericalCoord::ZENITH_MIN, SphericalCoord::ZENITH_MAX);
        if (settings != nullptr) {
            settings->aStreamCoordinates[i] = c;
        }
        const SphericalCoord& last = unit->pLastCoords[i];
        if (!force && c.fRadius == last.fRadius && c.fAzimuth == last.fAzimuth &&
            c.fZenith == last.fZenith) {
            continue;
        }
        // A ring of I × (K + 1) groups: the groups taken at Initialize are still to be built
        // from by every block instance in the first block, while that block's changes take
        // groups of their own.
        const uint64_t h = unit->nRing;
        // With I = 2 and K = 3 the ring has 8 groups: Initialize takes 0 and 1, and if both inputs
        // move, the first block takes 2 and 3. The last partition reads a group K - 1 blocks after
        // its issue, before the ring can come round. An input at rest may keep a slot whose group
        // has been reused since; its matching identifier stops BuildFilter from reading it.
        unit->nRing = (h + 1) % (I * (K + 1));
        CPointWindowLC** group = unit->ppWinLCs + h * O;
        if (base != nullptr) {
            base->Get3DPointFreqWin(c, O, unit->anMapping, group);
        } else {
            for (size_t o = 0; o < O; ++o) {
                group[o]->SetCount(0);
            }
        }
        row[i] = Slot{group, ++s_uID};
        unit->pLastCoords[i] = c;
    }
}

void CProcessor::Initialize(const SBPStateData& state) const {
    auto* unit = static_cast<CUnitInstanceData*>(state.pUnitInstance);
    auto* block = static_cast<CBlockInstanceData*>(state.pBlockInstance);
    if (unit == nullptr || block == nullptr) {
        return;
    }
    const size_t I = state.nInChans, O = state.nOutChans, K = state.nBlocks ? state.nBlocks : 1;
    const size_t twoB = 2 * state.audioSpecs.nBlockFrames;
    if (state.iBlock == 0) {
        const FreqWin3DBase::AFreqWin3DBase* base = Base(state);
        unit->Initialize(state, base);
        const StaticSettings* st = GetStaticSettings(state);
        uint64_t mask = state.pOutChanMask != nullptr ? state.pOutChanMask->to_ullong() : 0;
        const uint64_t* streamMask = st != nullptr && st->bUseBaseChannelMask ? nullptr : &mask;
        if (base != nullptr) {
            // Has to come before AcquireWindowLCs, which passes the mapping on to the base; until
            // here the entries are kNoMapping.
            base->GetOutputMapping(streamMask, O, unit->anMapping);
        }
        AcquireWindowLCs(state, unit->pSlots, true);
        // K - 1 shifts spread row 0 over the whole table, so the partitions all start with the
        // same directions.
        for (size_t r = 1; r < K; ++r) {
            unit->ShiftWinLCSlots(state);
        }
    }
    uint8_t* p = AlignUp32(reinterpret_cast<uint8_t*>(block) + FixedBlockBytes());
    block->pFilters = reinterpret_cast<float*>(p);
    block->pCurrent = reinterpret_cast<Slot*>(p + I * O * twoB * sizeof(float));
    // The first block fades in from silence: no filter, identifier 0 (never issued).
    SysMem::Zero(block->pFilters, I * O * twoB * sizeof(float));
    for (size_t i = 0; i < I; ++i) {
        block->pCurrent[i] = Slot{nullptr, 0};
    }
}

// The shift comes first, so that row 0 is saved into row 1 before new slots replace it. Clearing
// the bits is enough to empty the accumulators, because FilterTo overwrites on the first write.
void CProcessor::Process_Pre(const SBPCallData& call) const {
    auto* unit = static_cast<CUnitInstanceData*>(call.pUnitInstance);
    Slot* row = unit->ShiftWinLCSlots(call);
    AcquireWindowLCs(call, row, false);
    for (uint64_t& w : unit->auWritten) {
        w = 0;
    }
}

void CProcessor::FilterTo(const SBPCallData& call, size_t input, size_t output, const float* filter,
                          int accumulator) const {
    if (call.out.pNullChanMask->test(output)) {
        return;
    }
    auto* unit = static_cast<CUnitInstanceData*>(call.pUnitInstance);
    const int n = int(2 * call.audioSpecs.nBlockFrames);
    float* acc = unit->apAccumulators[accumulator] + output * size_t(n);
    if (!TestAndSet(unit->auWritten[accumulator], output)) {
        // Both operands are in IPP's Perm packing: the two purely real bins come first, then
        // complex pairs, so 2B floats hold the full spectrum.
        ippsMulPerm_32f(call.in.apChans[input], filter, acc, n);
    } else {
        float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
        ippsMulPerm_32f(call.in.apChans[input], filter, work, n);
        ippsAdd_32f_I(work, acc, n);
    }
}

// Builds a weighted sum of spectra. The first window overwrites the old filter, so no clearing is
// needed; a missing record, no windows or no filter data gives a zero filter.
void CProcessor::BuildFilter(const SBPCallData& call, const CPointWindowLC* lc,
                             float* filter) const {
    const int n = int(2 * call.audioSpecs.nBlockFrames);
    if (lc == nullptr || lc->GetCount() == 0 || call.pFilterData == nullptr) {
        ippsZero_32f(filter, n);
        return;
    }
    ippsMulC_32f(lc->GetWindow(call, 0), lc->GetLinGain(0), filter, n);
    for (uint64_t w = 1; w < lc->GetCount(); ++w) {
        ippsAddProductC_32f(lc->GetWindow(call, w), lc->GetLinGain(w), filter, n);
    }
}

void CProcessor::Process_Post(const SBPCallData& call) const {
    auto* unit = static_cast<CUnitInstanceData*>(call.pUnitInstance);
    const size_t O = call.nOutChans, B = call.audioSpecs.nBlockFrames, twoB = 2 * B;
    const uint32_t order = uint32_t(call.audioSpecs.nLog2BlockSize) + 1;
    // The lowest accumulator in use, which collects the result: 0 if some input kept its filter in
    // some partition, 1 if all of them changed, -1 if nothing was filtered.
    int x = -1;
    for (int t = 0; t < 3; ++t) {
        if (unit->auWritten[t] == 0) {
            continue;
        }
        if (x < 0) {
            x = t;
        }
        for (size_t o = 0; o < O; ++o) {
            if ((unit->auWritten[t] >> o & 1) && !call.out.pNullChanMask->test(o)) {
                call.pDSPHelper->InverseRFFT_I(order, unit->apAccumulators[t] + o * twoB);
            }
        }
    }
    for (size_t o = 0; o < O; ++o) {
        if (call.out.pNullChanMask->test(o) || call.out.apChans == nullptr) {
            continue;
        }
        float* out = call.out.apChans[o];
        const bool overwrite = call.apBufferStates[o]->TakeFirstWrite();
        if (x < 0) {
            // Nothing was filtered: silence under the buffer-state rule.
            if (overwrite) {
                ippsZero_32f(out, int(B));
            }
            continue;
        }
        // Overlap-save: the first B of the 2B samples carry circular wrap-around, so only the
        // second half is used.
        float* sum = unit->apAccumulators[x] + o * twoB + B;
        // Nothing was stored here for this output, so the half still holds data from an earlier
        // block.
        if (!(unit->auWritten[x] >> o & 1)) {
            ippsZero_32f(sum, int(B));
        }
        // Accumulator 0 needs no ramp. When x is 1, half and sum are the same memory: it is ramped
        // in place and must not be added to itself, and then accumulator 2 is added.
        for (int t = x; t < 3; ++t) {
            if (t == 0 || !(unit->auWritten[t] >> o & 1)) {
                continue;
            }
            float* half = unit->apAccumulators[t] + o * twoB + B;
            const float* ramp = unit->GetFadeCoefBuffer(call, t);
            if (ramp != nullptr) {
                ippsMul_32f_I(ramp, half, int(B));
            }
            if (t != x) {
                ippsAdd_32f_I(half, sum, int(B));
            }
        }
        if (overwrite) {
            ippsCopy_32f(sum, out, int(B));
        } else {
            ippsAdd_32f_I(sum, out, int(B));
        }
    }
}

void CProcessor::Process(const SBPCallData& call) const {
    auto* unit = static_cast<CUnitInstanceData*>(call.pUnitInstance);
    auto* block = static_cast<CBlockInstanceData*>(call.pBlockInstance);
    if (unit == nullptr || block == nullptr) {
        return;
    }
    const size_t I = call.nInChans, O = call.nOutChans, K = call.nBlocks ? call.nBlocks : 1;
    const size_t twoB = 2 * call.audioSpecs.nBlockFrames;
    const size_t k = call.iBlock;
    if (k == 0) {
        Process_Pre(call);
    }
    // Partition k works with the directions of k blocks ago, so a movement reaches the partitions
    // one after another, each with its own cross-fade.
    const Slot* row = unit->pSlots + k * I;
    for (size_t i = 0; i < I; ++i) {
        const Slot& s = row[i];
        Slot& c = block->pCurrent[i];
        float* filters = block->pFilters + i * O * twoB;
        if (s.uID == c.uID) {
            for (size_t o = 0; o < O; ++o) {
                FilterTo(call, i, o, filters + o * twoB, 0);
            }
            continue;
        }
        for (size_t o = 0; o < O; ++o) {
            // The old filter must be applied before BuildFilter overwrites it in place. Building
            // goes on for masked outputs too, so that their filters still match the identifier
            // stored in c when the mask is lifted.
            FilterTo(call, i, o, filters + o * twoB, 2);
            BuildFilter(call, s.pGroup != nullptr ? s.pGroup[o] : nullptr, filters + o * twoB);
            FilterTo(call, i, o, filters + o * twoB, 1);
        }
        c = s;
    }
    if (k + 1 == K) {
        Process_Post(call);
    }
}

}  // namespace HalvionQRT2::SBP::Dynamic3DFIR

/*
 * Mixes input channels into output channels through a matrix of gains, with one row per output and
 * one column per input. The settings record is a pair of counts followed by the gains; a flag bit
 * in the counts asks for an identity matrix instead of stored gains. InitAllocUserSettings makes
 * the default identity record, ValidateSettings checks a supplied one, and Process reads the
 * current one on each call. Process checks the record's size again itself, then mixes the non-zero
 * gains and silences outputs that nobody has written.
 */
#include <ipp.h>

#include <cmath>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/common/SysMem.h"

namespace HalvionQRT2 {

namespace SBP::GainMatrix {

namespace {
EErrorHolder MatrixLayoutError() {
    return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                            "Signal layout incompatible with %s block processor", "GainMatrix");
}
EErrorHolder MatrixStaticMissing(const char* function) {
    return Common::NewError(function, eResult_InvalidParameter,
                            "Static settings missing for %s block processor", "GainMatrix");
}
EErrorHolder MatrixSizeError() {
    return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                            "Invalid size of block processor user settings");
}
}  // namespace

// The counts may carry the identity flag, so it is masked off first. The saturating product turns
// oversized counts into a huge size rather than a small wrapped one.
size_t UserSettingsBase::GetArrayBytes() const {
    return SatMul(SatMul(nInputs & ~kIdentityFlag, nOutputs & ~kIdentityFlag), sizeof(float));
}

// Builds a plain record from either form: the counts lose their flag, and an identity request is
// written out as real gains. The source's gains are not read in that case, so a source with the
// flag may consist of the counts alone.
UserSettingsBase::UserSettingsBase(const UserSettingsBase& source, uint8_t*& cursor)
    : nInputs(source.nInputs & ~kIdentityFlag), nOutputs(source.nOutputs & ~kIdentityFlag) {
    const size_t n = size_t(nInputs * nOutputs);
    float* gains = Gains();
    if (!source.AsksIdentity()) {
        if (&source != this) {
            SysMem::Move(gains, source.Gains(), n * sizeof(float));
        }
        return;
    }
    for (size_t i = 0; i < n; ++i)
        gains[i] = 0.0f;
    const uint64_t m = nInputs < nOutputs ? nInputs : nOutputs;
    for (uint64_t i = 0; i < m; ++i) {
        // Row i, column i of a row-major matrix that is nInputs wide. With 3 inputs and 2 outputs
        // the ones land at indices 0 and 4, and the third input stays silent.
        gains[i * nInputs + i] = 1.0f;
    }
}

// The static maxima must cover the unit's channels and stay within the matrix limit. Equal widths
// are needed because Process mixes the same number of floats from input to output.
EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        return MatrixStaticMissing("ValidateSpecs");
    }
    if (s->nMaxInputs > kMaxMatrixChannels || s->nMaxOutputs > kMaxMatrixChannels ||
        s->nMaxInputs < specs.nInChans || s->nMaxOutputs < specs.nOutChans ||
        specs.nInWidth != specs.nOutWidth) {
        return MatrixLayoutError();
    }
    return eResult_NoError;
}

// The checks build on each other: the byte count must cover the header before the counts are read,
// and the counts must be bounded before the gains are walked.
EErrorHolder CProcessor::ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                          size_t bytes) const {
    if (settings == nullptr || bytes < sizeof(UserSettingsBase)) {
        return MatrixSizeError();
    }
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        return MatrixStaticMissing("ValidateSettings");
    }
    const UserSettingsBase* u = static_cast<const UserSettingsBase*>(settings);
    const uint64_t inputs = u->nInputs & ~kIdentityFlag;
    const uint64_t outputs = u->nOutputs & ~kIdentityFlag;
    if (inputs > s->nMaxInputs || outputs > s->nMaxOutputs) {
        return MatrixSizeError();
    }
    // An identity request needs no stored gains, so the size and finiteness checks don't apply.
    if (u->AsksIdentity()) {
        return eResult_NoError;
    }
    // For 2 inputs and 2 outputs this asks for the header plus 16 bytes. A longer record is
    // accepted.
    if (bytes < SatAdd(sizeof(UserSettingsBase), SatMul(SatMul(inputs, outputs), sizeof(float)))) {
        return MatrixSizeError();
    }
    // A gain that is not a number (or infinite) would poison every output it reaches.
    for (uint64_t i = 0; i < inputs * outputs; ++i) {
        if (!std::isfinite(u->Gains()[i])) {
            return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                                    "Gain %llu of the matrix is not finite", (unsigned long long)i);
        }
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings,
                                               size_t& nBytes, size_t& nBaseBytes) const {
    // Cleared first, so that a failure leaves the caller with no pointer and no size.
    settings = nullptr;
    nBytes = nBaseBytes = 0;
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        return MatrixStaticMissing("InitAllocUserSettings");
    }
    if (s->nMaxInputs > kMaxMatrixChannels || s->nMaxOutputs > kMaxMatrixChannels) {
        return Common::NewError("InitAllocUserSettings", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor", "GainMatrix");
    }
    // This local record has no gains behind it, so the flag must be set to keep a copy from
    // reading past it.
    const UserSettingsBase source(s->nMaxInputs | kIdentityFlag, s->nMaxOutputs | kIdentityFlag);
    settings = GatheredCopy::Duplicate(source);
    if (settings == nullptr) {
        return Common::NewError("InitAllocUserSettings", eResult_OutOfMemory,
                                "No memory for the user settings");
    }
    // The layout validates the fresh record with this size: it holds all of its gains.
    nBytes = nBaseBytes = GatheredCopy::GetNumBytes(source);
    return eResult_NoError;
}

// Each output is the sum of its inputs times matrix gain times block gain. The first contribution
// may replace the output's contents; later ones add.
void CProcessor::Process(const SBPCallData& call) const {
    const size_t n = call.audioSpecs.nBlockFrames * call.nInWidth;
    const float g = *call.pGain;
    const StaticSettings* s = GetStaticSettings(call);
    const bool systemChannels = s != nullptr && s->bSystemChannels != 0;
    const ChanMask& inNull =
        call.in.pNullChanMask ? *call.in.pNullChanMask : SBPIOSpecs::EMPTY_CHAN_MASK;
    const ChanMask& outNull =
        call.out.pNullChanMask ? *call.out.pNullChanMask : SBPIOSpecs::EMPTY_CHAN_MASK;

    // The matrix, read no further than the record holds.
    const CUserSettingsHandler* h = call.pUserSettingsHandler;
    const UserSettingsBase* u = nullptr;
    uint64_t inputs = 0, outputs = 0;
    bool identity = false;
    if (h != nullptr && h->GetRWPtr() != nullptr && h->GetNumBytes() >= sizeof(UserSettingsBase)) {
        u = static_cast<const UserSettingsBase*>(h->GetRWPtr());
        identity = u->AsksIdentity();
        inputs = u->nInputs & ~kIdentityFlag;
        outputs = u->nOutputs & ~kIdentityFlag;
        // The number of whole gains that fit behind the header. A stored matrix that needs more is
        // treated as having no rows, so the closing loop decides what happens to the outputs.
        const size_t available = (h->GetNumBytes() - sizeof(UserSettingsBase)) / sizeof(float);
        if (inputs > kMaxMatrixChannels || outputs > kMaxMatrixChannels ||
            (!identity && inputs * outputs > available)) {
            inputs = outputs = 0;
        }
    }

    uint64_t written = 0;
    for (uint64_t r = 0; r < outputs; ++r) {
        size_t o = ~size_t(0);
        bool mapped = false;
        for (uint64_t c = 0; c < inputs; ++c) {
            const float gain = identity ? (r == c ? 1.0f : 0.0f) : u->Gains()[r * inputs + c];
            const float e = gain * g;
            // A zero product costs no mixing and leaves the output unclaimed, so the closing loop
            // can still clear it.
            if (e == 0.0f) {
                continue;
            }
            // The output index depends on the row alone, so it is looked up once, at the row's
            // first non-zero gain.
            if (!mapped) {
                o = systemChannels ? ASignalBlockProcessor::LocalChanFromSysChan(r, call, true)
                                   : size_t(r);
                mapped = true;
            }
            const size_t k = systemChannels
                                 ? ASignalBlockProcessor::LocalChanFromSysChan(c, call, false)
                                 : size_t(c);
            // The ranges are tested before the masks, so that the masks are asked about existing
            // channels. Null channels are neither read nor written.
            if (o >= call.nOutChans || k >= call.nInChans || outNull.test(o) || inNull.test(k)) {
                continue;
            }
            WriteChannel(call.out.apChans[o], call.in.apChans[k], n, e,
                         call.apBufferStates[o]->TakeFirstWrite());
            written |= uint64_t(1) << o;
        }
    }
    for (size_t o = 0; o < call.nOutChans && o < 64; ++o) {
        // Clears outputs that got no contribution, such as one whose row is all zeros. The first
        // write is claimed last, after the other tests pass; if it was already taken, the earlier
        // contents are kept.
        if ((written >> o & 1) == 0 && !outNull.test(o) &&
            call.apBufferStates[o]->TakeFirstWrite()) {
            ippsZero_32f(call.out.apChans[o], int(n));
        }
    }
}

}  // namespace SBP::GainMatrix

// The size covers the gains even when the source merely asks for identity, because GetArrayBytes
// ignores the flag. A 2 by 2 matrix gives 16 bytes of gains plus 32 plus the record itself.
template <>
size_t GatheredCopy::GetNumBytes<SBP::GainMatrix::UserSettingsBase>(
    const SBP::GainMatrix::UserSettingsBase& source) {
    const size_t arrays = source.GetArrayBytes();
    return arrays == 0 ? sizeof(source) : SatAdd(arrays, 32 + sizeof(source));
}

}  // namespace HalvionQRT2

// One block of the render chain: the parameter refresh and every stage in its fixed order, with
// the warm-up and switch-off rules of the surround-headphone, Virtual Bass and Adaptive Volume
// stages, up to the write into the device buffer.
#include <cmath>
#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/graph/StreamEventTriple.h"
#include "driver/fx/interfaces/IStreamManager.h"
#include "driver/fx/engines/nodes/ReverbSendNode.h"
#include "driver/fx/virtualizers/output/Dither.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphone.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneV2.h"
#include "driver/fx/virtualizers/stages/GraphicEqualizer.h"
#include "driver/fx/virtualizers/stages/KeyShift.h"
#include "driver/fx/virtualizers/stages/SmartVolume.h"
#include "driver/fx/virtualizers/speaker/SpeakerShifter.h"
#include "driver/fx/virtualizers/headphone/SurroundHeadphone.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundHp.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundSpk.h"
#include "driver/fx/virtualizers/speaker/VirtualSpeaker.h"
#include "driver/fx/support/StageMarks.h"

namespace {

// Added to the first sample of a channel by RunVocalFading. Samples run on the 16-bit scale of
// about -32768 to 32767, so 1e-12 is far below one output step yet well above the denormal range
// of a float.
constexpr float kDenormalGuard = 1e-12f;
// About -3 dB, the gain of centre and LFE in the dry fold of RunSurroundHeadphone. It has to equal
// the gain FoldPlain uses for stereo, or the level would jump when the warm-up takes over from the
// plain fold.
constexpr float kFoldGain = 0.70795f;

// Switch-on counters of the parameter block: the enable setters reset them, the chain
// advances them.
constexpr LONG kSfxDryBlocks = 12;
// Counted from 0, the values 0 to 3 are dry blocks, 4 is the crossfade block, and the counter then
// rests at 5, where the engine is heard alone. The other two limits work alike, with 12 dry blocks
// and a rest at 13.
constexpr LONG kBassDryBlocks = 4;
constexpr LONG kAdaptiveDryBlocks = 12;

// Relaxed order is enough because the counter guards no other data. Callers load it once per block
// and use that one value throughout, so a reset in mid-block cannot mix two warm-up phases.
LONG LoadCounter(const LONG& counter) {
    return __atomic_load_n(&counter, __ATOMIC_RELAXED);
}

// Advances a counter that stops one past its crossfade block. A setter may reset it at the
// same time; the reset wins.
void AdvanceCounter(LONG& counter, LONG seen, LONG last) {
    // A counter already past its crossfade block is left alone, so it can neither overflow nor
    // start the warm-up again by itself.
    if (seen <= last) {
        LONG expected = seen;
        // The exchange succeeds only while the counter still holds the value this block started
        // from. If a setter wrote another value meanwhile, it fails and the new value stands; a
        // plain store of seen + 1 would wipe the reset out.
        __atomic_compare_exchange_n(&counter, &expected, seen + 1, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED);
    }
}

// The last output sample extrapolated one step.
float Tail(const float* x, ULONG frames) {
    // Continues the line through the last two samples: 10 then 12 gives 14. At least two frames
    // are needed, since x[frames - 2] is read.
    return 2.0f * x[frames - 1] - x[frames - 2];
}

}  // namespace

// Renders one block and writes it at *offset into the cyclic buffer, then moves *offset on. The
// result is the number of times the write position reached or passed the buffer end. The length
// must not be zero, *offset must not exceed it, and the block must fit into the buffer, because
// the wrapped part gets no second bounds check.
ULONG CRenderChain::ProcessBlock(BYTE* buffer, ULONG length, ULONG* offset) {
    const ULONG bytesPerFrame = BytesPerFrame();
    CEffectParamBlock* p = m_pParams;

    // Comes before the stages because it settles the key shift, vocal fading and speaker shifter
    // switches that they test.
    RefreshParams();
    {
        CFxStageScope mark(EFxStage::KeyShift);
        RunKeyShift();
    }
    {
        CFxStageScope mark(EFxStage::Layout);
        // Vocal fading precedes the stereo input, so samples mixed in from that input are not
        // faded. Both precede the layout stage, which then folds them together with the rest of
        // the mix.
        if (m_bVocalFadingOn) {
            RunVocalFading();
        }
        if (m_pMixedInput) {
            MixStereoInput();
        }
        RunLayoutStage();
    }
    if (m_pEqualizer) {
        CFxStageScope mark(EFxStage::Equalizer);
        m_pEqualizer->Process(kBlockFrames);
    }
    // Done after the fold and the equalizer but before Virtual Bass, so that the stages that walk
    // all eight output channels find the back pair filled.
    if (m_nMixChannels == 6 && m_nOutputChannels == 8) {
        SplitSixToEight();
    }
    // RunVirtualBass leaves the pending flag set after a block it processed. The first block after
    // the switch-off therefore takes the second branch, which clears the flag, and later blocks
    // take neither.
    if (__atomic_load_n(&p->m_bVirtualBassEnable, __ATOMIC_RELAXED)) {
        CFxStageScope mark(EFxStage::VirtualBass);
        RunVirtualBass();
    } else if (m_bBassFadePending) {
        FadeOutVirtualBass();
    }
    if (m_pVirtualSpeaker && !__atomic_load_n(&p->m_bVSpeakerBypass, __ATOMIC_RELAXED)) {
        CFxStageScope mark(EFxStage::VirtualSpeaker);
        m_pVirtualSpeaker->Process(m_apWork, kBlockFrames);
    }
    // Work channel 5 is the LFE. Layouts of four channels or fewer have no such output, hence the
    // test on the channel count.
    if (__atomic_load_n(&p->m_bLfeMute, __ATOMIC_RELAXED) && m_nOutputChannels > 4) {
        std::memset(m_apWork[5], 0, kBlockFrames * sizeof(float));
    }

    ULONG frames;
    {
        CFxStageScope mark(EFxStage::OutputRate);
        // Up to here a block has kBlockFrames frames in the work channels. From here on the signal
        // is in the output channels and its length is this result, for example twice kBlockFrames
        // from 48000 to 96000.
        frames = RunOutputRateStage();
    }
    m_nLastFrames = frames;
    if (m_pReverbSend) {
        LONG valid = 1;
        m_pReverbSend->Process(m_apOutput[0], m_apOutput[1], &valid, kBlockFrames, 0);
    }
    {
        CFxStageScope mark(EFxStage::LevelStage);
        // Runs at the output rate, which is the rate the Adaptive Volume engine is made for.
        RunLevelStage(frames);
    }
    // Dither belongs directly before the rounding to 16 bits. Applied ahead of the level stage, it
    // would be scaled along with the signal.
    if (p->m_bDitherEnable && m_nOutputFormat == kChainFormatPcm16) {
        CFxStageScope mark(EFxStage::Dither);
        RunDither(frames);
    }

    // The write, split at the end of the cyclic buffer on a frame boundary.
    CFxStageScope mark(EFxStage::DeviceWrite);
    const ULONG total = frames * bytesPerFrame;
    const ULONG at = *offset;
    const ULONG room = length - at;
    ULONG part1 = frames, part2 = 0;
    if (total > room) {
        // With 4 bytes a frame, a length of 1000, an offset of 900 and 200 bytes to write, the
        // room is 100, so 25 frames go to the end and 25 to the start. The two counts add up to
        // the whole block only if length and offset are multiples of the frame size.
        part1 = room / bytesPerFrame;
        part2 = (total - room) / bytesPerFrame;
    }
    if (part1) {
        WriteOutput(0, part1, buffer + at);
    }
    if (part2) {
        WriteOutput(part1, part2, buffer);
    }
    // Has to follow the write: the direct input is added to the samples that already stand in the
    // device buffer, over the same two parts.
    if (m_pDirectInput) {
        MixDirectInput(buffer + at, part1, buffer, part2);
    }
    // Summed in 64 bits so that a large offset plus the block cannot overflow. In the example
    // above the end is 1100, which gives a new offset of 100 and a result of 1; an end of exactly
    // 1000 gives 0 and 1.
    const ULONGLONG end = ULONGLONG(at) + total;
    *offset = ULONG(end % length);
    return ULONG(end / length);
}

// --- Parameter refresh and the stages before the layout -------------------------------------

void CRenderChain::RefreshParams() {
    CEffectParamBlock* p = m_pParams;
    // This mask is tested for the bit of this chain's client, while the karaoke mask below is
    // tested for any bit at all.
    if (CEffectParamBlock::TestMask(p->m_nShifterDirty, m_nClientBit)) {
        m_bSpeakerShifterEnable = ULONG(p->TakePlacementMode(m_nClientBit));
    }
    if (CEffectParamBlock::LoadMask(p->m_nKaraokeDirty) != 0) {
        // Cleared before the settings are read, so that a change marked during the reads stays
        // marked and is picked up by the next block. Clearing afterwards could lose it.
        CEffectParamBlock::ClearMask(p->m_nKaraokeDirty, kAllDirty);
        const bool karaoke = p->m_bKaraoke != 0;
        // The karaoke switch is the master: with it off, key shift and vocal fading are both off
        // whatever their own switches say. The levels are still taken over.
        SetKeyShiftActive(karaoke && p->m_bKeyShift ? 1 : 0);
        m_bVocalFadingOn = karaoke && p->m_bVocalFading ? 1 : 0;
        SetKeyShiftLevel(p->m_nKeyShiftLevel);
        m_nVocalFadingLevel = p->m_nVocalFadingLevel;
    }
    // Outside the dirty tests, so it runs on every block.
    ApplyChannelLevels();
}

void CRenderChain::RunKeyShift() {
    const CStreamEventTriple* events = m_pFilter->EventTriple();
    // The event is cleared while the stage may touch the work channels and set again afterwards,
    // also when key shift is off or has no engine. A return placed between the two calls would
    // leave it cleared.
    ClearEventAt(events, CStreamEventTriple::kKeyShift);
    if (m_bKeyShiftActive && m_pKeyShift) {
        m_pKeyShift->Process(m_apWork, kBlockFrames);
    }
    SetEventAt(events, CStreamEventTriple::kKeyShift);
}

// Weakens what the two channels of a pair have in common. For equal samples x = y both results are
// (1 - k) x: at 50 percent 1000 and 1000 become 500 and 500, at 100 percent both become 0. What
// differs survives, since at 100 percent both channels carry y - x.
void CRenderChain::RunVocalFading() {
    const LONG percent = m_nVocalFadingLevel;
    const float k = float(percent) / 100.0f;
    float** w = m_apWork;
    const ULONG pairs = m_nMixChannels == 8 ? 3 : 2;
    // First channels of the front, side and back pairs. Channels 4 and 5 are centre and LFE, which
    // form no left-right pair and are left out.
    static const ULONG kPairFirst[3] = {0, 2, 6};
    for (ULONG pair = 0; pair < pairs; ++pair) {
        float* a = w[kPairFirst[pair]];
        float* b = w[kPairFirst[pair] + 1];
        if (percent != 0) {
            for (ULONG i = 0; i < kBlockFrames; ++i) {
                // Both inputs are read before either is written, because the second result needs
                // the old value of the first channel.
                const float x = a[i], y = b[i];
                a[i] = (1.0f - 2.0f * k) * x + k * y;
                b[i] = y - k * x;
            }
        }
    }
    for (ULONG i = 0; i < kBlockFrames; ++i) {
        // The centre gets the same factor 1 - k that common content gets in the pairs, so a voice
        // spread over both drops evenly.
        w[4][i] *= 1.0f - k;
    }
    const ULONG guarded = m_nMixChannels == 8 ? 8 : 6;
    for (ULONG c = 0; c < guarded; ++c) {
        // Applied at zero percent too: one tiny sample per block keeps a silent channel from being
        // exactly zero for the recursive filters of later stages.
        w[c][0] += kDenormalGuard;
    }
}

void CRenderChain::MixStereoInput() {
    LONG environment[kEnvironmentWords];
    m_pParams->GetEnvironment(environment, m_nClientBit);
    float** w = m_apWork;
    LONG front = 1, centre = 1, surround = 1, back = 1;
    // With the first environment word at zero only the front pair is read, whatever the output
    // layout.
    if (!environment[0]) {
        m_pMixedInput->ReadStereo(w[0], w[1], &front, kBlockFrames, 0);
        return;
    }
    switch (m_nOutputChannels) {
        case 2:
            m_pMixedInput->ReadStereo(w[0], w[1], &front, kBlockFrames, 0);
            break;
        case 4:
            m_pMixedInput->Read4(w[0], w[1], &front, w[2], w[3], &surround, kBlockFrames, 0);
            break;
        case 6:
            // The reader takes front, centre, surround and back in that order, while the work
            // channels hold the sides at 2 and 3 and centre and LFE at 4 and 5. That is why the
            // indices are not ascending.
            m_pMixedInput->Read6(w[0], w[1], &front, w[4], w[5], &centre, w[2], w[3], &surround,
                                 kBlockFrames, 0);
            break;
        default:
            m_pMixedInput->Read8(w[0], w[1], &front, w[4], w[5], &centre, w[2], w[3], &surround,
                                 w[6], w[7], &back, kBlockFrames, 0);
            break;
    }
}

// --- Layout stage ----------------------------------------------------------------------------

void CRenderChain::RunLayoutStage() {
    CEffectParamBlock* p = m_pParams;
    const bool virtualiser = p->IsVirtualizerOn();
    // The option is read once, so that the whole block follows one value.
    const LONG option = __atomic_load_n(&p->m_nUpmixOption, __ATOMIC_RELAXED);
    // The weighted fold gives way as soon as the shifter is switched on. If the shifter is on but
    // has no engine, the plain fold runs instead.
    const bool weighted = option != 0 && !m_bSpeakerShifterEnable;
    if (p->m_nUpmixFlags & kUpmixOn) {
        if (option) {
            FoldMatrix(virtualiser);
        } else {
            FoldPlain(virtualiser);
        }
        // On the two-channel layouts Dolby Headphone follows the fold; the engine itself skips
        // the block when the enable of the configuration is off.
        CDolbyHeadphone* dh = __atomic_load_n(&m_pDolby, __ATOMIC_ACQUIRE);
        if (m_nSpeakerLayout == 2 && dh) {
            CFxStageScope mark(EFxStage::DolbyHeadphone);
            dh->Process(m_apWork, m_apWork, kBlockFrames);
        }
        return;
    }
    if (m_nSpeakerLayout != 2) {
        // The speaker shifter takes the place of the fold.
        if (m_bSpeakerShifterEnable && m_pShifter) {
            CFxStageScope mark(EFxStage::SpeakerShifter);
            m_pShifter->Process(m_apWork, kBlockFrames);
        } else if (weighted) {
            FoldWeighted(virtualiser);
        } else {
            FoldPlain(virtualiser);
        }
        return;
    }
    // On two-channel layouts the shifter does not replace the fold: it changes the work channels
    // in place and the virtualiser or fold follows.
    if (m_bSpeakerShifterEnable && m_pShifter) {
        CFxStageScope mark(EFxStage::SpeakerShifter);
        m_pShifter->Process(m_apWork, kBlockFrames);
    }
    // After a virtualiser has run the folds must be skipped, or the side, centre and back channels
    // would be added on top of its stereo result.
    if (virtualiser && RunVirtualiser()) {
        return;
    }
    // No virtualiser ran (none in force, or the one enabled has no engine): the block is folded
    // as for no virtualiser, so no channel of the mix is lost.
    if ((p->m_nUpmixFlags & kUpmixHalfFold) && m_nChainCode == 1) {
        FoldHalf(false);
    } else if (weighted) {
        FoldWeighted(false);
    } else {
        FoldPlain(false);
    }
    // Placed after the fold because the fade runs from the last surround-headphone output towards
    // the folded block.
    if (m_bSfxFadePending) {
        FadeOutSurroundHeadphone();
    }
}

// Tries the engines in a fixed order and runs the first that is enabled, fits the chain code and
// exists. False means the work channels are untouched and the caller still has to fold them.
bool CRenderChain::RunVirtualiser() {
    CEffectParamBlock* p = m_pParams;
    // Dolby Headphone comes first, the back pair folded into the side pair.
    CDolbyHeadphone* dh = __atomic_load_n(&m_pDolby, __ATOMIC_ACQUIRE);
    if (dh && ((p->m_bDolbyHpEnable && m_nChainCode == 1) ||
               (p->m_bDolbySpkEnable && m_nChainCode == 4))) {
        if (m_nMixChannels == 8) {
            FoldHalf(true);
        }
        CFxStageScope mark(EFxStage::DolbyHeadphone);
        dh->Process(m_apWork, m_apWork, kBlockFrames);
        return true;
    }
    CDolbyHeadphoneV2* v2 = __atomic_load_n(&m_pDolbyV2, __ATOMIC_ACQUIRE);
    if (v2 && p->m_bDolbyHpV2Enable && m_nChainCode == 1) {
        // In spite of its name this call is given the work channels and the frame count, in the
        // place where the other engines have Process.
        v2->UpdateParams(m_apWork, m_apWork, INT(kBlockFrames));
        return true;
    }
    // Then virtual surround, for headphones or for two speakers; the parameter block holds
    // the engines, made by their first switch-on.
    CVirtualSurroundHp* vsHp = __atomic_load_n(&p->m_pVirtualSurroundHp, __ATOMIC_ACQUIRE);
    if (m_nChainCode == 1 && p->m_bVirtualSurroundHpEnable && vsHp) {
        vsHp->Process(m_apWork, m_apWork, kBlockFrames);
        return true;
    }
    CVirtualSurroundSpk* vsSpk = __atomic_load_n(&p->m_pVirtualSurroundSpk, __ATOMIC_ACQUIRE);
    if (m_nChainCode == 4 && p->m_bVirtualSurroundSpkEnable && vsSpk) {
        vsSpk->Process(m_apWork, m_apWork, kBlockFrames);
        return true;
    }
    CSurroundHeadphone* sfx = __atomic_load_n(&p->m_pSfxWrapper, __ATOMIC_ACQUIRE);
    // Unlike the engines above, this one is not tied to a chain code.
    if (p->m_bSfxEnable && sfx) {
        RunSurroundHeadphone();
        return true;
    }
    return false;
}

// Runs the engine over the work channels in place and leaves stereo in the first two. The caller
// must have checked that the engine exists, as the pointer is used here without a test.
void CRenderChain::RunSurroundHeadphone() {
    CEffectParamBlock* p = m_pParams;
    CSurroundHeadphone* sfx = __atomic_load_n(&p->m_pSfxWrapper, __ATOMIC_ACQUIRE);
    // The settings reach the engine only when they differ from what it runs.
    if (p->m_nSfxMode == 0) {
        static const INT kCtcDegrees[5] = {5, 10, 15, 20, 30};
        const LONG c = p->m_nSfxOptionC;
        // The engine's angle is compared in degrees but set by index. Option 2 stands for 15
        // degrees, so an engine at 15 is left alone and otherwise SetCtcAngle gets 2. An option
        // outside 0 to 4 is compared as it stands.
        const INT ctc = c >= 0 && c < 5 ? kCtcDegrees[c] : INT(c);
        if (!sfx->GetSpeakerMode()) {
            sfx->SetSpeakerMode(1);
        }
        if (sfx->GetSpeakerRoom() != p->m_nSfxSpkRoom) {
            sfx->SetSpeakerRoom(p->m_nSfxSpkRoom);
        }
        if (sfx->GetSpeakerDistance() != p->m_nSfxOptionA) {
            sfx->SetSpeakerDistance(p->m_nSfxOptionA);
        }
        if (sfx->GetCtcAngle() != ctc) {
            sfx->SetCtcAngle(c);
        }
        if (sfx->GetSpeakerRoomSize() != p->m_nSfxOptionD) {
            sfx->SetSpeakerRoomSize(p->m_nSfxOptionD);
        }
    } else if (p->m_nSfxMode == 1) {
        if (sfx->GetSpeakerMode()) {
            sfx->SetSpeakerMode(0);
        }
        if (sfx->GetHeadphoneRoom() != p->m_nSfxHpRoom) {
            sfx->SetHeadphoneRoom(p->m_nSfxHpRoom);
        }
        if (sfx->GetHeadphoneDistance() != p->m_nSfxOptionB) {
            sfx->SetHeadphoneDistance(p->m_nSfxOptionB);
        }
    }

    float** w = m_apWork;
    // The engine wants front, centre and LFE, back, then side, which differs from the order of the
    // work channels.
    float* const inputs[kChannels] = {w[0], w[1], w[4], w[5], w[6], w[7], w[2], w[3]};
    const LONG counter = LoadCounter(p->m_nSfxFadeCounter);
    float* dryL = m_apOutput[0];
    float* dryR = m_apOutput[1];
    // The dry fold is taken before the scaling and the engine overwrite the work channels. The
    // output channels can serve as scratch here because RunOutputRateStage fills them only later.
    // The crossfade block needs the dry signal too, hence <= and not <.
    if (counter <= kSfxDryBlocks) {
        for (ULONG i = 0; i < kBlockFrames; ++i) {
            const float d = kFoldGain * (w[4][i] + w[5][i]);
            dryL[i] = d + w[0][i] + w[2][i] + w[6][i];
            dryR[i] = d + w[1][i] + w[3][i] + w[7][i];
        }
    }
    // Brings the samples from the 16-bit scale to about -1 to 1 for the engine; the gain after
    // Process undoes it.
    const float toEngine = 1.0f / 32768.0f;
    for (ULONG c = 0; c < kChannels; ++c) {
        for (ULONG i = 0; i < kBlockFrames; ++i) {
            w[c][i] *= toEngine;
        }
    }
    sfx->Process(inputs, INT(kBlockFrames));
    // The level is in decibels: -6 gives about 0.501, and times 32768 about 16423.
    const float gain = std::pow(10.0f, p->m_fSfxLevel / 20.0f) * 32768.0f;
    for (ULONG i = 0; i < kBlockFrames; ++i) {
        w[0][i] *= gain;
        w[1][i] *= gain;
    }
    // The engine has already processed these blocks, so its internal state fills up while the
    // listener still hears the dry fold.
    if (counter < kSfxDryBlocks) {
        std::memcpy(w[0], dryL, kBlockFrames * sizeof(float));
        std::memcpy(w[1], dryR, kBlockFrames * sizeof(float));
    } else if (counter == kSfxDryBlocks) {
        for (ULONG i = 0; i < kBlockFrames; ++i) {
            // The weight starts at 0 and ends just short of 1, so the first sample joins the dry
            // blocks before it and the next block can be all engine.
            const float t = float(i) / float(kBlockFrames);
            w[0][i] = t * w[0][i] + (1.0f - t) * dryL[i];
            w[1][i] = t * w[1][i] + (1.0f - t) * dryR[i];
        }
    }
    AdvanceCounter(p->m_nSfxFadeCounter, counter, kSfxDryBlocks);
    m_bSfxFadePending = 1;
    // Taken from the finished block, whether dry, mixed or wet, so the fade-out starts from what
    // was really heard last.
    m_afSfxTail[0] = Tail(w[0], kBlockFrames);
    m_afSfxTail[1] = Tail(w[1], kBlockFrames);
}

// Moves in one block from the held tail value to the new signal. With a tail of 100 and a silent
// block, the sample halfway through is 50.
void CRenderChain::FadeOutSurroundHeadphone() {
    for (ULONG i = 0; i < kBlockFrames; ++i) {
        const float t = float(i) / float(kBlockFrames);
        m_apWork[0][i] = (1.0f - t) * m_afSfxTail[0] + t * m_apWork[0][i];
        m_apWork[1][i] = (1.0f - t) * m_afSfxTail[1] + t * m_apWork[1][i];
    }
    m_bSfxFadePending = 0;
}

// --- Virtual Bass ------------------------------------------------------------------------------

void CRenderChain::PrepareEngines(bool virtualBass, bool adaptiveVolume) {
    if (virtualBass && !m_pVirtualBass && m_pfVirtualBass) {
        m_pfVirtualBass(INT(m_nInternalRate), INT(m_nOutputChannels), &m_pVirtualBass);
    }
    if (adaptiveVolume && !m_pAdaptiveVolume && m_pfAdaptiveVolume) {
        m_pfAdaptiveVolume(INT(m_nOutputRate), INT(m_nOutputChannels), &m_pAdaptiveVolume);
    }
}

void CRenderChain::RunVirtualBass() {
    CEffectParamBlock* p = m_pParams;
    const ULONG n = m_nOutputChannels;
    if (!m_pVirtualBass) {
        // The engine runs on the work channels, before the output-rate stage: it is made for
        // the internal rate.
        m_pfVirtualBass(INT(m_nInternalRate), INT(n), &m_pVirtualBass);
        // With no engine the block passes unchanged, the counter stays where it is, and the next
        // block tries again.
        if (!m_pVirtualBass) {
            return;
        }
    }
    IVirtualBass* vb = m_pVirtualBass;
    if (vb->GetMode() != p->m_nVirtualBassMode) {
        vb->SetMode(p->m_nVirtualBassMode);
    }
    if (vb->GetLevel() != p->m_nVirtualBassA) {
        vb->SetLevel(p->m_nVirtualBassA);
    }
    if (vb->GetFrequency() != p->m_nVirtualBassB) {
        vb->SetFrequency(p->m_nVirtualBassB);
    }
    const LONG counter = LoadCounter(p->m_nVirtualBassFadeCounter);
    float* const* dry = m_apOutput;
    // Process gets the same channels as input and output, so the dry copy has to be made first. As
    // in RunSurroundHeadphone, the output channels are free for it at this point.
    if (counter <= kBassDryBlocks) {
        for (ULONG c = 0; c < n; ++c) {
            std::memcpy(dry[c], m_apWork[c], kBlockFrames * sizeof(float));
        }
    }
    vb->Process(m_apWork, INT(n), m_apWork, INT(n), INT(kBlockFrames));
    if (counter < kBassDryBlocks) {
        for (ULONG c = 0; c < n; ++c) {
            std::memcpy(m_apWork[c], dry[c], kBlockFrames * sizeof(float));
        }
    } else if (counter == kBassDryBlocks) {
        for (ULONG c = 0; c < n; ++c) {
            for (ULONG i = 0; i < kBlockFrames; ++i) {
                const float t = float(i) / float(kBlockFrames);
                m_apWork[c][i] = (1.0f - t) * dry[c][i] + t * m_apWork[c][i];
            }
        }
    }
    AdvanceCounter(p->m_nVirtualBassFadeCounter, counter, kBassDryBlocks);
    m_bBassFadePending = 1;
    // One tail per output channel, for FadeOutVirtualBass to start from.
    for (ULONG c = 0; c < n; ++c) {
        m_afBassTail[c] = Tail(m_apWork[c], kBlockFrames);
    }
}

void CRenderChain::FadeOutVirtualBass() {
    for (ULONG c = 0; c < m_nOutputChannels; ++c) {
        for (ULONG i = 0; i < kBlockFrames; ++i) {
            const float t = float(i) / float(kBlockFrames);
            m_apWork[c][i] = t * m_apWork[c][i] + (1.0f - t) * m_afBassTail[c];
        }
    }
    m_bBassFadePending = 0;
}

// --- Level stage and dither ------------------------------------------------------------------

void CRenderChain::RunLevelStage(ULONG frames) {
    CEffectParamBlock* p = m_pParams;
    if (__atomic_load_n(&p->m_bAdaptiveVolumeEnable, __ATOMIC_RELAXED)) {
        RunAdaptiveVolume(frames);
    } else if (m_bAdaptiveFadePending) {
        for (ULONG c = 0; c < m_nOutputChannels; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                const float t = float(i) / float(frames);
                m_apOutput[c][i] = t * m_apOutput[c][i] + (1.0f - t) * m_afAdaptiveTail[c];
            }
        }
        m_bAdaptiveFadePending = 0;
    } else if (m_pSmartVolume) {
        m_pSmartVolume->Process(m_apOutput, frames);
    }
}

void CRenderChain::RunAdaptiveVolume(ULONG frames) {
    CEffectParamBlock* p = m_pParams;
    const ULONG n = m_nOutputChannels;
    if (!m_pAdaptiveVolume) {
        m_pfAdaptiveVolume(INT(m_nOutputRate), INT(n), &m_pAdaptiveVolume);
        if (!m_pAdaptiveVolume) {
            return;
        }
    }
    IAdaptiveVolume* av = m_pAdaptiveVolume;
    // In the parameter block the field ending in B holds the mode and the one ending in A the
    // level. For Virtual Bass, A is the level and B the frequency.
    if (av->GetMode() != p->m_nAdaptiveVolumeB) {
        av->SetMode(p->m_nAdaptiveVolumeB);
    }
    // The engine keeps its level as a float, the setting is whole, so the comparison drops any
    // fraction.
    if (LONG(av->GetLevel()) != p->m_nAdaptiveVolumeA) {
        av->SetLevel(float(p->m_nAdaptiveVolumeA));
    }
    const LONG counter = LoadCounter(p->m_nAdaptiveVolumeFadeCounter);
    if (counter <= kAdaptiveDryBlocks) {
        for (ULONG c = 0; c < n; ++c) {
            // The output channels carry the live signal here, so they cannot double as scratch as
            // in the two earlier warm-ups; the dry copy has channels of its own.
            std::memcpy(m_apDry[c], m_apOutput[c], frames * sizeof(float));
        }
        // The dry signal of the warm-up is what smart volume would have made of the block.
        if (m_pSmartVolume) {
            m_pSmartVolume->Process(m_apDry, frames);
        }
    }
    av->Process(m_apOutput, INT(n), m_apOutput, INT(n), INT(frames));
    if (counter < kAdaptiveDryBlocks) {
        for (ULONG c = 0; c < n; ++c) {
            std::memcpy(m_apOutput[c], m_apDry[c], frames * sizeof(float));
        }
    } else if (counter == kAdaptiveDryBlocks) {
        for (ULONG c = 0; c < n; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                const float t = float(i) / float(frames);
                m_apOutput[c][i] = (1.0f - t) * m_apDry[c][i] + t * m_apOutput[c][i];
            }
        }
    }
    AdvanceCounter(p->m_nAdaptiveVolumeFadeCounter, counter, kAdaptiveDryBlocks);
    m_bAdaptiveFadePending = 1;
    // Tail reads two samples, and the frame count comes from the output-rate stage. A shorter
    // block keeps the previous tail.
    if (frames >= 2) {
        for (ULONG c = 0; c < n; ++c) {
            m_afAdaptiveTail[c] = Tail(m_apOutput[c], frames);
        }
    }
}

void CRenderChain::RunDither(ULONG frames) {
    for (ULONG c = 0; c < m_nOutputChannels; ++c) {
        // A channel without a dither object passes unchanged.
        if (m_apDither[c]) {
            m_apDither[c]->Process(m_apOutput[c], m_apOutput[c], frames);
        }
    }
}

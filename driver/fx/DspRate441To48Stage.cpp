/*
 * Resamples each channel by the ratio 160:147 or its inverse with a polyphase FIR, where the phase
 * selects the row of taps for the next output. ProcessChannel appends to the channel's buffer
 * until the input or the space runs out, and reports how much input it used. Phase, history
 * position and fill level are kept per channel between calls, so a stream can be split at any
 * sample. Reset returns phase and history to the start.
 */
#include "driver/fx/DspRate441To48Stage.h"

#include "driver/fx/DspFilterTables.h"

namespace {
constexpr int kUpPhases = 160;    // output steps per input sample, upwards
constexpr int kDownPhases = 147;  // input steps per output sample, downwards
constexpr int kUpStep = 147;
// One output downwards spans 160/147 input samples. The filter call itself takes one whole sample,
// which leaves 13/147 to add to the phase.
constexpr int kDownStep = 160 - 147;
}  // namespace

// The tap count must match the one Reset passes to ippsFIRInit_32f, or the state memory would have
// the wrong size.
int CDspRate441To48Stage::GetUpStateSize() const {
    int size = 0;
    ippsFIRGetStateSize_32f(kUpTaps, &size);
    return size;
}

int CDspRate441To48Stage::GetDownStateSize() const {
    int size = 0;
    ippsFIRGetStateSize_32f(kDownTaps, &size);
    return size;
}

bool CDspRate441To48Stage::Reset() {
    CDspStage::Reset();
    for (int ch = 0; ch < kChannels; ++ch) {
        m_nPhase[ch] = 0;
        m_nHistoryIndex[ch] = 0;
        ippsZero_32f(m_fHistory[ch], kHistory);
    }
    // Before initialisation only the phases and history are cleared, which still counts as
    // success.
    if (!m_bInitialised)
        return true;
    // The per-channel FIR states of the current direction, with the taps of phase 0.
    for (int ch = 0; ch < kChannels; ++ch) {
        if (m_bUp)
            ippsFIRInit_32f(&m_pFilter[ch], g_DspRate441To48UpTable, kUpTaps, nullptr,
                            m_pUpState[ch]);
        else
            ippsFIRInit_32f(&m_pFilter[ch], g_DspRate441To48DownTable, kDownTaps, nullptr,
                            m_pDownState[ch]);
    }
    return true;
}

// Enters a sample into the history as the single-output FIR would, without computing an output.
void CDspRate441To48Stage::PushWithoutOutput(int channel, float sample) {
    int& i = m_nHistoryIndex[channel];
    m_fHistory[channel][i] = sample;
    // The second copy, one filter length further on, keeps the latest kDownTaps samples contiguous
    // from any index, so the filter never has to wrap.
    m_fHistory[channel][i + kDownTaps] = sample;
    i = (i + 1) % kDownTaps;
}

bool CDspRate441To48Stage::ProcessChannel(int channel, const float* input, int* count) {
    int left = *count;
    int consumed = 0;
    int& p = m_nPhase[channel];
    int& index = m_nHistoryIndex[channel];
    float* history = m_fHistory[channel];
    int& fill = m_nFill[channel];
    float* buffer = m_pBuffer[channel];

    if (m_bUp) {
        while (left > 0 && fill < m_nCapacity) {
            // The filter call advances the index, so the old value is needed if this input is used
            // again.
            const int saved = index;
            float y;
            ippsFIROne_Direct_32f(input[consumed], &y, g_DspRate441To48UpTable + p * kUpTaps,
                                  kUpTaps, history, &index);
            buffer[fill++] = y;
            // From phase 0 the first output moves to 147 and keeps the input; the second reaches
            // 294, wraps to 134 and consumes it. Over a full cycle, 147 inputs give 160 outputs.
            p += kUpStep;
            if (p >= kUpPhases) {
                p -= kUpPhases;
                ++consumed;
                --left;
            } else {
                index = saved;  // the same input enters the same slot again for the next output
            }
        }
    } else {
        while (left > 0 && fill < m_nCapacity) {
            // Makes up for a skip that was due when the previous call ran out of input.
            if (p >= kDownPhases) {
                PushWithoutOutput(channel, input[consumed++]);
                --left;
                p -= kDownPhases;
                continue;
            }
            float y;
            ippsFIROne_Direct_32f(input[consumed++], &y, g_DspRate441To48DownTable + p * kDownTaps,
                                  kDownTaps, history, &index);
            --left;
            buffer[fill++] = y;
            // The phase runs 0, 13, 26 up to 143; the twelfth output brings it to 156, so one
            // extra input is skipped and the phase becomes 9.
            p += kDownStep;
            if (p >= kDownPhases && left > 0) {
                PushWithoutOutput(channel, input[consumed++]);
                --left;
                p -= kDownPhases;
            }
        }
    }
    *count = consumed;
    return true;
}

/*
 * Turns a preset's packed float record into coefficients and buffer offsets, and keeps a network's
 * state consistent with its preset. ParseHeadphoneRoomPreset reads the record strictly in order,
 * then lays the delay lines out one after another. HeadphoneRoomUpdate decides per block whether
 * to adopt a request or restart, and HeadphoneRoomAdopt carries out either. RunHeadphoneRoom
 * relies on these checks, because it indexes the buffer without testing bounds.
 */
#include "driver/fx/virtualizers/headphone/HeadphoneRoomNetwork.h"

#include <cstring>

namespace {

// Walks a record; every read past its end fails the parse.
class RecordReader {
public:
    RecordReader(const float* record, INT size) : m_pRecord(record), m_nSize(size), m_nPos(0) {}

    // The position advances only on success, so a failed read consumes nothing.
    bool Read(float* out, INT count) {
        if (count < 0 || m_nPos + count > m_nSize) {
            return false;
        }
        memcpy(out, m_pRecord + m_nPos, SIZE_T(count) * sizeof(float));
        m_nPos += count;
        return true;
    }
    bool ReadCount(INT* out, INT limit) {
        float v = 0.0f;
        // Written as !(v >= 0) so that a NaN fails too, before the conversion to INT.
        if (!Read(&v, 1) || !(v >= 0.0f) || v > float(limit)) {
            return false;
        }
        *out = INT(v);  // counts and delays are stored as floats, truncated
        return true;
    }
    bool Skip(INT count) {
        if (count < 0 || m_nPos + count > m_nSize) {
            return false;
        }
        m_nPos += count;
        return true;
    }

private:
    const float* m_pRecord;
    INT m_nSize;
    INT m_nPos;
};

}  // namespace

INT HeadphoneRoomPresetForRate(INT rate) {
    switch (rate) {
        case 48000:
            return 0;
        case 44100:
            return 1;
        case 32000:
            return 2;
        case 96000:
            return 16;
        case 88200:
            return 17;
        default:
            return HEADPHONE_ROOM_DEFAULT_PRESET;
    }
}

// On failure the output may be partly filled, so callers must use it only after a true result.
bool ParseHeadphoneRoomPreset(INT index, HeadphoneRoomPreset* p) {
    if (index < 0 || index >= HEADPHONE_ROOM_PRESETS || p == nullptr) {
        return false;
    }
    const HeadphoneRoomPresetEntry& entry = g_HeadphoneRoomPresets[index];
    if (entry.pRecord == nullptr || entry.nTaps < 1 || entry.nTaps > HEADPHONE_ROOM_MAX_TAPS ||
        entry.nBufferLength < 1 || entry.nBufferLength > HEADPHONE_ROOM_BUFFER_MAX) {
        return false;
    }
    // Zeroing first leaves the unread gains and FIR taps at 0 when a record has fewer than the
    // arrays hold.
    memset(p, 0, sizeof(*p));
    p->nBufLen = entry.nBufferLength;
    p->nTaps = entry.nTaps;
    RecordReader r(entry.pRecord, entry.nRecordFloats);
    for (INT k = 0; k < 4; ++k) {
        if (!r.ReadCount(&p->aDelay[k], entry.nBufferLength) ||
            !r.Read(p->aLineGain[k], p->nTaps)) {
            return false;
        }
    }
    if (!r.Read(p->aMix, 8) || !r.Read(p->aHp, 5) || !r.Read(p->aGain, 11) ||
        !r.Read(&p->aPair[0][0], 12)) {
        return false;
    }
    for (INT f = 0; f < 7; ++f) {
        INT count = 0;
        if (!r.ReadCount(&count, HEADPHONE_ROOM_MAX_FIR) || !r.Read(p->aFir[f], count)) {
            return false;
        }
        p->aFirCount[f] = count;
        // Trailing zero taps need no history.
        INT used = count;
        // With five taps of which the last two are zero, used becomes 3 and the line needs a
        // history of 6 samples instead of 10.
        while (used > 0 && p->aFir[f][used - 1] == 0.0f) {
            --used;
        }
        // FIR 0 keeps its full count, and its line gets a cell region below even with no taps, so
        // the centre sample has somewhere to be written.
        p->aFirUsed[f] = f == 0 ? count : used;
    }
    if (!r.Read(&p->aOutWeight[0][0], 14) || !r.Read(&p->aOutFilter[0][0][0], 15) ||
        !r.Read(&p->aOutFilter[1][0][0], 15)) {
        return false;
    }
    for (INT k = 0; k < 4; ++k) {
        INT lineLength = 0;
        // The record repeats each line's length; a value other than delay plus taps means the
        // fields were not read in step, and the preset is refused.
        if (!r.Read(p->aFeedback[k], 4) || !r.ReadCount(&lineLength, entry.nBufferLength) ||
            lineLength != p->aDelay[k] + p->nTaps) {
            return false;
        }
    }

    // Cells: every line holds its longest delay plus the newest sample, one region after the
    // other; what is left of the buffer stays unused.
    INT next = 0;
    auto region = [&next](INT longestDelay) {
        // For a longest delay of 102 and next = 0, top is 102 and next becomes 103: the newest
        // sample sits in cell 102 and the one 102 frames old in cell 0.
        const INT top = next + longestDelay;
        next = top + 1;
        return top;
    };
    for (INT k = 0; k < 4; ++k) {
        p->aLineTop[k] = region(p->aDelay[k] + p->nTaps);
    }
    for (INT k = 0; k < 4; ++k) {
        p->aHpInTop[k] = region(2);
        p->aHpOutTop[k] = region(2);
    }
    p->aFirTop[0] = region(2 * (p->aFirCount[0] > 0 ? p->aFirCount[0] : 1));
    for (INT f = 1; f < 7; ++f) {
        p->aFirTop[f] = p->aFirUsed[f] > 0 ? region(2 * p->aFirUsed[f]) : -1;
    }
    for (INT e = 0; e < 2; ++e) {
        for (INT s = 0; s < 5; ++s) {
            p->aOutTop[e][s] = region(2);
        }
    }
    // Keeps every top below the buffer length, so write position plus top stays under twice the
    // length and a single subtraction wraps it.
    return next <= p->nBufLen;
}

// Runs a complete trial parse and discards the result, so it costs as much as parsing.
bool HeadphoneRoomPresetValid(INT index) {
    HeadphoneRoomPreset preset;
    return ParseHeadphoneRoomPreset(index, &preset);
}

void HeadphoneRoomAdopt(HeadphoneRoomState* state, INT preset, INT layout) {
    if (state == nullptr || preset < 0 || preset >= HEADPHONE_ROOM_PRESETS) {
        return;
    }
    const INT length = g_HeadphoneRoomPresets[preset].nBufferLength;
    // Setting the requested values along with the current ones leaves nothing pending. The layout
    // is not checked here; callers pass a code in 0..7.
    state->nCurPreset = state->nReqPreset = preset;
    state->nCurLayout = state->nReqLayout = layout;
    state->nBufLen = length > 0 && length <= HEADPHONE_ROOM_BUFFER_MAX ? length : 0;
    state->nWritePos = 0;
    // Clearing the preset's own length is enough, as cell offsets wrap at nBufLen.
    memset(state->aBuffer, 0, SIZE_T(state->nBufLen) * sizeof(float));
}

bool HeadphoneRoomUpdate(HeadphoneRoomState* state) {
    bool adopted = false;
    if (state->nReqPreset != state->nCurPreset || state->nReqLayout != state->nCurLayout) {
        if (HeadphoneRoomPresetValid(state->nReqPreset) && state->nReqLayout >= 0 &&
            state->nReqLayout <= 7) {
            HeadphoneRoomAdopt(state, state->nReqPreset, state->nReqLayout);
            adopted = true;
        } else {
            // Dropping the request keeps it from being examined again on the next block.
            state->nReqPreset = state->nCurPreset;
            state->nReqLayout = state->nCurLayout;
        }
    }
    // The buffer must be the current preset's; anything else restarts from silence.
    const INT cur = state->nCurPreset;
    const bool curValid = HeadphoneRoomPresetValid(cur);
    // curValid is tested first because it also proves that cur is a legal table index. A restart
    // made here does not change the return value, which reports adopted requests only.
    if (!curValid || state->nBufLen != g_HeadphoneRoomPresets[cur].nBufferLength ||
        state->nWritePos < 0 || state->nWritePos >= state->nBufLen) {
        HeadphoneRoomAdopt(
            state, curValid ? cur : HEADPHONE_ROOM_DEFAULT_PRESET,
            state->nCurLayout >= 0 && state->nCurLayout <= 7 ? state->nCurLayout : 0);
    }
    return adopted;
}

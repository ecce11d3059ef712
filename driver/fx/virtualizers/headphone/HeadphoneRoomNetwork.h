// The headphone room network shared by the render path's Dolby Headphone V2 stage and the
// device stream's eight-to-two room virtualiser: five to seven sources mixed into two ears
// through a four-line feedback delay network, direct filters, a sparse FIR on the centre and
// sparse sum and difference FIRs on the three channel pairs (the far ear's direct path).
// Every delay line and filter state lives in one circular buffer whose length, layout and
// coefficients come from a preset record per sample rate.
#pragma once

#include <cmath>

#include <ntdef.h>

constexpr INT HEADPHONE_ROOM_PRESETS = 18;
// The longest preset needs 7155 floats.
constexpr INT HEADPHONE_ROOM_BUFFER_MAX = 7156;
constexpr INT HEADPHONE_ROOM_MAX_TAPS = 4;
constexpr INT HEADPHONE_ROOM_MAX_FIR = 64;
constexpr INT HEADPHONE_ROOM_DEFAULT_PRESET = 1;  // 44100 Hz

// One preset of the table (generated into HeadphoneRoomPresets.cpp by tools/headmodel).
struct HeadphoneRoomPresetEntry {
    INT nRate;
    INT nBufferLength;
    INT nTaps;  // taps per line output
    const float* pRecord;
    INT nRecordFloats;
};
// Slots without a record have a null pRecord.
extern const HeadphoneRoomPresetEntry g_HeadphoneRoomPresets[HEADPHONE_ROOM_PRESETS];

// 48000 -> 0, 44100 -> 1, 32000 -> 2, 96000 -> 16, 88200 -> 17, any other rate -> 1.
INT HeadphoneRoomPresetForRate(INT rate);
// True when the slot holds a record that parses and fits its buffer.
bool HeadphoneRoomPresetValid(INT index);

// State of one network: the current and the requested preset and layout code (channel count
// - 1), the buffer length in floats, the buffer and the write position in it.
struct HeadphoneRoomState {
    INT nCurPreset;
    INT nCurLayout;
    INT nReqPreset;
    INT nReqLayout;
    INT nBufLen;
    float aBuffer[HEADPHONE_ROOM_BUFFER_MAX];
    INT nWritePos;
};

// Makes the preset and layout current, takes the preset's buffer length and silences that
// much of the buffer.
void HeadphoneRoomAdopt(HeadphoneRoomState* state, INT preset, INT layout);
// The start of every block: a pending request is adopted when its preset has a record and its
// layout code lies in 0..7, else dropped (requested := current). A state whose buffer length
// or position does not fit its preset is restarted from silence. True when a request was
// adopted.
bool HeadphoneRoomUpdate(HeadphoneRoomState* state);

// A preset record taken apart, with the cell of every delay line in the circular buffer.
struct HeadphoneRoomPreset {
    INT nBufLen;
    INT nTaps;
    INT aDelay[4];
    float aLineGain[4][HEADPHONE_ROOM_MAX_TAPS];
    float aMix[8];
    float aHp[5];
    float aGain[11];  // G13 .. G23
    // Seven sparse FIRs (taps at even delays 2 .. 2N): 0 on the centre, then a sum and a
    // difference FIR for each of the pairs front, surround and side.
    INT aFirCount[7];
    INT aFirUsed[7];  // up to the last non-zero tap: the history the FIR needs
    float aFir[7][HEADPHONE_ROOM_MAX_FIR];
    float aPair[3][4];          // per pair: sum weights (a, b), difference weights (a, b)
    float aOutWeight[2][7];     // what each FIR adds to the left and to the right ear
    float aOutFilter[2][5][3];  // left, right: five 3-tap filters each
    float aFeedback[4][4];
    // Buffer offset of the newest sample of each line; delay d sits d cells below.
    INT aLineTop[4];
    INT aHpInTop[4];
    INT aHpOutTop[4];
    INT aFirTop[7];  // 0: the centre's line; -1 for a FIR that has no taps
    INT aOutTop[2][5];
};
bool ParseHeadphoneRoomPreset(INT index, HeadphoneRoomPreset* preset);

// The sources of one frame at full scale 1.0.
struct HeadphoneRoomInput {
    float left;
    float right;
    float centre;
    float surroundLeft;
    float surroundRight;
    float sideLeft;
    float sideRight;
};

// Clamp and rounding of an ear signal to a 16-bit value (as a float).
inline float HeadphoneRoomTo16(float y) {
    if (y >= 0.99998474f) {
        y = 0.9999695f;
    } else if (y < -0.99998474f) {
        y = -1.0f;
    }
    return std::floor(y * 32768.0f + 0.5f);
}

// Runs `frames` frames: fetch(n, HeadphoneRoomInput&) supplies the sources, store(n, left,
// right) takes the two 16-bit-valued results.
template <class Fetch, class Store>
void RunHeadphoneRoom(HeadphoneRoomState* state, const HeadphoneRoomPreset& p, INT frames,
                      Fetch fetch, Store store) {
    float* const buf = state->aBuffer;
    const INT len = state->nBufLen;
    INT w = state->nWritePos;
    const INT taps = p.nTaps;
    for (INT n = 0; n < frames; ++n) {
        auto cell = [&](INT top, INT delay) -> float& {
            INT i = w + top - delay;
            if (i >= len) {
                i -= len;
            }
            return buf[i];
        };
        HeadphoneRoomInput x;
        fetch(n, x);

        float o[4];
        for (INT k = 0; k < 4; ++k) {
            float acc = 0.0f;
            for (INT j = 0; j < taps; ++j) {
                acc += p.aLineGain[k][j] * cell(p.aLineTop[k], p.aDelay[k] + 1 + j);
            }
            o[k] = acc;
        }

        const float* m = p.aMix;
        const float sections[4] = {
            m[0] * x.right + m[1] * x.surroundRight, m[2] * x.left + m[3] * x.surroundLeft,
            m[4] * x.sideLeft + m[5] * x.centre, m[6] * x.sideRight + m[7] * x.centre};
        const float* h = p.aHp;
        float v[4];
        for (INT k = 0; k < 4; ++k) {
            cell(p.aHpInTop[k], 0) = sections[k];
            const float y = 2.0f * (h[0] * sections[k] + h[1] * cell(p.aHpInTop[k], 1) +
                                    h[2] * cell(p.aHpInTop[k], 2) + h[3] * cell(p.aHpOutTop[k], 1) +
                                    h[4] * cell(p.aHpOutTop[k], 2));
            cell(p.aHpOutTop[k], 0) = y;
            v[k] = y + o[k];
        }
        for (INT k = 0; k < 4; ++k) {
            const float* row = p.aFeedback[k];
            cell(p.aLineTop[k], 0) = row[0] * v[0] + row[1] * v[1] + row[2] * v[2] + row[3] * v[3];
        }

        const float* g = p.aGain;  // g[0] is G13
        const float z = g[0] * x.centre;
        const float pairs[3][2] = {
            {x.left, x.right}, {x.surroundLeft, x.surroundRight}, {x.sideLeft, x.sideRight}};
        float firs[7];
        for (INT f = 0; f < 7; ++f) {
            firs[f] = 0.0f;
            if (p.aFirTop[f] < 0) {
                continue;
            }
            const INT pair = (f - 1) / 2;
            const float* t = f == 0 ? nullptr : p.aPair[pair] + ((f - 1) % 2) * 2;
            cell(p.aFirTop[f], 0) = f == 0 ? z : t[0] * pairs[pair][0] + t[1] * pairs[pair][1];
            for (INT i = 0; i < p.aFirUsed[f]; ++i) {
                firs[f] += p.aFir[f][i] * cell(p.aFirTop[f], 2 + 2 * i);
            }
        }
        float sparse[2] = {0.0f, 0.0f};
        for (INT e = 0; e < 2; ++e) {
            for (INT f = 0; f < 7; ++f) {
                sparse[e] += p.aOutWeight[e][f] * firs[f];
            }
        }
        const float ears[2][5] = {
            {sparse[0], z, g[1] * x.left + g[2] * o[3], g[5] * x.sideLeft,
             g[7] * x.surroundLeft + g[8] * o[1]},
            {sparse[1], z, g[3] * x.right + g[4] * o[0], g[6] * x.sideRight,
             g[9] * x.surroundRight + g[10] * o[2]},
        };
        float y[2];
        for (INT e = 0; e < 2; ++e) {
            float acc = 0.0f;
            for (INT s = 0; s < 5; ++s) {
                const float* c = p.aOutFilter[e][s];
                const INT top = p.aOutTop[e][s];
                cell(top, 0) = ears[e][s];
                acc += c[0] * ears[e][s] + c[1] * cell(top, 1) + c[2] * cell(top, 2);
            }
            y[e] = HeadphoneRoomTo16(acc);
        }
        store(n, y[0], y[1]);
        if (++w == len) {
            w = 0;
        }
    }
    state->nWritePos = w;
}

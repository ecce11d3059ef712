/*
 * Feeds planar eight-channel float audio through the shared headphone room network and writes the
 * two ears. SetRate merely records a request in the caller's state. The next Process adopts it
 * through HeadphoneRoomUpdate, while Reset applies it at once. The state must have been through
 * Clear before its first use, since the other calls compare and reuse its fields.
 */
#include "driver/fx/virtualizers/headphone/HeadphoneRoom8to2.h"

#include <cstring>

void CHeadphoneRoom8to2::Process(HeadphoneRoomState* state, float* const* inputs,
                                 float* const* outputs, INT frames) {
    if (state == nullptr || inputs == nullptr || outputs == nullptr || frames <= 0 ||
        outputs[0] == nullptr || outputs[1] == nullptr) {
        return;
    }
    for (INT c = 0; c < 8; ++c) {
        if (inputs[c] == nullptr) {
            return;
        }
    }
    // Must precede the parse: it may change nCurPreset, and it makes nBufLen match the preset
    // whose cell offsets are parsed next.
    HeadphoneRoomUpdate(state);
    HeadphoneRoomPreset preset;
    if (!ParseHeadphoneRoomPreset(state->nCurPreset, &preset)) {
        return;
    }
    // The network works at full scale 32768 and divides its sources by 32768 again, so the
    // stream's samples are its sources as they are.
    const INT layout = state->nCurLayout;
    float* outL = outputs[0];
    float* outR = outputs[1];
    RunHeadphoneRoom(
        state, preset, frames,
        [&](INT n, HeadphoneRoomInput& x) {
            // Codes 5 and 7 mean six and eight channels; with another layout the network runs on
            // zeros. Frame n is fetched in full before it is stored, which is what permits
            // in-place use.
            if (layout != 5 && layout != 7) {
                x = HeadphoneRoomInput{};
                return;
            }
            const float lfe = inputs[3][n];
            x.left = inputs[0][n] + lfe;
            x.right = inputs[1][n] + lfe;
            x.centre = inputs[2][n];
            x.surroundLeft = inputs[4][n];
            x.surroundRight = inputs[5][n];
            x.sideLeft = layout == 7 ? inputs[6][n] : 0.0f;
            x.sideRight = layout == 7 ? inputs[7][n] : 0.0f;
        },
        [&](INT n, float left, float right) {
            // Results are whole numbers from -32768 to 32767, so the largest output is
            // 32767/32768, just below 1.0.
            outL[n] = left * (1.0f / 32768.0f);
            outR[n] = right * (1.0f / 32768.0f);
        });
}

void CHeadphoneRoom8to2::Clear(HeadphoneRoomState* state) {
    if (state == nullptr) {
        return;
    }
    memset(state, 0, sizeof(*state));
    HeadphoneRoomAdopt(state, 0, 0);
}

void CHeadphoneRoom8to2::SetRate(HeadphoneRoomState* state, INT rate, INT channelField) {
    if (state == nullptr) {
        return;
    }
    state->nReqPreset = HeadphoneRoomPresetForRate(rate);
    state->nReqLayout = channelField;
}

void CHeadphoneRoom8to2::Reset(HeadphoneRoomState* state) {
    if (state == nullptr) {
        return;
    }
    const bool valid = HeadphoneRoomPresetValid(state->nReqPreset) && state->nReqLayout >= 0 &&
                       state->nReqLayout <= 7;
    if (valid) {
        HeadphoneRoomAdopt(state, state->nReqPreset, state->nReqLayout);
    } else {
        // A refused request falls back to the current pair. Either branch silences the buffer and
        // leaves no request pending.
        HeadphoneRoomAdopt(
            state,
            HeadphoneRoomPresetValid(state->nCurPreset) ? state->nCurPreset
                                                        : HEADPHONE_ROOM_DEFAULT_PRESET,
            state->nCurLayout >= 0 && state->nCurLayout <= 7 ? state->nCurLayout : 0);
    }
}

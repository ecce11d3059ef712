/*
 * Feeds the chain's channels through the headphone room network and writes the two ears back. Set
 * only records a request; UpdateParams adopts it at the start of a block, then picks the channel
 * mapping from the layout now current. Init clears the state and adopts preset 0 and layout 0 at
 * once.
 */
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneV2.h"

#include <cstring>

#include "driver/fx/support/DebugPrintf.h"

CDolbyHeadphoneV2::CDolbyHeadphoneV2() {
    memset(&m_State, 0, sizeof(m_State));
    DebugPrintf("CDolbyHeadphoneV2::CDolbyHeadphoneV2()\n");
}

void CDolbyHeadphoneV2::Init() {
    DebugPrintf("CDolbyHeadphoneV2::Init()\n");
    memset(&m_State, 0, sizeof(m_State));
    HeadphoneRoomAdopt(&m_State, 0, 0);
}

void CDolbyHeadphoneV2::Set(INT rate, INT layoutCode) {
    DebugPrintf("CDolbyHeadphoneV2::Set(), rate = %d, chans = %d\n", rate, layoutCode);
    m_State.nReqPreset = HeadphoneRoomPresetForRate(rate);
    m_State.nReqLayout = layoutCode;
}

void CDolbyHeadphoneV2::UpdateParams(float* const* inputs, float* const* outputs, INT frames) {
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || outputs[0] == nullptr ||
        outputs[1] == nullptr) {
        return;
    }
    if (HeadphoneRoomUpdate(&m_State)) {
        DebugPrintf("CDolbyHeadphoneV2::UpdateParams(), parameters updated\n");
    }
    const INT cur = m_State.nCurLayout;
    // Only layout 7 reads channels 6 and 7; the others need no pointer beyond the LFE at index 5.
    const INT needed = cur == 7 ? 8 : 6;
    for (INT c = 0; c < needed; ++c) {
        if (inputs[c] == nullptr) {
            return;
        }
    }
    HeadphoneRoomPreset preset;
    // Returning here leaves the channels untouched, but a request taken above stays taken.
    if (!ParseHeadphoneRoomPreset(m_State.nCurPreset, &preset)) {
        return;
    }
    constexpr float kIn = 1.0f / 32768.0f;
    float* outL = outputs[0];
    float* outR = outputs[1];
    RunHeadphoneRoom(
        &m_State, preset, frames,
        [&](INT n, HeadphoneRoomInput& x) {
            // Any other layout code, such as the 0 Init starts with, feeds silence into the
            // network.
            if (cur != 5 && cur != 7) {
                x = HeadphoneRoomInput{};
                return;
            }
            // The LFE goes equally to left and right, about 3 dB down: a sample of 10000 adds 7070
            // to each before scaling.
            const float lfe = 0.707f * inputs[5][n];
            x.left = (inputs[0][n] + lfe) * kIn;
            x.right = (inputs[1][n] + lfe) * kIn;
            x.centre = inputs[4][n] * kIn;
            if (cur == 5) {
                x.surroundLeft = inputs[2][n] * kIn;
                x.surroundRight = inputs[3][n] * kIn;
                x.sideLeft = 0.0f;
                x.sideRight = 0.0f;
            } else {
                // With eight channels, the back pair becomes the surrounds and channels 2 and 3,
                // the surrounds in the six-channel case, become the sides.
                x.surroundLeft = inputs[6][n] * kIn;
                x.surroundRight = inputs[7][n] * kIn;
                x.sideLeft = inputs[2][n] * kIn;
                x.sideRight = inputs[3][n] * kIn;
            }
        },
        [&](INT n, float left, float right) {
            outL[n] = left;
            outR[n] = right;
        });
}

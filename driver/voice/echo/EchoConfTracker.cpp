/*
 * Adds a thousandth of the echo power to each bin of the noise estimate after the base class has
 * updated it.
 */
#include "driver/voice/echo/EchoConfTracker.h"

CEchoConfTracker::CEchoConfTracker(float windowMs, float frameMs, int rate)
    : CConfTracker(0, windowMs, frameMs, rate) {}

void CEchoConfTracker::UpdateNoise(const float* power, const float* cue) {
    CConfTracker::UpdateNoise(power, cue);
    if (!cue) {
        return;
    }
    for (int k = 0; k < m_Bins; ++k) {
        m_pNoise[k] += kEchoWeight * cue[k];
    }
}

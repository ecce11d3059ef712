// The render-path wrapper of the surround-headphone engine: owns one engine and keeps the
// user's settings; the render chain runs it on two-channel output. Legacy build only.
#pragma once

#include <mmreg.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/virtualizers/headphone/ShpSettings.h"

class CSurroundHeadphone : public CShpSettings, public CAlignedNew {
public:
    // Builds the engine; without it the wrapper still stores settings and folds to stereo.
    CSurroundHeadphone();
    virtual ~CSurroundHeadphone();

    CSurroundHeadphone(const CSurroundHeadphone&) = delete;
    CSurroundHeadphone& operator=(const CSurroundHeadphone&) = delete;

    // The format's rate, 8 inputs and its channel count; -1 without engine, else 1 when the
    // engine took the format and 0 when it refused it.
    INT SetFormat(const WAVEFORMATEX* format);
    // In place on eight channels: the engine when enabled and able to run, else the fold to
    // stereo at level 2.0.
    void Process(float* const* channels, INT frames);

    void SetEnabled(INT flag) { m_nEnabled = flag; }
    void SetSpeakerMode(INT flag);
    // Index 0..4 is 5, 10, 15, 20 or 30 degrees; other values are taken as they are.
    void SetCtcAngle(INT index);
    void SetSpeakerRoom(INT room);
    void SetSpeakerRoomSize(INT selector);
    void SetSpeakerDistance(INT familyFlag);
    void SetHeadphoneRoom(INT room);
    void SetHeadphoneDistance(INT familyFlag);
    INT GetSpeakerRoomSize() const { return m_nSpeakerAngle; }
};

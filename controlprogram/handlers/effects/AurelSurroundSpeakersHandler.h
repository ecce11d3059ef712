// The surround engine's speaker mode for a two-channel output: sound-field expansion, the angle
// of the physical speakers, music or movie mode, channel copy and the speaker test. The engine's
// switch is shared with the surround headphone panel; "RIRIRO_HPSPK_USEHP" 0 gives it to this one.
#pragma once

#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"

namespace aurel_surround_speakers {

// The "RIRIRO_HPSPK_SPKANGLE" code of a "SPKAngle" position: 0 for 5 to 9, 1 for 10 to 14, 2 for
// 15 to 19, 3 for 20 to 24, 4 for 25 to 34. Positions outside the slider's range give the
// nearest end (0 below 5, 4 from 35 on).
int AngleCodeFromPosition(float position);
// The position shown for a code: 5, 10, 15, 20 or 30; a code outside 0 to 4 shows the nearest.
float PositionFromAngleCode(int code);

}  // namespace aurel_surround_speakers

class IAurelSurroundSpeakersHandler {
public:
    virtual int SwitchEnable() = 0;
    virtual int SwitchChannelCopy() = 0;
    virtual int SetSoundFieldExpansion(float position) = 0;
    virtual int SetSpeakerAngle(float position) = 0;

protected:
    ~IAurelSurroundSpeakersHandler() = default;
};

class CAurelSurroundSpeakersHandler : public CSurroundEffectHandler,
                                      public IAurelSurroundSpeakersHandler {
public:
    CAurelSurroundSpeakersHandler() { m_strName = u"AurelSurroundSpeakersHandler"; }
    ~CAurelSurroundSpeakersHandler() override;

    void Refresh() override;
    void OnLeave() override { StopSpeakerTest(); }
    int IsChanged() override;
    int IsControlVisible(const WCHAR*) override { return 1; }
    int IsControlEnabled(const WCHAR*) override { return 1; }
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;

    int SwitchEnable() override;
    int SwitchChannelCopy() override;
    int SetSoundFieldExpansion(float position) override;
    int SetSpeakerAngle(float position) override;
    int SetMode(int code) { return SetAurelMode(code); }

    void ReadDeviceState();
    static void InitDefaultSettings(int kind);

    // What the panel shows, as last read or written.
    struct Cache {
        int enabled = 0;
        int channelCopy = 0;
        float soundFieldExpansion = 0;
        float speakerAngle = 0;
    };
    const Cache& GetCache() const { return m_cache; }

protected:
    Cache m_cache;
};

class CSpeakerAurelSurroundSpeakersHandler : public CAurelSurroundSpeakersHandler {
public:
    CSpeakerAurelSurroundSpeakersHandler() { m_strName = u"SpeakerAurelSurroundSpeakersHandler"; }
};

class CHeadPhoneAurelSurroundSpeakersHandler : public CAurelSurroundSpeakersHandler {
public:
    CHeadPhoneAurelSurroundSpeakersHandler() { m_strName = u"HeadPhoneAurelSurroundSpeakers"; }
};

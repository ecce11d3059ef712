// The two upmix panels of the multichannel speaker output, Pro Logic IIx and Neo:PC: a switch,
// movie and music mode, two music-mode sliders (centre and dimension), a reset, and a drawing
// of the sound field whose fan opens with the centre slider and whose shaded shape moves with
// the dimension. Neither keeps a cache: every control is set from a fresh device read.
#pragma once

#include "controlprogram/handlers/effects/EffectFrame.h"

namespace upmix_handlers {

// The opening of the fan in degrees for a centre position `p` of a slider with upper bound
// `max`: trunc(p * 80 / max + 10), or of the inverted fan trunc((max - p) * 80 / max + 10).
// False (nothing to set) when the bound is 0 or less.
bool FanAngle(float p, int max, bool inverted, int* degrees);
// The gradient centre (max - p) / max of the dimension; false when the bound is 0 or less.
bool GradientCenter(float p, int max, double* centre);

// What tells the two panels apart.
struct Vocabulary {
    const char16_t* enable;
    const char16_t* mode;
    const char16_t* centre;
    const char16_t* dimension;
    const char16_t* panorama;  // null: the panel has none
    const char16_t* const* names;
    int nameCount;
    int centreDefault;
    bool invertedFan;
};

}  // namespace upmix_handlers

// The mechanism the two panels share.
class CUpmixHandler : public CEffectHandler {
public:
    void Refresh() override;
    int IsChanged() override;
    int IsControlEnabled(const WCHAR* name) override;
    int IsControlVisible(const WCHAR*) override { return 1; }
    int OnSliderChanged(const WCHAR* name, float value, int done) override;

    void UpdateControls(int setEnableCheck, int repaint);
    void UpdateShape(int repaint);

protected:
    explicit CUpmixHandler(const upmix_handlers::Vocabulary& words);

    int DoSwitchEnable();
    int DoSetMode(int mode);
    int DoSetSlider(const WCHAR* property, int value, int notify);
    int DoReset();
    virtual void SwitchOffOthers() = 0;
    virtual int SetCentre(int value, int notify) = 0;
    virtual int SetDimensionValue(int value, int notify) = 0;
    static void WriteDefaults(int kind, const upmix_handlers::Vocabulary& words);

    const upmix_handlers::Vocabulary& m_words;
};

class ISpeakerDolbyPLIIxHandler {
public:
    virtual int SwitchEnable() = 0;
    virtual int SwitchPanorama() = 0;
    virtual int SetMusicMode() = 0;
    virtual int SetMovieMode() = 0;
    virtual int SetCenterWidth(int value, int notify) = 0;
    virtual int SetDimension(int value, int notify) = 0;
    virtual int Reset() = 0;

protected:
    ~ISpeakerDolbyPLIIxHandler() = default;
};

class CSpeakerDolbyPLIIxHandler : public CUpmixHandler, public ISpeakerDolbyPLIIxHandler {
public:
    CSpeakerDolbyPLIIxHandler();
    ~CSpeakerDolbyPLIIxHandler() override;

    int OnButtonClicked(const WCHAR* name) override;

    int SwitchEnable() override;
    int SwitchPanorama() override;
    int SetMusicMode() override;
    int SetMovieMode() override;
    int SetCenterWidth(int value, int notify) override;
    int SetDimension(int value, int notify) override;
    int Reset() override;

    void SetPanorama(int value, int repaint);

    static void InitDefaultSettings(int kind);

protected:
    void SwitchOffOthers() override;
    int SetCentre(int value, int notify) override { return SetCenterWidth(value, notify); }
    int SetDimensionValue(int value, int notify) override { return SetDimension(value, notify); }
};

class ISpeakerDTSNeoPCHandler {
public:
    virtual int SwitchEnable() = 0;
    virtual int SetCenterGain(int value, int notify) = 0;
    virtual int SetDimension(int value, int notify) = 0;
    virtual int Reset() = 0;

protected:
    ~ISpeakerDTSNeoPCHandler() = default;
};

class CSpeakerDTSNeoPCHandler : public CUpmixHandler, public ISpeakerDTSNeoPCHandler {
public:
    CSpeakerDTSNeoPCHandler();
    ~CSpeakerDTSNeoPCHandler() override;

    int OnButtonClicked(const WCHAR* name) override;

    int SwitchEnable() override;
    int SetCenterGain(int value, int notify) override;
    int SetDimension(int value, int notify) override;
    int Reset() override;
    int SetMusicMode();
    int SetMovieMode();

    static void InitDefaultSettings(int kind);

protected:
    void SwitchOffOthers() override;
    int SetCentre(int value, int notify) override { return SetCenterGain(value, notify); }
    int SetDimensionValue(int value, int notify) override { return SetDimension(value, notify); }
};

// Karaoke on the playback outputs: key shift and vocal cancel, each with its switch, level
// slider, value display, reset button and scale labels.
#pragma once

#include "controlprogram/handlers/effects/EffectFrame.h"

class IKaraokeHandler {
public:
    virtual int ToggleKeyShift() = 0;
    virtual int SetKeyShiftLevel(float position) = 0;
    virtual int ToggleVocalCancel() = 0;
    virtual int SetVocalCancelLevel(float position) = 0;

protected:
    // Protected and not virtual: a handler cannot be deleted through this interface, only through
    // the handler classes, whose destructor is virtual.
    ~IKaraokeHandler() = default;
};

class CKaraokeHandler : public CEffectHandler, public IKaraokeHandler {
public:
    ~CKaraokeHandler() override;

    void Refresh() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;

    int ToggleKeyShift() override;
    int SetKeyShiftLevel(float position) override;
    int ToggleVocalCancel() override;
    int SetVocalCancelLevel(float position) override;

    // Fills the four fields below from the device; UpdateControls then shows them, so the two run
    // in this order.
    void ReadDeviceState();
    // A nonzero argument selects that side for repainting; the logo is updated in either case.
    void UpdateControls(int keyShiftPart, int vocalCancelPart);
    void ShowLevelText(int level, const WCHAR* name);
    int ResetKeyShift();
    int ResetVocalCancel();

    // Static, so defaults can be written for a device kind without a panel or a handler object.
    static void InitDefaultSettings(int kind);

    int GetKeyShiftEnable() const { return m_nKeyShiftEnable; }
    int GetVocalCancelEnable() const { return m_nVocalCancelEnable; }
    int GetKeyShiftLevel() const { return m_nKeyShiftLevel; }
    int GetVocalCancelLevel() const { return m_nVocalCancelLevel; }

protected:
    // Protected, so only the derived output classes can be created.
    CKaraokeHandler();

    // Last known device state, with each switch as 0 or nonzero. UpdateControls also clears a
    // switch whose feature is unsupported.
    int m_nKeyShiftEnable = 0;
    int m_nVocalCancelEnable = 0;
    int m_nKeyShiftLevel = 0;
    int m_nVocalCancelLevel = 50;
};

class CSpeakerKaraokeHandler : public CKaraokeHandler {
public:
    CSpeakerKaraokeHandler();
};

class CHeadPhoneKaraokeHandler : public CKaraokeHandler {
public:
    CHeadPhoneKaraokeHandler();
};

class CSPDIFOutKaraokeHandler : public CKaraokeHandler {
public:
    CSPDIFOutKaraokeHandler();
};

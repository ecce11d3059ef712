// The environment effect of the playback outputs: a switch, three room sizes, the full list of
// environments in a combo box (item index = code - 1) and four quick buttons for favourite
// environments kept in step with it. No state of its own: every operation reads the driver.
#pragma once

#include "controlprogram/handlers/effects/EffectFrame.h"

class IEMHandler {
public:
    virtual int SwitchEnable() = 0;
    virtual int SetEnvironment(int code) = 0;
    virtual int SetRoomSize(int size) = 0;

protected:
    ~IEMHandler() = default;
};

class CEMHandler : public CEffectHandler, public IEMHandler {
public:
    ~CEMHandler() override;

    void Refresh() override;
    int IsChanged() override;
    int IsControlEnabled(const WCHAR* name) override;
    int IsControlVisible(const WCHAR*) override { return 1; }
    int OnButtonClicked(const WCHAR* name) override;
    void OnSelectionChanged(const WCHAR* name, int index) override;

    int SwitchEnable() override;
    // 1 when the write succeeded.
    int SetEnvironment(int code) override;
    int SetRoomSize(int size) override;

    void UpdateControls(int updateChecks, int repaint);

    static void InitDefaultSettings(int kind);

protected:
    CEMHandler() = default;

private:
    void CheckRadio(const WCHAR* name, int repaint);
    void PickQuick(int comboIndex, int code);
};

class CSpeakerEMHandler : public CEMHandler {
public:
    CSpeakerEMHandler();
};

class CHeadPhoneEMHandler : public CEMHandler {
public:
    CHeadPhoneEMHandler();
};

class CSPDIFOutEMHandler : public CEMHandler {
public:
    CSPDIFOutEMHandler();
};

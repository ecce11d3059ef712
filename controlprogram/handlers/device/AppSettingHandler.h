// The program's settings dialog: language, main-window transparency (live while the slider
// moves), tray icon, welcome message and the two read-only device and skin fields.
#pragma once

#include <string>

#include "controlprogram/core/BaseHandler.h"

class CMainHandler;
class CxSkinDialog;

class CAppSettingHandler : public CBaseHandler {
public:
    static constexpr int kLanguageCount = 17;
    static const WCHAR* const kLanguageCodes[kLanguageCount];

    CAppSettingHandler();

    void Refresh() override;
    void OnLeave() override;
    int IsControlEnabled(const WCHAR* name) override;
    int OnButtonClicked(const WCHAR* name) override;
    void OnSelectionChanged(const WCHAR* name, int index) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;

    void FillLanguageList();
    void FillAudioDeviceList();
    void FillSkinList();
    void UpdateApplyButton();
    void ApplyLanguage();

    // Slider position to transparency: 9 gives 1, 8 gives 15 ... 0 gives 77.
    static int PositionToTransparency(float position);
    int IsChangedFlag() const { return m_nChanged; }
    int GetAppliedTransparency() const { return m_nAppliedTransparency; }

private:
    void ApplyStep();
    void SetMainTransparency(int percent);
    void EndWith(int code);
    CxSkinDialog* MainDialog();
    CMainHandler* MainHandler();

    int m_nChanged = 0;
    int m_nAppliedTransparency = 10;
    std::u16string m_strLanguage = u"zh-CN";
    int m_nTray = 1;
    int m_nWelcomeOff = 1;
};

// An on/off button drawn from images and bound to boolean settings, with linked sliders and
// buttons it enables with its state, radio partners, labels whose alpha shows the state and a
// state remembered in the user defaults.
#pragma once

#include <AppKit/AppKit.h>
#include <Foundation/NSUserDefaults.h>

#include <vector>

#include "mac/settings/SettingTypes.h"
#include "mac/settings/link/HvSetServer.h"

class CHalvionNSButton : public NSButton {
    NS_CLASS(CHalvionNSButton, NSButton)
public:
    CHalvionNSButton() = default;
    explicit CHalvionNSButton(NSRect frame) : NSButton(frame) {}
    ~CHalvionNSButton() override;

    void InitWithSetting_AndReference(EHalvionSetting id, CHvSetServer* server);
    void InitWithReference(CHvSetServer* server) { m_phalvionSettings = server; }
    void AddSetting(EHalvionSetting id) { m_asettingList.push_back(id); }
    std::vector<EHalvionSetting> GetSettings() const { return m_asettingList; }
    void AddRadio(CHalvionNSButton* button);
    // Every button of the array becomes a partner of every other; 11 is reported for each
    // element that is no such button.
    static void CreateRadioGroup(NSArray* controls);
    void AddLinkedSlider(NSControl* slider);
    void AddLinkedButton(CHalvionNSButton* button);
    void AddLinkedLabel(NSView* label);
    std::vector<NSControl*> GetSliders() const { return m_asliderList; }
    std::vector<CHalvionNSButton*> GetButtons() const { return m_abuttonList; }
    std::vector<CHalvionNSButton*> RadioGroup() const { return m_aradioGroup; }

    void SetOffImage(const NSString* name);
    void SetOnImage(const NSString* name);
    void SetPushImage(const NSString* name);
    void SetDisabledImage(const NSString* name);
    void SetOverOffImage(const NSString* name);
    void SetTitleOn_andOff(const NSString* on, const NSString* off);
    void UpdateTitle();
    void SetUserDefaultsKey(const NSString* key);
    void storeValue();

    BOOL sendAction_to(SEL action, NSObject* target) override;
    void setEnabled(BOOL enabled) override;
    void setIntValue(int value);
    BOOL wantsUpdateLayer() const override { return YES; }
    void updateLayer() override;
    void drawRect(NSRect dirty) override;
    void mouseEntered(NSEvent* e) override;
    void mouseExited(NSEvent* e) override;

    bool IsOn() const { return integerValue() != 0; }
    // The face the button shows now (none when that image is missing).
    NSImage* ChosenImage() const;
    bool PastValue() const { return m_bpastValue; }

protected:
    CHvSetServer* m_phalvionSettings = nullptr;  // not owned
    std::vector<EHalvionSetting> m_asettingList;
    std::vector<NSControl*> m_asliderList;         // not owned
    std::vector<CHalvionNSButton*> m_abuttonList;  // not owned
    std::vector<CHalvionNSButton*> m_aradioGroup;  // not owned
    bool m_bpastValue = false;
    NSRef<NSUserDefaults> m_preferences;
    NSRef<NSString> m_userDefaultsKey;
    NSRef<NSString> m_strTitleOn, m_strTitleOff;
    NSRef<NSImage> m_offImage, m_onImage, m_pushImage, m_overOffImage, m_disabledImage;
    std::vector<NSView*> m_alabel;  // not owned
};

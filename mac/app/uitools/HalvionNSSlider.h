// A slider bound to one or more numeric settings: the first setting's range maps linearly onto
// the slider's own, a move writes the mapped value to every bound id, and a value tooltip can
// follow the knob while the mouse is down.
#pragma once

#include <AppKit/AppKit.h>

#include <optional>
#include <vector>

#include "mac/settings/SettingTypes.h"
#include "mac/settings/link/HvSetServer.h"

class CHalvionToolTip : public NSView {
    NS_CLASS(CHalvionToolTip, NSView)
public:
    CHalvionToolTip();
    void setRect(NSRect r);
    void setFont(NSFont* font);
    // 11 (invalid parameter) without a string, the unit unchanged; else 0.
    int32_t setUnit(const NSString* unit);
    NSRect updateStringSize();
    void updateFrame_WithString(NSPoint p, const NSString* s);
    void drawRect(NSRect dirty) override;

    NSRect Rect() const { return m_rect; }
    NSString* String() const { return m_pstring.get(); }
    NSString* Unit() const { return m_pstringUnit.get(); }

private:
    NSRect m_rect;
    NSRef<NSString> m_pstring;
    NSRef<NSString> m_pstringUnit;
    int32_t m_width = 0;
    NSRef<NSDictionary> m_pstringAttrDictionary;
};

class CHalvionNSSlider : public NSSlider {
    NS_CLASS(CHalvionNSSlider, NSSlider)
public:
    CHalvionNSSlider() = default;
    explicit CHalvionNSSlider(NSRect frame) : NSSlider(frame) {}

    void InitWithSetting_AndReference(EHalvionSetting id, CHvSetServer* server);
    void InitWithSetting_minValue_maxValue_AndReference(EHalvionSetting id, float min, float max,
                                                        CHvSetServer* server);
    void AddSetting(EHalvionSetting id) { m_asetting.push_back(id); }
    void AddLinkedLabel(NSView* label);
    void UpdateValue();
    void ResetDefaultValue();
    BOOL sendAction_to(SEL action, NSObject* target) override;
    void setEnabled(BOOL enabled) override;
    void setToolTipMin_andMax(float min, float max);
    int32_t setToolTipUnit(const NSString* unit);
    void displayToolTipWithRect_AndFont(NSRect rect, NSFont* font);
    void mouseDown(NSEvent* e) override;
    void drawRect(NSRect dirty) override;
    // Invalidates the whole slider whatever the rectangle.
    void setNeedsDisplayInRect(NSRect r);

    const std::vector<EHalvionSetting>& Settings() const { return m_asetting; }
    CHalvionToolTip* ToolTip() const { return m_ptoolTip.get(); }
    CHvSetServer* Server() const { return m_phalvionSettings; }
    float SliderRatio() const { return m_fsliderRatio; }

protected:
    CHvSetServer* m_phalvionSettings = nullptr;  // not owned
    std::vector<EHalvionSetting> m_asetting;
    std::optional<float> m_pfmin, m_pfmax;
    float m_fsliderRatio = 0;
    std::optional<float> m_pfToolTipMin, m_pfToolTipMax;
    NSRef<CHalvionToolTip> m_ptoolTip;
    std::vector<NSView*> m_alabel;  // not owned
};

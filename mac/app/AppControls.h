// The control application's own controls: the skins of the slider cells and buttons, the speaker
// button, the profile button with its coloured caption, the glowing caption, the slider with a
// tooltip and a caption, and the text field that translates itself.
#pragma once

#include <AppKit/AppKit.h>

#include "mac/app/uitools/HalvionNSButton.h"
#include "mac/app/uitools/HalvionNSSlider.h"
#include "mac/app/uitools/HalvionNSSliderCell.h"

namespace AppColors {
// The three colours and Translate return an NSRef, so the caller holds its own reference to the
// result while it uses it.
NSRef<NSColor> Lit();    // (0.125, 0.78, 0.913)
NSRef<NSColor> Hover();  // grey 0.4
NSRef<NSColor> Plain();  // white
// The main bundle's translation of a text (the text itself when there is none).
NSRef<NSString> Translate(const NSString* text);
}  // namespace AppColors

class CMasterSliderCell : public CHalvionNSSliderCell {
    NS_CLASS(CMasterSliderCell, CHalvionNSSliderCell)
public:
    using CHalvionNSSliderCell::CHalvionNSSliderCell;
    // AppKit sends this once a nib's objects are loaded and connected. A cell made in code with
    // one of the inherited constructors does not get it by itself.
    void awakeFromNib() override;
};
class CVerticalSliderCell : public CHalvionNSSliderCell {
    NS_CLASS(CVerticalSliderCell, CHalvionNSSliderCell)
public:
    using CHalvionNSSliderCell::CHalvionNSSliderCell;
    void awakeFromNib() override;
};
class CHorizontalSliderCell : public CHalvionNSSliderCell {
    NS_CLASS(CHorizontalSliderCell, CHalvionNSSliderCell)
public:
    using CHalvionNSSliderCell::CHalvionNSSliderCell;
    void awakeFromNib() override;
};

class CBigButton : public CHalvionNSButton {
    NS_CLASS(CBigButton, CHalvionNSButton)
public:
    using CHalvionNSButton::CHalvionNSButton;
    void awakeFromNib() override;
};
// Derives from CBigButton, so it also fits the effect table in AppDelegate::InterfaceInit, which
// holds its buttons as CBigButton pointers.
class CSmallVerticalButton : public CBigButton {
    NS_CLASS(CSmallVerticalButton, CBigButton)
public:
    using CBigButton::CBigButton;
    void awakeFromNib() override;
};
class CSmallButton : public CBigButton {
    NS_CLASS(CSmallButton, CBigButton)
public:
    using CBigButton::CBigButton;
    void awakeFromNib() override;
};
class CResetButton : public CHalvionNSButton {
    NS_CLASS(CResetButton, CHalvionNSButton)
public:
    using CHalvionNSButton::CHalvionNSButton;
    void awakeFromNib() override;
};
class CMasterButton : public CHalvionNSButton {
    NS_CLASS(CMasterButton, CHalvionNSButton)
public:
    using CHalvionNSButton::CHalvionNSButton;
    void awakeFromNib() override;
};
class CMuteButton : public CHalvionNSButton {
    NS_CLASS(CMuteButton, CHalvionNSButton)
public:
    using CHalvionNSButton::CHalvionNSButton;
    void awakeFromNib() override;
};
class CSpeakerButton : public CHalvionNSButton {
    NS_CLASS(CSpeakerButton, CHalvionNSButton)
public:
    using CHalvionNSButton::CHalvionNSButton;
    // Does nothing, so the base class's awakeFromNib is not run for a speaker button.
    // AppDelegate::awakeFromNib gives each one its position through setSpeaker instead.
    void awakeFromNib() override {}
    // Positions 0 to 6 (FL, FC, FR, SL, SR, RL, RR); any other only turns the border off.
    void setSpeaker(int32_t position);
    NSImage* OffImage() const { return m_offImage.get(); }
};

// Its two text fields arrive by name through SetOutlet, so Text() and Blur() are null until that
// has happened.
class CTextLabel : public NSView, public NSOutletOwner {
    NS_CLASS(CTextLabel, NSView)
public:
    CTextLabel() = default;
    explicit CTextLabel(NSRect frame) : NSView(frame) {}
    void setIntValue(uint32_t value);
    bool SetOutlet(const std::string& name, NSObject* value) override;
    NSTextField* Text() const { return m_text.get(); }
    NSTextField* Blur() const { return m_blur.get(); }

private:
    NSRef<NSTextField> m_text;
    NSRef<NSTextField> m_blur;
};

// Derives from NSButton and not from CHalvionNSButton, so no setting is bound to it. The delegate
// reads and writes its state() directly, and the four behave as a radio group only because
// SelectProfile sets every one of them.
class CProfileButton : public NSButton, public NSOutletOwner {
    NS_CLASS(CProfileButton, NSButton)
public:
    CProfileButton() = default;
    explicit CProfileButton(NSRect frame) : NSButton(frame) {}
    void awakeFromNib() override;
    void mouseEntered(NSEvent* e) override;
    void mouseExited(NSEvent* e) override;
    void drawRect(NSRect dirty) override;
    bool SetOutlet(const std::string& name, NSObject* value) override;
    NSTextField* Text() const { return m_text.get(); }
    bool IsOver() const { return m_bIsOver; }

private:
    bool m_bIsOver = false;
    NSRef<NSTextField> m_text;
};

class CSlider : public CHalvionNSSlider {
    NS_CLASS(CSlider, CHalvionNSSlider)
public:
    CSlider() = default;
    explicit CSlider(NSRect frame) : CHalvionNSSlider(frame) {}
    void awakeFromNib() override;
    // Keeps the bare pointer, so the label has to outlive this slider or be replaced by null
    // first. InterfaceInit calls it only when it has a caption to give; other sliders keep null.
    void setTextLabel(CTextLabel* label) { m_label = label; }
    void setEnabled(BOOL enabled) override;
    CTextLabel* Label() const { return m_label; }

private:
    CTextLabel* m_label = nullptr;  // not owned
};

// Drawing is the only step it overrides, so its text is translated when the field is drawn and not
// when the string is set.
class LocalizedTextField : public NSTextField {
    NS_CLASS(LocalizedTextField, NSTextField)
public:
    void drawRect(NSRect dirty) override;
};

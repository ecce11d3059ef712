// The element classes of the layout markup: which control each element creates (or wraps),
// which attributes it reads beyond the common ones and what it does when it is complete.
#pragma once

#include <string>

#include "controlprogram/skin/markup/QvlObject.h"
#include "controlprogram/skin/controls/SkinControlInterfaces.h"

class CLayerWnd;
class CxSkinDialog;
class IHandler;
class CxSkinObject;
class CxSkinMenuItem;

class CQvlButton : public CQvlObject {
public:
    static CQvlButton* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void CreateControl() override;

protected:
    CQvlButton() = default;
    IxSkinButton* Button() const;
};

class CQvlCheckbox : public CQvlButton {
public:
    static CQvlCheckbox* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void CreateControl() override;

protected:
    CQvlCheckbox() = default;
};

class CQvlRadioButton : public CQvlCheckbox {
public:
    static CQvlRadioButton* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void CreateControl() override;

protected:
    CQvlRadioButton() = default;
};

class CQvlRepeatButton : public CQvlButton {
public:
    static CQvlRepeatButton* Create();
    void CreateControl() override;

protected:
    CQvlRepeatButton() = default;
};

class CQvlCanvas : public CQvlObject {
public:
    // Drives the host control when one is given, else a new panel.
    static CQvlCanvas* Create(IxSkinObject* host);
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;

protected:
    CQvlCanvas() = default;
};

class CQvlComboBox : public CQvlObject {
public:
    static CQvlComboBox* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void CreateControl() override;

protected:
    CQvlComboBox() = default;
};

class CQvlComboBoxItem : public CQvlObject {
public:
    static CQvlComboBoxItem* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void OnElementReady() override;
    void AttachToParent(CQvlObject* parent) override;

protected:
    CQvlComboBoxItem() = default;

private:
    std::u16string m_strName;
    std::u16string m_strContent;
};

class CQvlEmbed : public CQvlObject {
public:
    static CQvlEmbed* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void OnElementReady() override;
    std::u16string GetTypeName() override { return u"Embed"; }
    void AttachToParent(CQvlObject* parent) override;

protected:
    CQvlEmbed() = default;

private:
    IxSkinObject* m_pParentSkinObject = nullptr;
    std::u16string m_strName;
    int m_nLeft = 0, m_nTop = 0, m_nEmbedWidth = 0, m_nEmbedHeight = 0;
    bool m_bVisible = true;
};

class CQvlMenu : public CQvlObject {
public:
    // Drives the host menu when one is given, else a new menu.
    static CQvlMenu* Create(IxSkinObject* host);
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;

protected:
    CQvlMenu() = default;
};

class CQvlMenuItem : public CQvlObject {
public:
    static CQvlMenuItem* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void OnElementReady() override;
    void Release() override;

protected:
    CQvlMenuItem() = default;

private:
    CxSkinMenuItem* Item() const;
    bool ParseStateAttribute(int state, const std::u16string& name, const std::u16string& value);

    // The item until a menu takes it.
    CxSkinObject* m_pOwnedItem = nullptr;
};

class CQvlPanelVS : public CQvlObject {
public:
    static CQvlPanelVS* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void CreateControl() override;

protected:
    CQvlPanelVS() = default;
};

class CQvlShape : public CQvlObject {
public:
    static CQvlShape* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;

protected:
    CQvlShape() = default;
};

class CQvlSlider : public CQvlObject {
public:
    static CQvlSlider* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void CreateControl() override;

protected:
    CQvlSlider() = default;
};

class CQvlStatic : public CQvlObject {
public:
    static CQvlStatic* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;

protected:
    CQvlStatic() = default;
};

class CQvlTextbox : public CQvlObject {
public:
    static CQvlTextbox* Create();
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;

protected:
    CQvlTextbox() = default;
};

class CQvlWindow : public CQvlObject {
public:
    // Always on a host skinned dialog; without one the element drives nothing.
    static CQvlWindow* Create(IxSkinObject* host);
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;

protected:
    CQvlWindow() = default;
};

// Binds a new handler of that layout name to the skin object unless it already holds one;
// the handler is given `panel`. Answers the handler now bound, or null.
IHandler* BindMarkupHandler(CxSkinObject* object, const std::u16string& name, CLayerWnd* panel);

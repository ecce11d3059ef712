// The element objects of a layout-markup load: one per markup element, living only for the
// load. Each drives the skinned control it created or was handed and turns the attribute texts
// into calls on it; the controls outlive their elements, in their window's layer tree.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gdiplus.h>
#include <windows.h>

#include "controlprogram/skin/SkinControlsException.h"

class IxSkinObject;
class CxSkinCtrl;
class CLayerWnd;
class CQvlObject;

class IQvlObject {
public:
    // True when the name was recognised.
    virtual bool ParseAttribute(const std::u16string& name, const std::u16string& value) = 0;
    virtual void OnElementReady() = 0;
    virtual void OnTreeReady() = 0;
    virtual std::u16string GetTypeName() = 0;
    virtual void SetControlId(int id) = 0;
    virtual void AttachToParent(CQvlObject* parent) = 0;
    virtual IxSkinObject* GetSkinObject() = 0;
    virtual CQvlObject* GetParent() = 0;
    virtual std::pair<int, int> GetSize() = 0;
    // Destroys the element and everything below it; the controls stay.
    virtual void Release() = 0;
    virtual void CreateControl() = 0;

protected:
    virtual ~IQvlObject() = default;
};

class CQvlObject : public IQvlObject {
public:
    bool ParseAttribute(const std::u16string& name, const std::u16string& value) override;
    void OnElementReady() override;
    void OnTreeReady() override;
    std::u16string GetTypeName() override;
    void SetControlId(int id) override;
    void AttachToParent(CQvlObject* parent) override;
    IxSkinObject* GetSkinObject() override { return m_pSkinObject; }
    CQvlObject* GetParent() override { return m_pParent; }
    std::pair<int, int> GetSize() override { return {m_nWidth, m_nHeight}; }
    void Release() override;
    void CreateControl() override {}

    const std::vector<CQvlObject*>& GetChildren() const { return m_children; }
    // False when the control this element created never joined a layer tree, so that it goes
    // with the element.
    bool KeepsControl() const;

protected:
    CQvlObject() = default;
    ~CQvlObject() override = default;
    CQvlObject(const CQvlObject&) = delete;
    CQvlObject& operator=(const CQvlObject&) = delete;

    // The control part of the skin object, when it is a control.
    CxSkinCtrl* GetControl() const;
    // Keeps a control this element created: until it joins a layer tree the element owns it,
    // and one that never joined one goes with the element.
    void AdoptControl(CxSkinCtrl* control);
    void RemoveChild(CQvlObject* child);
    // Records the parent and joins its child list (no owner is set).
    void JoinParent(CQvlObject* parent);

    std::vector<CQvlObject*> m_children;
    CQvlObject* m_pParent = nullptr;
    IxSkinObject* m_pSkinObject = nullptr;
    int m_nWidth = 0, m_nHeight = 0;
    CxSkinCtrl* m_pOwnedControl = nullptr;
};

// The markup's value syntax, shared by every element class.
namespace qvl {

// Leading blanks, an optional sign, decimal digits up to the first other character; 0 without
// digits; saturated at the 32-bit limits.
int ReadInt(const std::u16string& text);
// Through the ANSI code page: a decimal number with optional fraction and exponent; 0 when
// nothing can be read; infinities and NaN are read as 0.
double ReadReal(const std::u16string& text);
inline bool IsTrue(const std::u16string& text) {
    return text == u"True";
}
Gdiplus::ARGB ReadColour(const std::u16string& text);
POINT ReadPoint(const std::u16string& text);
RECT ReadRect(const std::u16string& text);
// Exactly two non-empty parts separated by ","; false otherwise.
bool ReadRealPair(const std::u16string& text, double* x, double* y);
// A skin path: a drive path as it stands, anything else in the skin folder.
std::u16string SkinPath(const std::u16string& text);
// A shown text: "ml_" keys through the language dictionary.
std::u16string Translate(const std::u16string& text);
// "None" 1, "Uniform" 2, "UniformToFill" 3; -1 for anything else (no change).
int ReadStretch(const std::u16string& text);
// The real's integer part clamped to 1..100, times 96 over the screen's pixels per inch.
int ReadFontHeight(const std::u16string& text);
// An opacity clamped to 0..1 as a transparency percent (100 - opacity x 100).
int ReadTransparency(const std::u16string& text);
int LogPixels();

// A control from its creation function (null without one).
template <typename T>
T* MakeControl(T* (*create)()) {
    return create ? create() : nullptr;
}

// Runs one control call; an unreadable image (CxSkinControlsException) is dropped and the
// attribute counts as recognised.
template <typename F>
bool Guarded(F&& call) {
    try {
        call();
    } catch (CxSkinControlsException* e) {
        e->Delete();
    }
    return true;
}

}  // namespace qvl

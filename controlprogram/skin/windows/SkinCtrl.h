// The base of every skinned control: a layer that carries the properties the layout markup sets
// on every control and the geometry of an optional 2-D transform. Setters only store; `Update`
// applies geometry and `Redraw` repaints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gdiplus.h>

#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/drawing/MemDC.h"
#include "controlprogram/skin/windows/SkinObject.h"

// A forward declaration is enough because only a pointer to the vector is passed here; code that
// fills the items needs the full type.
struct SkinAccElement;

// The set of operations through which a control is configured and driven without knowing its
// class; CloneInto, for one, works on its target through it.
class IxSkinCtrl {
public:
    virtual BOOL Create(const RECT& rect, CLayerWnd* parent, int id) = 0;
    virtual void Draw(CDC* dc, const RECT* clip) = 0;
    virtual int SaveBackground(CDC* dc) = 0;
    virtual BOOL IsContainer() = 0;
    virtual void Redraw(BOOL full) = 0;
    // Applies what the plain setters stored. Geometry or scale changed after creation has no
    // effect on the matrix until this or UpdateTransform runs.
    virtual void Update() = 0;
    // Unlike SetScaleX and SetScaleY, this and SetScale recompute the transform at once.
    virtual void SetRotateAngle(double degrees, BOOL redraw) = 0;
    virtual void SetScale(double x, double y, BOOL redraw) = 0;
    virtual void SetName(const WCHAR* name) = 0;
    virtual std::u16string GetName() = 0;
    virtual void SetLeft(int value) = 0;
    virtual void SetTop(int value) = 0;
    virtual void SetWidth(int value) = 0;
    virtual void SetHeight(int value) = 0;
    virtual void SetText(const WCHAR* text) = 0;
    virtual void SetBackground(Gdiplus::ARGB colour) = 0;
    virtual void SetForeground(Gdiplus::ARGB colour) = 0;
    virtual void SetDisabledForeground(Gdiplus::ARGB colour) = 0;
    // Above 200 (taken as unsigned) raises CxSkinControlsException.
    virtual void SetFontSize(int size) = 0;
    virtual void SetFontStyle(int style) = 0;
    virtual void SetFontFamily(const WCHAR* name) = 0;
    virtual void SetTag(const WCHAR* tag) = 0;
    virtual std::u16string GetTag() = 0;
    virtual void SetToolTip(std::u16string text) = 0;
    virtual void SetTransparency(int percent) = 0;
    virtual void SetHAlign(int value) = 0;
    virtual void SetVAlign(int value) = 0;
    virtual void SetScaleX(double x) = 0;
    virtual void SetScaleY(double y) = 0;
    // A resource name or an integer id (MAKEINTRESOURCEW); from the system when `system` is set.
    virtual void SetCursor(const WCHAR* name, BOOL system) = 0;
    virtual void SetFreeze(BOOL frozen) = 0;
    virtual void SetEnabled(BOOL enable, BOOL redraw) = 0;
    // Below 180 a path is built for the sector; from 180 up there is none.
    virtual void SetSectorAngle(int degrees, BOOL redraw) = 0;

protected:
    // Protected and not virtual, so a control cannot be deleted through this interface; whoever
    // owns it has to hold another type.
    ~IxSkinCtrl() = default;
};

// Joins a layer, which has a place in the window, with a skin object, which the layout can create
// and parent. IxSkinCtrl is a virtual base so that a derived class reaching it through a second
// interface still has a single one.
class CxSkinCtrl : public CLayerWnd, public CxSkinObject, public virtual IxSkinCtrl {
    DECLARE_DYNAMIC(CxSkinCtrl)

public:
    CxSkinCtrl();
    ~CxSkinCtrl() override;

    // Layer operations.
    BOOL Create(const RECT& rect, CLayerWnd* parent, int id) override;
    void Draw(CDC* dc, const RECT* clip) override;
    void GetDrawRect(RECT* out) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnRButtonDown(UINT flags, POINT point) override;
    BOOL HitTest(POINT point) override;
    BOOL IsContainer() override;

    // Added behind the layer's.
    virtual void Redraw(BOOL full) override;
    // Null here, meaning that the control cannot be copied; a class that supports it makes an
    // object of its own type and can fill the common properties with CloneInto.
    virtual CxSkinCtrl* Clone();
    virtual void CloneInto(CxSkinCtrl* target);
    virtual void OnPreDraw(CDC* dc, const RECT* clip);
    virtual void ShowCursor(BOOL on);

    // What the window's accessible object tells of the control (on the window's thread): its
    // role, the states of its kind (a check, an open list), its value (its text), the point a
    // click on it goes to (host coordinates, its centre) and, for a control holding list items,
    // the items and the choosing of one.
    virtual LONG GetAccRole();
    // Adds no state by default; a kind with a check or an open list overrides it.
    virtual LONG GetAccState() { return 0; }
    virtual std::u16string GetAccValue() { return m_strText; }
    virtual POINT GetAccClickPoint();
    // A class that returns true has to override GetAccItems and DoAccItemAction as well, since the
    // defaults add nothing and refuse every index.
    virtual bool HasAccItems() { return false; }
    virtual void GetAccItems(std::vector<SkinAccElement>* out) { (void)out; }
    virtual HRESULT DoAccItemAction(int index) {
        (void)index;
        return E_INVALIDARG;
    }

    // The skin object.
    int Create() override;
    std::u16string GetTypeName() override { return u"control"; }
    // Has to come before Create(), which passes the id on to the layer.
    void SetCtrlID(int id) override { m_nCtrlId = id; }
    void SetParent(IxSkinObject* parent) override;

    // IxSkinCtrl.
    int SaveBackground(CDC* dc) override;
    void Update() override;
    void SetRotateAngle(double degrees, BOOL redraw) override;
    void SetScale(double x, double y, BOOL redraw) override;
    void SetName(const WCHAR* name) override { m_strName = name ? name : u""; }
    std::u16string GetName() override { return m_strName; }
    // Compares exactly, case included, without the string copy that GetName makes.
    bool HasName(std::u16string_view name) const { return std::u16string_view(m_strName) == name; }
    // These four store the nominal box and do not move an existing layer.
    void SetLeft(int value) override { m_nLeft = value; }
    void SetTop(int value) override { m_nTop = value; }
    void SetWidth(int value) override { m_nWidth = value; }
    void SetHeight(int value) override { m_nHeight = value; }
    void SetText(const WCHAR* text) override { m_strText = text ? text : u""; }
    // The flag tells a background that was set from the default colour, so setting opaque black
    // still counts as having one.
    void SetBackground(Gdiplus::ARGB colour) override {
        m_bHasBackground = 1;
        m_crBackground = colour;
    }
    void SetForeground(Gdiplus::ARGB colour) override { m_crForeground = colour; }
    void SetDisabledForeground(Gdiplus::ARGB colour) override { m_crDisabledForeground = colour; }
    void SetFontSize(int size) override;
    void SetFontStyle(int style) override { m_nFontStyle = style; }
    void SetFontFamily(const WCHAR* name) override { m_strFontFamily = name ? name : u""; }
    void SetTag(const WCHAR* tag) override { m_strTag = tag ? tag : u""; }
    std::u16string GetTag() override { return m_strTag; }
    // Stores the text for Update to register; for a tool already registered, UpdateToolTip changes
    // the shown text too.
    void SetToolTip(std::u16string text) override { m_strToolTip = std::move(text); }
    void SetTransparency(int percent) override { m_nTransparency = percent; }
    void SetHAlign(int value) override { m_nHAlign = value; }
    void SetVAlign(int value) override { m_nVAlign = value; }
    // Stored without the tolerance test and recomputation of SetScale, so the markup can set
    // several values and apply them together in Update.
    void SetScaleX(double x) override { m_dScaleX = x; }
    void SetScaleY(double y) override { m_dScaleY = y; }
    void SetCursor(const WCHAR* name, BOOL system) override;
    // A frozen control fails HitTest at every point.
    void SetFreeze(BOOL frozen) override { m_bFrozen = frozen; }
    void SetEnabled(BOOL enable, BOOL redraw) override;
    void SetSectorAngle(int degrees, BOOL redraw) override;

    BOOL IsTransformed();
    void UpdateTransform(BOOL redraw);
    void PrepareGraphics(Gdiplus::Graphics* graphics);
    void ResetGraphicsTransform(Gdiplus::Graphics* graphics);
    SIZE MeasureText();
    void FitToContent();
    // Replaces the text of this control's tool in its dialog's tool tip; 0 without a dialog.
    int UpdateToolTip(const WCHAR* text);

    // Read access for the controls and tests.
    const std::u16string& GetText() const { return m_strText; }
    const std::u16string& GetToolTipText() const { return m_strToolTip; }
    const std::u16string& GetFontFamily() const { return m_strFontFamily; }
    double GetFontSize() const { return m_dFontSize; }
    int GetFontStyle() const { return m_nFontStyle; }
    int GetHAlign() const { return m_nHAlign; }
    int GetVAlign() const { return m_nVAlign; }
    // The size as set, which differs from the layer's rectangle while a transform is applied.
    int GetNominalWidth() const { return m_nWidth; }
    int GetNominalHeight() const { return m_nHeight; }
    Gdiplus::ARGB GetForeground() const { return m_crForeground; }
    Gdiplus::ARGB GetBackgroundColour() const { return m_crBackground; }
    BOOL HasBackground() const { return m_bHasBackground; }
    int GetTransparency() const { return m_nTransparency; }
    double GetRotateAngle() const { return m_dRotation; }
    double GetScaleXValue() const { return m_dScaleX; }
    double GetScaleYValue() const { return m_dScaleY; }
    BOOL IsFrozen() const { return m_bFrozen; }
    // Stays the control's property and may be null; the next SetSectorAngle can reset or delete
    // it, so it should not be kept.
    const Gdiplus::GraphicsPath* GetSectorPath() const { return m_pSectorPath; }
    // The control destroys this handle itself when its cursor changes or it goes, so callers must
    // not destroy or keep it.
    HCURSOR GetCursorHandle() const { return m_hCursor; }
    COffscreenBuffer& GetBackgroundBuffer() { return m_backgroundBuffer; }
    const std::u16string& GetToolTipKey() const { return m_strToolTipKey; }
    BOOL IsTextKey() const { return m_bTextIsKey; }
    BOOL IsAutoSize() const { return m_bAutoSize; }
    double GetSkewX() const { return m_dSkewX; }
    double GetSkewY() const { return m_dSkewY; }
    double GetOriginX() const { return m_dOriginX; }
    double GetOriginY() const { return m_dOriginY; }

    // The process-wide default font name, read once; and the reading itself.
    static const std::u16string& DefaultFontName();
    static std::u16string LoadDefaultFontName();
    static HCURSOR ArrowCursor();

protected:
    // The layout markup writes the plain properties (background flag, tooltip key, text flag,
    // skew and transform origin) directly.
    friend class CQvlObject;

    // Stores alone; UpdateTransform has to follow for the layer and the matrix to take up the
    // skew.
    void SetSkewValues(double x, double y) {
        m_dSkewX = x;
        m_dSkewY = y;
    }

    // This and the parent layer are set by SetParent and are not owned; the destructor leaves both
    // alone.
    CxSkinObject* m_pOwnerObject = nullptr;
    CLayerWnd* m_pParentLayer = nullptr;
    int m_nCtrlId = 1;
    std::u16string m_strName;
    // The nominal box, before any transform. UpdateTransform reads the size from here and the
    // centre from the layer.
    int m_nLeft = 0, m_nTop = 0, m_nWidth = 0, m_nHeight = 0;
    // Owned; made by the first UpdateTransform that finds a transform and reused from then on. It
    // holds no shift to the origin, which PrepareGraphics adds.
    Gdiplus::Matrix* m_pTransform = nullptr;
    // In degrees; a value above 0 makes the control count as transformed.
    double m_dRotation = 0;
    double m_dScaleX = 1.0, m_dScaleY = 1.0;
    double m_dSkewX = 0, m_dSkewY = 0;
    // Fractions of the nominal width and height, not pixels: 0.5 of a width of 200 puts the fixed
    // point of the transform at 100.
    double m_dOriginX = 0.5, m_dOriginY = 0.5;
    int m_nTransparency = 0;
    // Owned; null as long as no sector is set.
    Gdiplus::GraphicsPath* m_pSectorPath = nullptr;
    // Starts at a value above 180, so it means no sector, and a first call with 180 or 360 is not
    // taken for a repeat.
    int m_nSectorAngle = 361;
    // The shared arrow or a cursor loaded by SetCursor; the second kind is destroyed with the
    // control.
    HCURSOR m_hCursor = nullptr;
    BOOL m_bCursorShown = 0;
    std::u16string m_strToolTip;
    std::u16string m_strToolTipKey;
    std::u16string m_strTag;
    std::u16string m_strText;
    SIZE m_minTextSize{0, 0};
    BOOL m_bAutoSize = 0;
    BOOL m_bFrozen = 0;
    // Tells whether m_crBackground was set or is still its default.
    BOOL m_bHasBackground = 0;
    // Colours are ARGB with alpha in the top byte, so the three defaults, starting with FF, are
    // opaque.
    Gdiplus::ARGB m_crBackground = 0xFF000000;
    Gdiplus::ARGB m_crForeground = 0xFFD3D3D3;
    Gdiplus::ARGB m_crDisabledForeground = 0xFF808080;
    // In points, as MeasureText passes it to GDI+; SetFontSize lets in whole numbers from 0 to
    // 200.
    double m_dFontSize = 10.0;
    std::u16string m_strFontFamily;
    int m_nFontStyle = 0;
    int m_nHAlign = 1, m_nVAlign = 1;
    // Filled by SaveBackground with what lies behind the control; set up in the constructor and
    // released in the destructor.
    COffscreenBuffer m_backgroundBuffer;
    BOOL m_bTextIsKey = 1;
};

// The label and picture control: a content image or a flat background colour, optional
// one-pixel border lines on any of its sides, and its text. It raises no events.
#pragma once

#include <string>

#include <gdiplus.h>

#include "controlprogram/skin/windows/SkinCtrl.h"

class IxSkinStatic {
public:
    // Raises CxSkinControlsException when nothing was loaded; the old image is gone either way.
    virtual bool SetContentImage(std::u16string path) = 0;
    // The string format flags of the text: 0x1000 (no wrap) or 0 ("Wrap").
    virtual bool SetTextFormatFlags(int flags) = 0;

protected:
    ~IxSkinStatic() = default;
};

class CxSkinStatic : public CxSkinCtrl, public virtual IxSkinStatic {
    DECLARE_DYNAMIC(CxSkinStatic)

public:
    static constexpr int kNoWrap = 0x1000;

    CxSkinStatic() = default;
    ~CxSkinStatic() override;

    using CxSkinCtrl::Create;
    int Create() override;
    LONG GetAccRole() override;
    void Draw(CDC* dc, const RECT* clip) override;
    void SetText(const WCHAR* text) override;
    CxSkinCtrl* Clone() override;
    void CloneInto(CxSkinCtrl* target) override;
    // The part's names of the two copies.
    CxSkinCtrl* CopyStyle() { return Clone(); }
    void CopyStyleTo(CxSkinCtrl* target) { CloneInto(target); }

    virtual void SetBorderLineColor(Gdiplus::ARGB colour) { m_crBorder = colour; }
    // Four comma-separated integers (left, top, right, bottom); any other count changes nothing.
    virtual void SetBorderLine(std::u16string spec);
    // The captured background to (0, 0); 0 when nothing was captured.
    virtual int DrawCapturedBackground(CDC* dc);

    bool SetContentImage(std::u16string path) override;
    bool SetTextFormatFlags(int flags) override {
        m_nFormatFlags = flags;
        return true;
    }

    int GetTextFormatFlags() const { return m_nFormatFlags; }
    Gdiplus::ARGB GetBorderLineColor() const { return m_crBorder; }
    const std::u16string& GetBorderSpec() const { return m_strBorderSpec; }
    // left, top, right, bottom
    void GetBorders(int out[4]) const {
        out[0] = m_nBorderLeft;
        out[1] = m_nBorderTop;
        out[2] = m_nBorderRight;
        out[3] = m_nBorderBottom;
    }
    Gdiplus::Bitmap* GetContentImage() const { return m_pContentImage; }
    SIZE GetMeasuredTextSize() const { return m_minTextSize; }
    BOOL IsAutoSized() const { return m_bAutoSize; }

private:
    Gdiplus::Bitmap* m_pContentImage = nullptr;
    int m_nFormatFlags = kNoWrap;
    Gdiplus::ARGB m_crBorder = 0xFFFFFFFF;
    std::u16string m_strBorderSpec;
    int m_nBorderLeft = 0, m_nBorderTop = 0, m_nBorderRight = 0, m_nBorderBottom = 0;
};

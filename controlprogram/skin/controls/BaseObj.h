// A light image object: a layer its owner draws and hit-tests (not listed among the parent's
// children), showing one of four state images with an optional overlay, centred on a point.
#pragma once

#include <string>

#include <gdiplus.h>

#include "controlprogram/skin/windows/LayerWnd.h"

class CBaseObj : public CLayerWnd {
public:
    CBaseObj() = default;
    ~CBaseObj() override;

    void GetRect(RECT* out) override { *out = m_rcObj; }

    int Init(CLayerWnd* parent, int id, POINT center);
    // Raises CxSkinControlsException when an image cannot be read (images loaded before stay).
    bool setSkinImages(const WCHAR* normal, const WCHAR* image1, const WCHAR* image2,
                       const WCHAR* image3, const WCHAR* overlay, POINT anchor);
    void SetToolTip(const WCHAR* text);
    void SetState(int state) {
        if (state != m_nState)
            m_nState = state;
    }
    int GetState() const { return m_nState; }
    int GetId() const { return m_nObjId; }
    POINT GetCenter() const { return m_ptCenter; }
    RECT GetObjRect() const { return m_rcObj; }
    void SetCenter(POINT point);
    // Right and bottom edges excluded; never in state 2.
    BOOL HitTest(POINT point) override;
    using CLayerWnd::Draw;
    void Draw(Gdiplus::Graphics* graphics);
    Gdiplus::Bitmap* GetImage(int index) const {
        return index >= 0 && index < 4 ? m_pImages[index] : nullptr;
    }
    Gdiplus::Bitmap* GetOverlay() const { return m_pOverlay; }

private:
    void DeleteImages();

    int m_nObjId = 0;
    BOOL m_bObjCreated = 0;
    int m_nState = 0;
    Gdiplus::Bitmap* m_pImages[4] = {nullptr, nullptr, nullptr, nullptr};
    std::u16string m_imagePaths[4];
    Gdiplus::Bitmap* m_pOverlay = nullptr;
    std::u16string m_overlayPath;
    POINT m_ptAnchor{0, 0};
    POINT m_ptCenter{0, 0};
    SIZE m_size{0, 0};
    RECT m_rcObj{0, 0, 0, 0};
    std::u16string m_strToolTip;
};

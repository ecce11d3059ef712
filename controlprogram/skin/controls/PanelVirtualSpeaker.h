// The virtual speaker room: a bar image, the listener's head in the middle and eight speaker
// images on a circle around it. One speaker is dragged at a time (mode 0), the ring turns by
// itself clockwise (1) or anticlockwise (2) on an animation thread, or follows a dragged
// speaker (3). Every change goes to the listener, the room's handler.
//
// Angles are radians, 0 in front of the listener, positive clockwise, never wrapped; a distance
// is a fraction of the circle's radius. Speaker indices: 0 centre, 1 left, 2 left back, 3 left
// side, 4 right, 5 right back, 6 right side, 7 subwoofer; 100 is the head.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <gdiplus.h>
#include <windows.h>

#include "controlprogram/skin/windows/SkinCtrl.h"

class CBaseObj;
class IPanelVirtualSpeakerListener;

class IPanelVirtualSpeaker {
public:
    // An empty name changes nothing; an image that cannot be read raises
    // CxSkinControlsException and leaves the slot empty.
    virtual void SetBarNormalSkin(std::u16string path) = 0;
    virtual void SetBarDisableSkin(std::u16string path) = 0;
    // Stored only (the items load them when the panel is created); false for an index that is
    // neither 100 nor 0..7.
    virtual bool SetItemNormalSkin(int index, std::u16string path) = 0;
    virtual bool SetItemDisableSkin(int index, std::u16string path) = 0;
    virtual void SetListener(IPanelVirtualSpeakerListener* listener) = 0;
    // Index 0..7 (the caller keeps it there); no report, no repaint.
    virtual void SetSpeakerPosition(int index, float angle, float distance) = 0;
    virtual int GetMode() = 0;
    virtual void SetMode(int mode) = 0;

protected:
    ~IPanelVirtualSpeaker() = default;
};

namespace panel_vs {

constexpr int kSpeakers = 8;
constexpr int kHeadId = 100;
constexpr int kSubwoofer = 7;
// The program's pi/2.
constexpr double kHalfPi = 1.570795;
constexpr float kStep = 0.035f;
constexpr DWORD kStepMs = 150;
constexpr DWORD kDoneWaitMs = 5000;
constexpr DWORD kThreadWaitMs = 1000;
constexpr float kInnerDistance = 0.38f;

// The default angle of speaker i: a multiple of 3.14159/12.
float ReferenceAngle(int index);
// The point of a speaker at angle a and distance d about (cx, cy) on a circle of width w.
POINT PointOf(int cx, int cy, int width, float angle, float distance);
// Angle and distance of a point.
void AngleOf(int cx, int cy, int width, POINT point, float* angle, float* distance);

// What the panel and its animation thread share. The thread holds a reference, so a thread
// that did not end in time reads nothing freed once the panel is gone.
struct RotationState;

}  // namespace panel_vs

class CPanelVirtualSpeaker : public CxSkinCtrl, public virtual IPanelVirtualSpeaker {
    DECLARE_DYNAMIC(CPanelVirtualSpeaker)

public:
    CPanelVirtualSpeaker();
    // Stops a running animation thread as the destroy does, then deletes items and images.
    ~CPanelVirtualSpeaker() override;

    using CLayerWnd::IsEnabled;
    using CxSkinCtrl::SetListener;

    // IPanelVirtualSpeaker.
    void SetBarNormalSkin(std::u16string path) override;
    void SetBarDisableSkin(std::u16string path) override;
    bool SetItemNormalSkin(int index, std::u16string path) override;
    bool SetItemDisableSkin(int index, std::u16string path) override;
    void SetListener(IPanelVirtualSpeakerListener* listener) override;
    void SetSpeakerPosition(int index, float angle, float distance) override;
    int GetMode() override { return m_nMode.load(); }
    void SetMode(int mode) override;

    virtual bool SetItemTooltip(int index, const WCHAR* text);
    // Keeps the angle; no report, no repaint.
    void SetSpeakerDistance(int index, float distance);
    // Asks for a repaint, except while the ring should turn and no thread turns it.
    void Update() override;

    // Layer and control operations.
    int Create() override;
    BOOL Create(const RECT& rect, CLayerWnd* parent, int id) override;
    void Draw(CDC* dc, const RECT* clip) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnMouseLeave(int a, int b) override;
    void DestroyChildren() override;
    CLayerWnd* LayerFromPoint(POINT point) override;
    BOOL IsContainer() override { return TRUE; }
    BOOL NeedsFrameUpdate() override;
    std::u16string GetTypeName() override { return u"PanelVS"; }

    // State for the handler and tests.
    float GetAngle(int index) const;
    float GetDistance(int index) const;
    POINT GetItemCenter(int index) const;
    CBaseObj* GetItem(int index) const;
    int GetSelected() const { return m_nSelected; }
    bool HasAnimationThread() const { return m_hThread != nullptr; }
    const RECT& GetCircleRect() const { return m_rcCircle; }
    const RECT& GetBarRect() const { return m_rcBar; }
    Gdiplus::Bitmap* GetBarImage() const { return m_pBar; }
    Gdiplus::Bitmap* GetBarDisableImage() const { return m_pBarDisabled; }
    IPanelVirtualSpeakerListener* GetSpeakerListener() const { return m_pSpeakerListener; }

private:
    static DWORD WINAPI AnimationThread(LPVOID parameter);
    // One automatic step; false when the panel is gone.
    static bool RotationStep(const std::shared_ptr<panel_vs::RotationState>& state);
    void StartThread();
    void StopThread();
    void BuildItems(const RECT& client);
    void ComputeRects();
    // Moves item i to the point of its angle and distance (lock held).
    void PlaceItem(int index);
    void SetBarImage(const std::u16string& path, Gdiplus::Bitmap*& slot);
    void DrawBar(Gdiplus::Graphics* graphics, bool enabled);
    // The 16 floats of a report: angles, then distances (lock held).
    void CopyPositions(float out[16]) const;
    void Lock() const;
    void Unlock() const;

    Gdiplus::Bitmap* m_pBar = nullptr;
    Gdiplus::Bitmap* m_pBarDisabled = nullptr;
    std::u16string m_itemImage[9];
    std::u16string m_itemDisabledImage[9];
    std::u16string m_itemTooltip[9];
    int m_nSelected = -1;
    // [0] the head, [1 + i] speaker i.
    CBaseObj* m_pItems[9] = {};
    float m_fReference[8] = {};
    float m_fAngle[8] = {};
    float m_fDistance[8] = {};
    float m_fDragStart[8] = {};
    IPanelVirtualSpeakerListener* m_pSpeakerListener = nullptr;
    std::atomic<int> m_nMode{0};
    RECT m_rcCircle{0, 0, 0, 0};
    RECT m_rcBar{0, 0, 0, 0};
    HANDLE m_hThread = nullptr;
    float m_fLastReported = 0;
    std::shared_ptr<panel_vs::RotationState> m_state;
};

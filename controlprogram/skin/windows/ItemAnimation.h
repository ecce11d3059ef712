// Key-frame animation of one layer (position, scale and an opacity ratio over a step from 0 to
// 1) and the two built-in presets, zoom and fade, that show and hide layers.
#pragma once

#include <vector>

#include <gdiplus.h>

class CLayerWnd;
class CItemAnimation;

struct AnimationKey {
    float step;
    float value;
};

// Keys ascending by step.
class AnimationTrack {
public:
    // Steps outside 0..1 are ignored; a key at an existing step replaces its value.
    void Add(float step, float value);
    // The value at step s, `fallback` for an empty track.
    float ValueAt(float s, float fallback) const;
    bool Empty() const { return keys_.empty(); }
    const std::vector<AnimationKey>& Keys() const { return keys_; }

private:
    std::vector<AnimationKey> keys_;
};

struct AnimationData {
    CItemAnimation* owner = nullptr;
    CLayerWnd* layer = nullptr;
    int startX = 0, startY = 0;
    Gdiplus::Matrix base;
    float step = 0;
    AnimationTrack x, y, scaleX, scaleY, ratio;
};

class CItemAnimation {
public:
    CItemAnimation();
    virtual ~CItemAnimation();
    CItemAnimation(const CItemAnimation&) = delete;
    CItemAnimation& operator=(const CItemAnimation&) = delete;

    // Hooks around every step.
    virtual void BeforeStep(float step);
    virtual void AfterStep(float step);

    void SetItem(CLayerWnd* layer);
    CLayerWnd* GetItem() const { return m_pData->layer; }
    POINT GetStartPosition() const { return POINT{m_pData->startX, m_pData->startY}; }
    void SetDirection(int direction) { m_nDirection = direction; }
    int GetDirection() const { return m_nDirection; }
    void SetType(int type) { m_nType = type; }
    int GetType() const { return m_nType; }

    void setPosAt(float step, float x, float y);
    void setScaleAt(float step, float horizontal, float vertical);
    void setRatioAt(float step, int ratio);
    // Applies the animation at the step; ignored outside 0..1.
    void SetStep(float step);

    const AnimationData& Data() const { return *m_pData; }

private:
    AnimationData* m_pData;
    int m_nDirection = 0;
    int m_nType = 1000;
    Gdiplus::Matrix* m_pTransform;
};

// The program-wide preset: direction 1 hides, 0 shows; type 1 zoom (7 frames), 2 fade (20).
void SelectAnimationPreset(int direction, int type);
void BuildAnimationKeys(CItemAnimation* animation, int direction, int type);
bool ApplyAnimationFrame(int direction, int type, CLayerWnd* layer, float step, int ratio);
int GetAnimationFrameCount();

#include "controlprogram/skin/windows/ItemAnimation.h"

#include <algorithm>

#include "controlprogram/skin/windows/LayerWnd.h"

namespace item_animation_detail {

typedef void (*KeyBuilder)(CItemAnimation* animation, int direction);
typedef bool (*FrameFunction)(int direction, int type, CLayerWnd* layer, float step, int ratio);

struct PresetState {
    int frames = 10;
    int direction = 0;
    KeyBuilder builder = nullptr;
    FrameFunction frame = nullptr;
};

PresetState& Preset() {
    static PresetState s;
    return s;
}

void ZoomKeys(CItemAnimation* animation, int r) {
    const int n = Preset().frames;
    CLayerWnd* layer = animation->GetItem();
    if (!layer || n < 2)
        return;
    const POINT start = animation->GetStartPosition();
    RECT client;
    layer->GetClientRect(&client);
    const float w = float(client.right - client.left), h = float(client.bottom - client.top);
    for (int i = 0; i <= n - 2; ++i) {
        const float at = float(i) / float(n);
        const float d = r == 1 ? 1.0f - at : at;
        const float x = (w - w * d) / 2 + float(start.x), y = (h - h * d) / 2 + float(start.y);
        animation->setScaleAt(at, d, d);
        animation->setPosAt(at, x, y);
        if (r == 1 && i == n - 2) {
            animation->setScaleAt(0.99f, d, d);
            animation->setPosAt(0.99f, x, y);
        }
    }
    animation->setScaleAt(1, 1, 1);
    animation->setPosAt(1, float(start.x), float(start.y));
}

void FadeKeys(CItemAnimation* animation, int r) {
    const int n = Preset().frames;
    if (n < 2)
        return;
    for (int i = 0; i <= n - 2; ++i) {
        const int up = 100 * i / n;
        const int value = r == 1 ? 100 - up : up;
        animation->setRatioAt(float(i) / float(n), value);
        if (r == 1 && i == n - 2)
            animation->setRatioAt(0.99f, value);
    }
    animation->setRatioAt(1, 100);
}

bool FadeFrame(int, int, CLayerWnd* layer, float, int ratio) {
    if (!layer)
        return false;
    layer->SetAnimationFade(100 - ratio);
    return true;
}

}  // namespace item_animation_detail

using namespace item_animation_detail;

void AnimationTrack::Add(float step, float value) {
    if (step < 0 || step > 1)
        return;
    for (auto& k : keys_)
        if (k.step == step) {
            k.value = value;
            return;
        }
    auto it = std::find_if(keys_.begin(), keys_.end(),
                           [&](const AnimationKey& k) { return k.step > step; });
    keys_.insert(it, AnimationKey{step, value});
}

float AnimationTrack::ValueAt(float s, float fallback) const {
    if (keys_.empty())
        return fallback;
    s = std::clamp(s, 0.0f, 1.0f);
    if (s == 1.0f)
        return keys_.back().value;
    float h = 0, e = keys_.front().step == 0 ? keys_.front().value : fallback;
    for (const auto& k : keys_)
        if (k.step < s) {
            h = k.step;
            e = k.value;
        }
    float l = 1, f = keys_.back().value;
    for (size_t i = keys_.size(); i-- > 0;)
        if (keys_[i].step > s) {
            l = keys_[i].step;
            f = keys_[i].value;
        }
    if (l == h)
        return e;
    return e + (s - h) / (l - h) * (f - e);
}

CItemAnimation::CItemAnimation() : m_pData(new AnimationData), m_pTransform(new Gdiplus::Matrix) {
    m_pData->owner = this;
}

CItemAnimation::~CItemAnimation() {
    delete m_pData;
    delete m_pTransform;
}

void CItemAnimation::BeforeStep(float) {}

void CItemAnimation::AfterStep(float) {}

void CItemAnimation::SetItem(CLayerWnd* layer) {
    m_pData->layer = layer;
    if (layer) {
        const POINT p = layer->GetPosition();
        m_pData->startX = p.x;
        m_pData->startY = p.y;
    }
}

void CItemAnimation::setPosAt(float step, float x, float y) {
    m_pData->x.Add(step, x);
    m_pData->y.Add(step, y);
}

void CItemAnimation::setScaleAt(float step, float horizontal, float vertical) {
    m_pData->scaleX.Add(step, horizontal);
    m_pData->scaleY.Add(step, vertical);
}

void CItemAnimation::setRatioAt(float step, int ratio) {
    m_pData->ratio.Add(step, float(ratio));
}

void CItemAnimation::SetStep(float s) {
    if (s < 0 || s > 1)
        return;
    BeforeStep(s);
    m_pData->step = s;
    if (CLayerWnd* layer = m_pData->layer) {
        if (m_nDirection == 1 && s > 0.99f)
            layer->SetVisible(0, 0);
        else if (m_nType != 0 && !layer->IsVisible())
            layer->SetVisible(1, 0);
        if (!m_pData->x.Empty() || !m_pData->y.Empty())
            layer->MoveTo(int(m_pData->x.ValueAt(s, float(m_pData->startX))),
                          int(m_pData->y.ValueAt(s, float(m_pData->startY))));
        if (!m_pData->scaleX.Empty() || !m_pData->scaleY.Empty()) {
            m_pTransform->Reset();
            m_pTransform->Scale(m_pData->scaleX.ValueAt(s, 1), m_pData->scaleY.ValueAt(s, 1));
            m_pTransform->Multiply(&m_pData->base);
            layer->SetAnimationTransform(m_pTransform);
        }
        if (!m_pData->ratio.Empty())
            ApplyAnimationFrame(m_nDirection, m_nType, layer, s, int(m_pData->ratio.ValueAt(s, 0)));
        layer->Invalidate(0);
    }
    AfterStep(s);
}

void SelectAnimationPreset(int direction, int type) {
    PresetState& p = Preset();
    p.direction = direction;
    p.builder = nullptr;
    p.frame = nullptr;
    if (type == 1) {
        p.frames = 7;
        p.builder = ZoomKeys;
    } else if (type == 2) {
        p.frames = 20;
        p.builder = FadeKeys;
        p.frame = FadeFrame;
    }
}

void BuildAnimationKeys(CItemAnimation* animation, int direction, int) {
    if (Preset().builder && animation)
        Preset().builder(animation, direction);
}

bool ApplyAnimationFrame(int direction, int type, CLayerWnd* layer, float step, int ratio) {
    return Preset().frame ? Preset().frame(direction, type, layer, step, ratio) : false;
}

int GetAnimationFrameCount() {
    return Preset().frames;
}

// Far-end activity from the played signal: a fast envelope compared with a slowly rising floor
// under a slow envelope, with hysteresis. Gates the echo filter's adaptation.
#pragma once

class CFarEndDetector {
public:
    static constexpr float kFloorRise = 0.999908f;
    static constexpr float kOnFactor = 2.0f;
    static constexpr float kOffFactor = 1.414f;

    CFarEndDetector(int rate, float fullScale);

    // The active state (0 or 1) after the sample.
    int Detect(float sample);
    void Reset();

    bool IsReady() const { return m_Ready != 0; }
    int IsActive() const { return m_Active; }
    float GetFast() const { return m_Fast; }
    float GetSlow() const { return m_Slow; }
    float GetFloor() const { return m_Floor; }

private:
    float m_FullScale;
    float m_Fast = 0.0f;
    float m_Slow = 0.0f;
    float m_Floor = 0.0f;
    float m_FastRelease;
    float m_SlowRelease;
    float m_Offset;
    int m_Active = 0;
    int m_Ready = 1;
};

// Far-end activity from the played signal: a fast envelope compared with a slowly rising floor
// under a slow envelope, with hysteresis. Gates the echo filter's adaptation.
#pragma once

#include <cmath>

class CFarEndDetector {
public:
    static constexpr float kFloorRise = 0.999908f;
    static constexpr float kOnFactor = 2.0f;
    static constexpr float kOffFactor = 1.414f;

    CFarEndDetector(int rate, float fullScale);

    // The active state (0 or 1) after the sample.
    int Detect(float sample);

    // The detector's state held apart for a run of samples (in registers rather than in the
    // object from sample to sample), given back when the run ends.
    class Run {
    public:
        explicit Run(CFarEndDetector& d)
            : m_Owner(d),
              m_Fast(d.m_Fast),
              m_Slow(d.m_Slow),
              m_Floor(d.m_Floor),
              m_FastRelease(d.m_FastRelease),
              m_SlowRelease(d.m_SlowRelease),
              m_Offset(d.m_Offset),
              m_Active(d.m_Active) {}
        ~Run() {
            m_Owner.m_Fast = m_Fast;
            m_Owner.m_Slow = m_Slow;
            m_Owner.m_Floor = m_Floor;
            m_Owner.m_Active = m_Active;
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // Detect for one sample.
        int Step(float sample) {
            const float a = std::fabs(sample);
            m_Fast = a >= m_Fast ? a : m_FastRelease * (m_Fast - a) + a;
            m_Slow = a >= m_Slow ? a : m_SlowRelease * (m_Slow - a) + a;
            if (m_Floor <= m_Slow) {
                m_Floor = kFloorRise * (m_Floor - m_Slow) + m_Slow;
            } else {
                m_Floor = m_Slow;
            }
            if (m_Fast > kOnFactor * m_Floor + m_Offset) {
                m_Active = 1;
            } else if (m_Fast < kOffFactor * m_Floor + m_Offset) {
                m_Active = 0;
            }
            return m_Active;
        }

    private:
        CFarEndDetector& m_Owner;
        float m_Fast, m_Slow, m_Floor;
        const float m_FastRelease, m_SlowRelease, m_Offset;
        int m_Active;
    };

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

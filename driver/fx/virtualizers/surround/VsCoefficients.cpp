/*
 * Holds the filter sets and ambience sections as plain data, and turns a speaker or headphone
 * variant into the two input gains the engine fetches once, at construction.
 */
#include "driver/fx/virtualizers/surround/VsCoefficients.h"

#include <cmath>

extern const float g_VsDcBlocker[6] = {0.996080697f, -1.99215806f, 0.996080697f,
                                       1.0f,         -1.99214268f, 0.992176831f};
extern const float g_VsCentreLowPass[6] = {0.125540406f, 0.251080811f, 0.125540406f,
                                           1.0f,         -0.8134709f,  0.321447283f};
extern const float g_VsCentreHighPass[6] = {0.970166385f, -1.94033277f, 0.970166385f,
                                            1.0f,         -1.9623946f,  0.963206887f};
// The 1 and the four feedback terms sum to only about 4e-7, so the response at low frequencies
// hangs on the last digits; do not shorten them.
extern const float g_VsBassLowPass4[10] = {
    2.34867006e-08f, 9.39469018e-08f, 1.40920406e-07f, 9.39469018e-08f, 2.34867006e-08f, 1.0f,
    -3.95209956f,    5.85811043f,     -3.85988617f,    0.953875721f};
extern const float g_VsBassHighPass[6] = {0.979325175f, -1.95865035f, 0.979325175f,
                                          1.0f,         -1.98122799f, 0.981432974f};
extern const float g_VsBassLowPass[6] = {0.00211052434f, 0.00422104867f, 0.00211052434f,
                                         1.0f,           -1.87473214f,   0.883271992f};
extern const float g_VsAmbienceLowPass[6] = {0.125317812f, 0.250635624f,  0.125317812f,
                                             1.0f,         -0.779970646f, 0.281241864f};

// Each section starts where the one before ends, as in 173 + 223 = 396, so a changed delay moves
// all later starts in its line. The lines reach 1532 and 1831 samples.
extern const VsAmbienceSection g_VsAmbience[2][kVsAmbienceSections] = {
    {{0, 173, 0.8f, 1.0f},
     {173, 223, 0.7f, 0.95f},
     {396, 311, 0.6f, 0.9f},
     {707, 382, 0.5f, 0.85f},
     {1089, 443, 0.4f, 0.8f}},
    {{0, 163, 0.8f, 1.0f},
     {163, 191, 0.7f, 0.95f},
     {354, 337, 0.6f, 0.9f},
     {691, 439, 0.5f, 0.85f},
     {1130, 701, 0.4f, 0.8f}},
};

void VsInputGains(bool speakers, LONG variant, float* main, float* lfe) {
    static const float kHeadphones[3][2] = {{-0.3f, -0.6f}, {0.45f, -0.6f}, {0.55f, -0.6f}};
    static const float kSpeakers[3][2] = {{-0.5f, -0.8f}, {0.2f, -0.8f}, {0.3f, -0.8f}};
    if (variant < 0 || variant > 2) {
        *main = 1.0f;
        *lfe = 1.0f;
        return;
    }
    // The root halves the exponent: headphone variant 0 gives about 0.708 for main and 0.501 for
    // the LFE, speaker variant 0 about 0.562 and 0.398.
    const float* x = speakers ? kSpeakers[variant] : kHeadphones[variant];
    *main = std::sqrt(std::pow(10.0f, x[0]));
    *lfe = std::sqrt(std::pow(10.0f, x[1]));
}

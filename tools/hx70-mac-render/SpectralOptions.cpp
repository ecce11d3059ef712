// The options of the frequency-domain blocks and the direction monitors: each a forward FFT, the
// block's stage and the reverse FFT, in the framing the block works in (zero-padded for the
// parametric equaliser's fast convolution, sine-windowed for the others). The click suppressor
// works on the time-domain channels. Reports are printed with their frame positions.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "mac/engine/blocks/AmbientNRBlock.h"
#include "mac/engine/blocks/ClarityBlocks.h"
#include "mac/engine/blocks/ParametricEQBlock.h"
#include "mac/engine/blocks/UpMixBlocks.h"
#include "mac/engine/blocks/VuvazOdizor2Block.h"
#include "mac/engine/blocks/VuvazOdizorBlock.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "tools/hx70-mac-render/BlockChain.h"

namespace MacRender {

using namespace HalvionQRT2;

namespace spectral_options_detail {

// Empty fields are kept, so the callers can count fields strictly: "1::3" gives "1", "" and "3", a
// trailing separator adds an empty last part, and empty text gives one empty part rather than
// none.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Accepts text only if strtod consumes all of it and the result is finite, so "3dB", "", "nan" and
// an overflowing "1e999" are refused. *v is written even when the result is false, so it counts
// only after a true return.
bool Finite(const std::string& text, double* v) {
    char* end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == 0 && std::isfinite(*v);
}

// Copies the bytes of the record as they lie in memory. Pointers inside are copied as pointers, so
// whatever they refer to must outlive the returned vector, and T must be a type that may be copied
// bytewise.
template <typename T>
std::vector<uint8_t> Record(const T& record) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

// The print callbacks ignore their context argument and reach the engine and the rate through
// these two globals, which PrepareSpectral sets.
const CHalvionQRT* g_engine = nullptr;
unsigned long g_rate = 48000;

// Gives 0 as long as no engine has been set, so a report can be printed without one.
unsigned long long Frame() {
    return g_engine != nullptr ? g_engine->GetStreamCounters().nFrames : 0;
}

// The equalisers' points live as long as the process: the settings records point at them.
std::deque<std::vector<SBP::ParametricEQ::FrequencyGain>> g_points;

void PrintCurve(void*, const float* curve, unsigned long n) {
    std::printf("peq curve at frame %llu: %lu magnitudes\n", Frame(), n);
    // The n magnitudes run from 0 Hz to half the rate with both ends included, hence n - 1 steps:
    // 513 magnitudes at 48000 Hz lie 46.875 Hz apart.
    const double step = double(g_rate) / (2.0 * double(n - 1));
    for (unsigned long k = 0; k < n; ++k) {
        // The magnitude is held at 1e-12 or above, so a zero prints as -240 dB instead of minus
        // infinity. Rows hold four entries, and the last entry ends its row even when the row is
        // short.
        std::printf("  %8.1f Hz %7.2f dB%s", double(k) * step,
                    20.0 * std::log10(std::max(double(curve[k]), 1e-12)),
                    k % 4 == 3 || k + 1 == n ? "\n" : "");
    }
}

void PrintNoise(void*, const SBP::AmbientNR::NotificationData* data) {
    std::printf("nr at frame %llu: noise level %.2f dB\n", Frame(), double(data->fNoiseLeveldB));
}

void PrintBars(void*, SBP::VuvazOdizor::BarData* const* bars, uint64_t mappers, uint64_t n) {
    for (uint64_t k = 0; k < mappers; ++k) {
        std::printf("monitor at frame %llu, mapper %llu:", Frame(), (unsigned long long)k);
        size_t loudest = 0;
        for (uint64_t q = 0; q < n; ++q) {
            // The comparison is strict, so the lowest index wins a tie, and bar 0 is named as
            // loudest when every level is zero.
            if (bars[k][q].fLevel > bars[k][loudest].fLevel)
                loudest = size_t(q);
            if (bars[k][q].fLevel > 0)
                std::printf(" bar %llu level %.3f peak %.3f position %.3f", (unsigned long long)q,
                            double(bars[k][q].fLevel), double(bars[k][q].fPeak),
                            double(bars[k][q].fPosition));
        }
        std::printf("; loudest bar %zu\n", loudest);
    }
}

void PrintRadar(void*, const SBP::VuvazOdizor2::NotificationData* data) {
    std::printf("monitor2 at frame %llu:", Frame());
    size_t loudest = 0;
    const SBP::VuvazOdizor2::RadarData& r = *data->pRadar;
    for (uint64_t q = 0; q < r.nBars; ++q) {
        if (r.pBars[q].fLevel > r.pBars[loudest].fLevel)
            loudest = size_t(q);
        if (r.pBars[q].fLevel > 0)
            std::printf(" bar %llu level %.3f peak %.3f", (unsigned long long)q,
                        double(r.pBars[q].fLevel), double(r.pBars[q].fPeak));
    }
    // Only the first cursor is reported. Its angle is converted from radians for printing, so
    // 1.5708 shows as 90.0 degrees.
    const SBP::VuvazOdizor2::Cursor& c = data->pCursor->pCursors[0];
    std::printf("; loudest bar %zu; cursor %.1f degrees level %.3f\n", loudest,
                double(c.fAngle) * 180.0 / 3.14159265358979, double(c.fLevel));
}

// fft:W, the stage, ifft:W.
bool Framed(int windowing, ChainStage stage, std::vector<ChainStage>* stages, std::string* error) {
    const std::string w = std::to_string(windowing);
    if (!ParseChain("fft:" + w, stages, error))
        return false;
    // The position in the list is the order of processing, so the stage has to go in between the
    // two parses. Nothing is taken back if the second parse fails: the stage then remains in the
    // list although the result is false.
    stages->push_back(stage);
    return ParseChain("ifft:" + w, stages, error);
}

bool ParsePEQ(const std::string& text, ChainStage& stage, std::string* error) {
    std::vector<std::string> parts = Split(text, ':');
    SBP::ParametricEQ::UserSettings u;
    u.eCurveMode = SBP::ParametricEQ::EEQCurveMode(0);
    // "flat" can only be recognised as the last part, and it is removed before the points are put
    // together again.
    if (!parts.empty() && parts.back() == "flat") {
        u.eCurveMode = SBP::ParametricEQ::EEQCurveMode(1);
        parts.pop_back();
    }
    // F:G,F:G,... arrives split at every colon: frequency, then "gain,frequency" pairs.
    std::string joined;
    // For "100:3,1000:-2:flat" the parts left here are "100", "3,1000" and "-2". Joining them
    // restores "100:3,1000:-2", which the comma then splits into two points.
    for (size_t i = 0; i < parts.size(); ++i) {
        joined += parts[i];
        if (i + 1 < parts.size())
            joined += ':';
    }
    std::vector<SBP::ParametricEQ::FrequencyGain> points;
    // Empty text, or "flat" alone, leaves nothing joined and is refused.
    bool ok = !joined.empty();
    for (const std::string& item : Split(joined, ',')) {
        const std::vector<std::string> fg = Split(item, ':');
        double f = 0, g = 0;
        // The size test has to come before the indexing. Once one item fails, ok stays false and
        // no later item is parsed or added.
        ok = ok && fg.size() == 2 && Finite(fg[0], &f) && Finite(fg[1], &g);
        if (ok)
            points.push_back({float(f), float(g)});
    }
    if (!ok || points.size() > SBP::ParametricEQ::kDefaultMaxPoints) {
        *error = "--peq takes F:G,F:G,...[:flat] (Hz and dB)";
        return false;
    }
    // The settings must point at this stored copy, not at the local vector, which ends with the
    // function. Appending to a deque does not move its existing elements, so the pointers of
    // earlier --peq options stay valid.
    g_points.push_back(points);
    u.userGains = {g_points.back().size(), g_points.back().data()};
    u.curveCallback = &PrintCurve;
    stage.kind = eSBP_ParametricEQ;
    stage.name = "peq";
    stage.userSettings = Record(u);
    return true;
}

}  // namespace spectral_options_detail

using namespace spectral_options_detail;

// Call it before the blocks start to report, or the reports show frame 0 and frequencies for 48000
// Hz. The engine is not owned here and must stay alive while callbacks can run.
void PrepareSpectral(const CHalvionQRT* engine, unsigned long rate) {
    g_engine = engine;
    g_rate = rate;
}

// These names must match the branches of ParseSpectralOption; one listed only here would end there
// as an unknown option.
bool IsSpectralOption(const std::string& option) {
    return option == "--peq" || option == "--clarity" || option == "--click" ||
           option == "--upmix3" || option == "--upmix8" || option == "--nr" ||
           option == "--monitor" || option == "--monitor2";
}

// True means a value may follow, and *optional that it may be left out. Unknown names also give
// true, so the answer has meaning only for names IsSpectralOption accepts.
bool SpectralOptionTakesValue(const std::string& option, bool* optional) {
    *optional = option == "--click" || option == "--upmix3" || option == "--nr";
    return option != "--monitor" && option != "--monitor2";
}

bool ParseSpectralOption(const std::string& option, const std::string& text,
                         std::vector<ChainStage>* stages, std::string* error) {
    ChainStage stage;
    // Drops the two dashes and appends the value, if there is one: "--nr" with "1:2:3" becomes
    // "nr:1:2:3".
    stage.text = option.substr(2);
    if (!text.empty()) {
        stage.text += ":";
        stage.text += text;
    }
    double v[4] = {};
    // Demands exactly count numbers and leaves them in v, whose four places are the upper limit
    // for count. A failure may leave v partly filled.
    auto fields = [&](size_t count) {
        const std::vector<std::string> parts = Split(text, ':');
        if (parts.size() != count)
            return false;
        for (size_t i = 0; i < count; ++i)
            if (!Finite(parts[i], &v[i]))
                return false;
        return true;
    };
    if (option == "--peq") {
        return ParsePEQ(text, stage, error) && Framed(0, stage, stages, error);
    }
    if (option == "--clarity") {
        if (!fields(4)) {
            *error = "--clarity takes LO:HI:VOICE:HIGH (Hz, Hz, dB, dB)";
            return false;
        }
        stage.kind = eSBP_Clarity;
        stage.name = "clarity";
        stage.userSettings =
            Record(SBP::Clarity::UserSettings{float(v[0]), float(v[1]), float(v[2]), float(v[3])});
        return Framed(2, stage, stages, error);
    }
    if (option == "--click") {
        stage.kind = eSBP_ClickSuppressor;
        stage.name = "click";
        if (!text.empty()) {
            // The range is checked in milliseconds, above 0 and up to 1000, while the setting is
            // in seconds: 5 becomes 0.005. Without a value no static settings are attached.
            if (!fields(1) || v[0] <= 0 || v[0] > 1000) {
                *error = "--click takes a fade time in milliseconds";
                return false;
            }
            SBP::ClickSuppressor::StaticSettings st{{sizeof(st)}, {}};
            st.fadeTime.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(float(v[0] / 1000)));
            stage.staticSettings = Record(st);
        }
        // Added directly instead of through Framed, because this block takes time-domain channels.
        stages->push_back(stage);
        return true;
    }
    if (option == "--upmix3") {
        if (!text.empty() && text != "centre-first") {
            *error = "--upmix3 takes nothing or 'centre-first'";
            return false;
        }
        stage.kind = eSBP_UpMix3From2;
        stage.name = "upmix3";
        // One bit for each output channel: three here, eight in the mask of --upmix8.
        stage.outMask = 0x7;
        if (!text.empty()) {
            SBP::UpMix3From2::StaticSettings st{{sizeof(st)}, 1};
            stage.staticSettings = Record(st);
        }
        return Framed(2, stage, stages, error);
    }
    if (option == "--upmix8") {
        // The last field is bounded because it is converted to uint32_t, which is undefined for a
        // negative or too large double. A fraction is cut off, so 120.7 becomes 120. The other
        // three need only be finite.
        if (!fields(4) || v[3] < 0 || v[3] > 1e6) {
            *error = "--upmix8 takes COEF:AMB:CTR:SUB (share, seconds, seconds, Hz)";
            return false;
        }
        stage.kind = eSBP_UpMix8FromAny;
        stage.name = "upmix8";
        stage.outMask = 0x63F;  // 7.1: front, centre, low frequency, back, side
        stage.userSettings = Record(SBP::UpMix8FromAny::UserSettings{float(v[0]), float(v[1]),
                                                                     float(v[2]), uint32_t(v[3])});
        return Framed(2, stage, stages, error);
    }
    if (option == "--nr") {
        // Without a value the fields keep the defaults of the type, but the record is still
        // attached, since it also carries the callback.
        SBP::AmbientNR::UserSettings u;
        if (!text.empty()) {
            if (!fields(3)) {
                *error = "--nr takes LEVEL:FLOOR:OVER";
                return false;
            }
            u.fLevel = float(v[0]);
            u.fFloor = float(v[1]);
            u.fOverFactor = float(v[2]);
        }
        u.notifCallback = &PrintNoise;
        stage.kind = eSBP_AmbientNR;
        stage.name = "nr";
        stage.perChannel = true;
        stage.userSettings = Record(u);
        return Framed(2, stage, stages, error);
    }
    if (option == "--monitor") {
        SBP::VuvazOdizor::StaticSettings st{{sizeof(st)}, &PrintBars, 1, 24};
        stage.kind = eSBP_VuvazOdizor;
        stage.name = "monitor";
        stage.staticSettings = Record(st);
        return Framed(2, stage, stages, error);
    }
    if (option == "--monitor2") {
        // The last two numbers stand in the opposite order to those of the --monitor record, so
        // the two initialisers are not interchangeable.
        SBP::VuvazOdizor2::StaticSettings st{{sizeof(st)}, &PrintRadar, 24, 1};
        stage.kind = eSBP_VuvazOdizor2;
        stage.name = "monitor2";
        stage.staticSettings = Record(st);
        return Framed(2, stage, stages, error);
    }
    *error = "unknown option " + option;
    return false;
}

}  // namespace MacRender

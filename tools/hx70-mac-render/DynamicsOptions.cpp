// The options of the time-domain blocks: each one stage with its user settings record.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mac/engine/blocks/BeamFormingBlock.h"
#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/blocks/EqualizerBlock.h"
#include "mac/engine/blocks/MBCompressorBlock.h"
#include "mac/engine/blocks/MonitorBlocks.h"
#include "mac/engine/blocks/VirtualBassBlocks.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "tools/hx70-mac-render/BlockChain.h"

namespace MacRender {

using namespace HalvionQRT2;

namespace {

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part. The callers rely on this: they count the parts, and
// FiniteNumber then rejects an empty one.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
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

// The whole text must be one number: strtod's end pointer has to reach the terminator, so "3dB"
// fails, and so do "inf", "nan" and a value that overflows to infinity. *v is written even when
// the result is false, so callers must check the result before they use it.
bool FiniteNumber(const std::string& text, double* v) {
    char* end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == 0 && std::isfinite(*v);
}

// A ratio as users give it, N for N:1 (dB in per dB out), as the blocks' slope above the
// threshold (dB out per dB in).
float SlopeOfRatio(double ratio) {
    // 4 for 4:1 becomes a slope of 0.25. The callers let through only ratios of at least 0.01,
    // which rules out a division by zero and keeps the slope at 100 or less.
    return float(1.0 / ratio);
}

template <typename T>
std::vector<uint8_t> RecordBytes(const T& record) {
    // The record is copied byte for byte, so T must be trivially copyable. A pointer inside it is
    // copied as an address only, and what it points to has to outlive the stage.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

bool ParseEqualizer(const std::string& text, ChainStage* stage, std::string* error) {
    const std::vector<std::string> parts = SplitAt(text, ':');
    double lo = 0, hi = 0;
    SBP::Equalizer::UserSettings u;
    // The part count is tested first, since the && chain then stops before parts[1] is read from a
    // shorter list. The frequencies must be whole numbers from 1 to 1e9, so the conversion to
    // uint64_t below loses nothing.
    bool ok = parts.size() == 3 && FiniteNumber(parts[0], &lo) && FiniteNumber(parts[1], &hi) &&
              lo >= 1 && hi >= 1 && lo <= 1e9 && hi <= 1e9 && lo == std::floor(lo) &&
              hi == std::floor(hi);
    if (ok) {
        u.uMinFreq = uint64_t(lo);
        u.uMaxFreq = uint64_t(hi);
        const std::vector<std::string> gains = SplitAt(parts[2], ',');
        // This limit has to be checked before the loop, which writes one entry of afDBGain per
        // gain. With "20:20000:0,3,-3" entries 0 to 2 are set and the others keep the defaults of
        // UserSettings.
        ok = gains.size() <= 32;
        for (size_t i = 0; ok && i < gains.size(); ++i) {
            double g = 0;
            ok = FiniteNumber(gains[i], &g);
            u.afDBGain[i] = float(g);
        }
    }
    if (!ok) {
        *error = "--eq takes MIN:MAX:G0,G1,... (frequencies in Hz, up to 32 gains in dB)";
        return false;
    }
    // The stage is filled in only once the whole text has parsed.
    stage->kind = eSBP_Equalizer;
    stage->name = "eq";
    stage->userSettings = RecordBytes(u);
    return true;
}

// "f1,f2,...:RATIO[,RATIO...]": bands between the bounds, one ratio for all or one per band.
bool ParseMultiband(const std::string& text, ChainStage* stage, std::string* error) {
    SBP::MBCompressor::UserSettings u;
    const std::vector<std::string> parts = SplitAt(text, ':');
    bool ok = parts.size() == 2;
    std::vector<std::string> bounds, ratios;
    if (ok) {
        bounds = SplitAt(parts[0], ',');
        ratios = SplitAt(parts[1], ',');
        // N bounds separate N + 1 bands, so 7 bounds make 8 bands. An empty bounds part still
        // counts as one bound here, but fails as a number in the loop below, so there are at least
        // two bands.
        ok = bounds.size() <= 7 && (ratios.size() == 1 || ratios.size() == bounds.size() + 1);
    }
    for (size_t j = 0; ok && j < bounds.size(); ++j) {
        double v = 0;
        ok = FiniteNumber(bounds[j], &v);
        u.afFreqBounds[j] = float(v);
    }
    // The loop runs one past the bounds because of the extra band. "200,2000:2,4,8" gives three
    // bands with slopes 0.5, 0.25 and 0.125, while "200,2000:2" reads ratio 0 three times and
    // gives each band 0.5.
    for (size_t b = 0; ok && b <= bounds.size(); ++b) {
        double v = 0;
        ok = FiniteNumber(ratios[ratios.size() == 1 ? 0 : b], &v) && v >= 0.01;
        if (ok)
            u.aCompressor[b].fRatio = SlopeOfRatio(v);
    }
    if (!ok) {
        *error =
            "--mbc takes F1,F2,...:RATIO (up to 7 bounds in Hz; one ratio of at least 0.01, N for "
            "N:1, or one per band)";
        return false;
    }
    u.nBands = bounds.size() + 1;
    stage->kind = eSBP_MBCompressor;
    stage->name = "mbc";
    stage->userSettings = RecordBytes(u);
    return true;
}

// Finite numbers separated by colons, exactly `count` of them.
bool Fields(const std::string& text, size_t count, double* values) {
    // `values` needs room for `count` numbers. When a later field is bad, the earlier ones have
    // already been written.
    const std::vector<std::string> parts = SplitAt(text, ':');
    if (parts.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!FiniteNumber(parts[i], &values[i]))
            return false;
    return true;
}

// --compressor, --gate and --limiter set parts of the last stage's compressor settings when it
// is a compressor; otherwise they add one with the defaults.
bool ParseCompressorPart(const std::string& option, const std::string& text,
                         std::vector<ChainStage>* stages, std::string* error) {
    using SBP::Compressor::UserSettings;
    // Sized for the longest form, the five fields of --compressor; --gate fills the first four and
    // --limiter the first.
    double v[5] = {};
    const bool ok = option == "--compressor" ? Fields(text, 5, v)
                    : option == "--gate"     ? Fields(text, 4, v)
                                             : Fields(text, 1, v);
    // The ratio is checked before any stage is touched, so a rejected option leaves the list as it
    // was.
    const bool ratioOk = option != "--compressor" || v[2] >= 0.01;
    if (!ok || !ratioOk) {
        *error = option == "--compressor" ? "--compressor takes REF:THR:RATIO:ATT:REL (RATIO N for "
                                            "N:1, at least 0.01)"
                 : option == "--gate"     ? "--gate takes THR:ATT:REL:ATTN"
                                          : "--limiter takes a linear LEVEL";
        return false;
    }
    // A VBB compressor as the last stage takes these options too: its record has its own
    // compressor, gate and limiter parts, so no separate stage is added.
    if (!stages->empty() && stages->back().kind == eSBP_VBBCompressor) {
        ChainStage& vbbc = stages->back();
        vbbc.text += ",";
        vbbc.text += option.substr(2);
        vbbc.text += ":";
        vbbc.text += text;
        SBP::VBBCompressor::UserSettings u;
        // The record is read back, changed in one part and stored again, which keeps what earlier
        // options set. The stage must hold a full record of this very type, as the --vbbc branch
        // of ParseDynamicsOption stores it.
        std::memcpy(&u, vbbc.userSettings.data(), sizeof(u));
        if (option == "--compressor") {
            // The braces fill the members by position, so the order of the values has to follow
            // the struct's declaration.
            u.compressor = {float(v[0]), float(v[1]), SlopeOfRatio(v[2]), float(v[3]), float(v[4])};
        } else if (option == "--gate") {
            u.noiseGate = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
        } else {
            u.limiter.fLinLevel = float(v[0]);
        }
        vbbc.userSettings = RecordBytes(u);
        return true;
    }
    // Only the last stage is looked at. "--compressor" then "--gate" share one stage, but with
    // "--eq" between them the gate gets a compressor stage of its own.
    if (stages->empty() || stages->back().kind != eSBP_Compressor) {
        ChainStage stage;
        stage.kind = eSBP_Compressor;
        stage.name = "compressor";
        // The level is the mean over the channels, so that a tone's level is the same on one
        // channel or on several.
        UserSettings defaults;
        defaults.compressor.bChanAvgLevel = true;
        stage.userSettings = RecordBytes(defaults);
        stages->push_back(stage);
    }
    ChainStage& stage = stages->back();
    // A new stage has no text yet, so the comma appears only between options, as in
    // "gate:-60:0.01:0.1:-40,limiter:0.9".
    if (!stage.text.empty())
        stage.text += ",";
    stage.text += option.substr(2);
    stage.text += ":";
    stage.text += text;
    UserSettings u;
    std::memcpy(&u, stage.userSettings.data(), sizeof(u));
    if (option == "--compressor") {
        // The members are set one by one, so bChanAvgLevel, set when the stage was made, stays on.
        u.compressor.fReferencedB = float(v[0]);
        u.compressor.fThresholddB = float(v[1]);
        u.compressor.fRatio = SlopeOfRatio(v[2]);
        u.compressor.fAttack = float(v[3]);
        u.compressor.fRelease = float(v[4]);
    } else if (option == "--gate") {
        u.noiseGate.fThresholddB = float(v[0]);
        u.noiseGate.fAttack = float(v[1]);
        u.noiseGate.fRelease = float(v[2]);
        u.noiseGate.fAttndB = float(v[3]);
    } else {
        u.limiter.fLinLevel = float(v[0]);
    }
    stage.userSettings = RecordBytes(u);
    return true;
}

// The reports of the monitor stages, printed with their frame positions.
struct MonitorContext {
    // The context is shared at file level because the report callbacks ignore their void*
    // argument. PrepareMonitors fills it before the run.
    const CHalvionQRT* engine = nullptr;
    size_t channels = 0;
    unsigned long rate = 48000;
    uint64_t vuPeriod = 0;
    uint64_t vuReports = 0;
} g_monitors;

// The position is worked out from the number of reports: with a period of 4800 frames the third
// report is printed as frame 14400. `peaks` and `means` must each hold as many values as the
// channel count given to PrepareMonitors.
void PrintVUReport(void*, const float* peaks, const float* means) {
    ++g_monitors.vuReports;
    std::printf("vu at frame %llu:",
                (unsigned long long)(g_monitors.vuReports * g_monitors.vuPeriod));
    for (size_t c = 0; c < g_monitors.channels; ++c)
        std::printf(" ch%zu peak %.2f dB mean %.2f dB", c, double(peaks[c]), double(means[c]));
    std::printf("\n");
}

// The position comes from the engine's own frame counter, so the engine given to PrepareMonitors
// must still exist when this is called. Without an engine the frame is printed as 0.
void PrintLayoutReport(void*, uint64_t layout) {
    const unsigned long long frame =
        g_monitors.engine != nullptr ? g_monitors.engine->GetStreamCounters().nFrames : 0;
    std::printf("layout at frame %llu: 0x%llx\n", frame, (unsigned long long)layout);
}

bool ParseSeconds(const std::string& text, const char* option, DSP::CAudioDuration* d,
                  std::string* error) {
    double v = 0;
    // Zero and negative times are refused, and so is anything above 3600 seconds; *d is then left
    // unchanged.
    if (!FiniteNumber(text, &v) || v <= 0 || v > 3600) {
        *error = option;
        *error += " takes a time in seconds";
        return false;
    }
    // The time stays in seconds because the rate is not known while options are parsed. For the VU
    // meter, PrepareMonitors turns it into frames.
    d->Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(float(v)));
    return true;
}

}  // namespace

void PrepareMonitors(const CHalvionQRT* engine, size_t channels, unsigned long rate,
                     const std::vector<ChainStage>& stages) {
    g_monitors.engine = engine;
    g_monitors.channels = channels;
    g_monitors.rate = rate;
    // The count starts again for each run, since the printed VU positions are multiples of it.
    g_monitors.vuReports = 0;
    for (const ChainStage& s : stages) {
        // The size is checked so that the copy below cannot read past the end of a shorter record.
        if (s.kind == eSBP_VUMeter &&
            s.staticSettings.size() >= sizeof(SBP::VUMeter::StaticSettings)) {
            SBP::VUMeter::StaticSettings st;
            std::memcpy(&st, s.staticSettings.data(), sizeof(st));
            SBPAudioSpecs audio{512, 9, rate};
            // The period is the one parsed from --vu, converted at the run's rate and held to at
            // least 16 frames: 0.1 s at 48000 Hz is 4800 frames, while 0.0001 s would be about 5
            // and becomes 16.
            g_monitors.vuPeriod = std::max<uint64_t>(st.defaultPeriod.GetNumFrames(audio), 16);
        }
    }
}

// This list must match the branches of ParseDynamicsOption and ParseCompressorPart; a name added
// in one place has to be added in the other.
bool IsDynamicsOption(const std::string& option) {
    return option == "--eq" || option == "--mbc" || option == "--vbb" || option == "--vbbc" ||
           option == "--beam" || option == "--vu" || option == "--detect" ||
           option == "--compressor" || option == "--gate" || option == "--limiter";
}

bool ParseDynamicsOption(const std::string& option, const std::string& text,
                         std::vector<ChainStage>* stages, std::string* error) {
    // These three leave early because they may change the last stage instead of adding one.
    if (option == "--compressor" || option == "--gate" || option == "--limiter")
        return ParseCompressorPart(option, text, stages, error);
    ChainStage stage;
    // The option must start with its two dashes, which are cut off here: "--eq" with "20:20000:0"
    // gives the text "eq:20:20000:0".
    stage.text = option.substr(2);
    stage.text += ":";
    stage.text += text;
    bool ok = false;
    if (option == "--eq") {
        ok = ParseEqualizer(text, &stage, error);
    } else if (option == "--mbc") {
        ok = ParseMultiband(text, &stage, error);
    } else if (option == "--vbb" || option == "--vbbc") {
        double v[2] = {};
        ok = Fields(text, 2, v);
        if (!ok) {
            *error = option == "--vbb" ? "--vbb takes FA:FB" : "--vbbc takes NORM:FLOOR (dB)";
        } else if (option == "--vbb") {
            stage.kind = eSBP_VirtualBassBoost;
            stage.name = "vbb";
            stage.userSettings =
                RecordBytes(SBP::VirtualBassBoost::UserSettings{float(v[0]), float(v[1])});
        } else {
            // Only the vbb part comes from this option. The compressor, gate and limiter parts
            // keep their defaults until a --compressor, --gate or --limiter directly after it
            // changes them.
            SBP::VBBCompressor::UserSettings u;
            u.vbb = {float(v[0]), float(v[1])};
            stage.kind = eSBP_VBBCompressor;
            stage.name = "vbbc";
            stage.userSettings = RecordBytes(u);
        }
    } else if (option == "--beam") {
        double d = 0;
        // Both limits are exclusive: 0 and 10 are refused.
        ok = FiniteNumber(text, &d) && d > 0 && d < 10;
        if (!ok) {
            *error = "--beam takes the microphone distance in metres";
        } else {
            SBP::BeamForming::UserSettings u;
            u.fMicDist = float(d);
            stage.kind = eSBP_BeamForming;
            stage.name = "beam";
            stage.fixedInput = true;
            // The stage puts out one channel however many come in; 0 here would mean as many as
            // the input has.
            stage.outChannels = 1;
            stage.userSettings = RecordBytes(u);
        }
    } else if (option == "--vu") {
        SBP::VUMeter::StaticSettings st{{sizeof(st)}, &PrintVUReport, -100.0f, {}};
        // The period has to be parsed before RecordBytes below, which takes a copy of st; a later
        // change to st would not reach the stage.
        ok = ParseSeconds(text, "--vu", &st.defaultPeriod, error);
        stage.kind = eSBP_VUMeter;
        stage.name = "vu";
        stage.staticSettings = RecordBytes(st);
    } else if (option == "--detect") {
        // The record starts with its own size and carries the address of PrintLayoutReport, a
        // plain function, so the address stays valid after st is gone.
        SBP::ChannelDetector::StaticSettings st{
            {sizeof(st)}, &PrintLayoutReport, {}, 0.0f, nullptr, 0};
        ok = ParseSeconds(text, "--detect", &st.defaultZeroDetectionTime, error);
        stage.kind = eSBP_ChannelDetector;
        stage.name = "detect";
        stage.staticSettings = RecordBytes(st);
    } else {
        *error = "unknown option " + option;
    }
    // The stage is appended only on success, so a failed option leaves the list unchanged and
    // *error holds the message.
    if (ok)
        stages->push_back(stage);
    return ok;
}

}  // namespace MacRender

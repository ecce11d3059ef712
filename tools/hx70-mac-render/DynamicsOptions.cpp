// The options of the time-domain blocks: each one stage with its user settings record.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/blocks/EqualizerBlock.h"
#include "mac/engine/blocks/MBCompressorBlock.h"
#include "tools/hx70-mac-render/BlockChain.h"

namespace MacRender {

using namespace HalvionQRT2;

namespace {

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

bool FiniteNumber(const std::string& text, double* v) {
    char* end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == 0 && std::isfinite(*v);
}

template <typename T>
std::vector<uint8_t> RecordBytes(const T& record) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

bool ParseEqualizer(const std::string& text, ChainStage* stage, std::string* error) {
    const std::vector<std::string> parts = SplitAt(text, ':');
    double lo = 0, hi = 0;
    SBP::Equalizer::UserSettings u;
    bool ok = parts.size() == 3 && FiniteNumber(parts[0], &lo) && FiniteNumber(parts[1], &hi) &&
              lo >= 1 && hi >= 1 && lo <= 1e9 && hi <= 1e9 && lo == std::floor(lo) &&
              hi == std::floor(hi);
    if (ok) {
        u.uMinFreq = uint64_t(lo);
        u.uMaxFreq = uint64_t(hi);
        const std::vector<std::string> gains = SplitAt(parts[2], ',');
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
        ok = bounds.size() <= 7 && (ratios.size() == 1 || ratios.size() == bounds.size() + 1);
    }
    for (size_t j = 0; ok && j < bounds.size(); ++j) {
        double v = 0;
        ok = FiniteNumber(bounds[j], &v);
        u.afFreqBounds[j] = float(v);
    }
    for (size_t b = 0; ok && b <= bounds.size(); ++b) {
        double v = 0;
        ok = FiniteNumber(ratios[ratios.size() == 1 ? 0 : b], &v);
        u.aCompressor[b].fRatio = float(v);
    }
    if (!ok) {
        *error = "--mbc takes F1,F2,...:RATIO (up to 7 bounds in Hz; one ratio, or one per band)";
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
    double v[5] = {};
    const bool ok = option == "--compressor" ? Fields(text, 5, v)
                    : option == "--gate"     ? Fields(text, 4, v)
                                             : Fields(text, 1, v);
    if (!ok) {
        *error = option == "--compressor" ? "--compressor takes REF:THR:RATIO:ATT:REL"
                 : option == "--gate"     ? "--gate takes THR:ATT:REL:ATTN"
                                          : "--limiter takes a linear LEVEL";
        return false;
    }
    if (stages->empty() || stages->back().kind != eSBP_Compressor) {
        ChainStage stage;
        stage.kind = eSBP_Compressor;
        stage.name = "compressor";
        stage.userSettings = RecordBytes(UserSettings{});
        stages->push_back(stage);
    }
    ChainStage& stage = stages->back();
    if (!stage.text.empty())
        stage.text += ",";
    stage.text += option.substr(2);
    stage.text += ":";
    stage.text += text;
    UserSettings u;
    std::memcpy(&u, stage.userSettings.data(), sizeof(u));
    if (option == "--compressor") {
        u.compressor.fReferencedB = float(v[0]);
        u.compressor.fThresholddB = float(v[1]);
        u.compressor.fRatio = float(v[2]);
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

}  // namespace

bool IsDynamicsOption(const std::string& option) {
    return option == "--eq" || option == "--mbc" || option == "--compressor" ||
           option == "--gate" || option == "--limiter";
}

bool ParseDynamicsOption(const std::string& option, const std::string& text,
                         std::vector<ChainStage>* stages, std::string* error) {
    if (option == "--compressor" || option == "--gate" || option == "--limiter")
        return ParseCompressorPart(option, text, stages, error);
    ChainStage stage;
    stage.text = option.substr(2);
    stage.text += ":";
    stage.text += text;
    bool ok = false;
    if (option == "--eq") {
        ok = ParseEqualizer(text, &stage, error);
    } else if (option == "--mbc") {
        ok = ParseMultiband(text, &stage, error);
    } else {
        *error = "unknown option " + option;
    }
    if (ok)
        stages->push_back(stage);
    return ok;
}

}  // namespace MacRender

#include "tools/hx70-mac-render/BlockChain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mac/engine/blocks/RoutingBlocks.h"

namespace MacRender {

using namespace HalvionQRT2;

namespace {

bool Number(const std::string& text, double* v) {
    char* end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == 0 && std::isfinite(*v);
}

template <typename T>
std::vector<uint8_t> Bytes(const T& record) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

// "3ms", "0.5s" or a frame count.
bool ParseDuration(const std::string& text, DSP::CAudioDuration* d) {
    double v = 0;
    auto ends = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
    };
    if (ends("ms") && Number(text.substr(0, text.size() - 2), &v) && v >= 0) {
        d->Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(float(v / 1000)));
    } else if (ends("s") && Number(text.substr(0, text.size() - 1), &v) && v >= 0) {
        d->Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(float(v)));
    } else if (Number(text, &v) && v >= 0 && v == std::floor(v) && v <= 0xFFFFFFFFu) {
        d->Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(uint32_t(v)));
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ParseChain(const std::string& text, unsigned long rate, std::vector<ChainStage>* stages,
                std::string* error) {
    stages->clear();
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        const size_t colon = item.find(':');
        const std::string name = item.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
        ChainStage s;
        s.text = item;
        double v = 0;
        if (name == "fft" || name == "ifft") {
            if (!Number(arg, &v) || v < 0 || v > 2 || v != std::floor(v)) {
                *error = "'" + item + "': the windowing is 0, 1 or 2";
                return false;
            }
            const int forward = 4 + 2 * int(v);
            s.kind = ESignalBlockProcessor(name == "fft" ? forward : forward + 1);
            s.outWidth = name == "fft" ? 2 : 1;
        } else if (name == "gain") {
            if (!Number(arg, &v)) {
                *error = "'" + item + "': gain takes a factor";
                return false;
            }
            s.kind = eSBP_PassThrough;
            s.gain = float(v);
        } else if (name == "delay") {
            SBP::Delay::StaticSettings st{};
            st.header.nBytes = sizeof(st);
            if (!ParseDuration(arg, &st.maxDelay)) {
                *error = "'" + item + "': delay takes 3ms, 0.5s or a frame count";
                return false;
            }
            st.defaultDelay = st.maxDelay;
            s.kind = eSBP_Delay;
            s.staticSettings = Bytes(st);
        } else if (name == "mix") {
            if (!Number(arg.empty() ? "0" : arg, &v) || v < 0 || v > 2 || v != std::floor(v)) {
                *error = "'" + item + "': mix takes normalisation 0, 1 or 2";
                return false;
            }
            SBP::Mix::StaticSettings st{{sizeof(st)}, uint32_t(v)};
            s.kind = eSBP_Mix;
            s.staticSettings = Bytes(st);
            s.outChannels = 1;
        } else if (name == "dispatch") {
            if (!Number(arg, &v) || v < 1 || v > 64 || v != std::floor(v)) {
                *error = "'" + item + "': dispatch takes 1 to 64 outputs";
                return false;
            }
            SBP::Dispatch::StaticSettings st{{sizeof(st)}, 0};
            s.kind = eSBP_Dispatch;
            s.staticSettings = Bytes(st);
            s.outChannels = size_t(v);
        } else {
            *error = "unknown chain stage '" + item + "' (fft, ifft, gain, delay, mix, dispatch)";
            return false;
        }
        stages->push_back(std::move(s));
        if (comma == text.size())
            break;
    }
    (void)rate;
    return !stages->empty();
}

bool RunChain(const std::vector<ChainStage>& stages, const std::vector<float>& in, size_t channels,
              unsigned long rate, size_t blockFrames, std::vector<float>* out, size_t* outChannels,
              std::string* error) {
    unsigned long log2 = 0;
    while ((1ul << log2) < blockFrames)
        ++log2;
    std::vector<std::unique_ptr<Test::CTestUnit>> units;
    size_t chans = channels, width = 1;
    for (const ChainStage& s : stages) {
        Test::TestUnitSetup setup;
        setup.kind = s.kind;
        setup.audio = {blockFrames, log2, rate};
        const size_t outs = s.outChannels ? s.outChannels : chans;
        if (chans > 64 || outs > 64) {
            *error = "more than 64 channels at '" + s.text + "'";
            return false;
        }
        setup.inMask = ChanMask(chans == 64 ? ~0ull : (1ull << chans) - 1);
        setup.outMask = ChanMask(outs == 64 ? ~0ull : (1ull << outs) - 1);
        setup.nInWidth = width;
        setup.nOutWidth = s.outWidth ? s.outWidth : width;
        setup.pStaticSettings = s.staticSettings.empty() ? nullptr : s.staticSettings.data();
        setup.nStaticBytes = s.staticSettings.size();
        setup.gain = s.gain;
        auto unit = std::make_unique<Test::CTestUnit>();
        EResult r = unit->Create(setup);
        if (r == eResult_NoError)
            r = unit->Start();
        if (r != eResult_NoError) {
            *error = "stage '" + s.text + "' is refused (code " + std::to_string(int(r)) + ")";
            return false;
        }
        units.push_back(std::move(unit));
        chans = outs;
        width = setup.nOutWidth;
    }
    if (width != 1) {
        *error = "the chain ends in spectra; end it with ifft";
        return false;
    }
    const size_t frames = channels ? in.size() / channels : 0;
    out->assign(frames * chans, 0.0f);
    *outChannels = chans;
    for (size_t start = 0; start < frames; start += blockFrames) {
        const size_t n = frames - start < blockFrames ? frames - start : blockFrames;
        Test::CTestUnit& first = *units.front();
        for (size_t k = 0; k < channels; ++k) {
            float* dst = first.Input(k);
            for (size_t i = 0; i < blockFrames; ++i) {
                dst[i] = i < n ? in[(start + i) * channels + k] : 0.0f;
            }
        }
        for (size_t u = 0; u < units.size(); ++u) {
            units[u]->Run();
            if (u + 1 < units.size()) {
                const Test::CTestUnit& from = *units[u];
                const size_t floats = blockFrames * from.Specs().nOutWidth;
                for (size_t k = 0; k < from.Specs().nOutChans; ++k) {
                    std::memcpy(units[u + 1]->Input(k), from.Output(k), floats * sizeof(float));
                }
            }
        }
        const Test::CTestUnit& last = *units.back();
        for (size_t k = 0; k < chans; ++k) {
            for (size_t i = 0; i < n; ++i)
                (*out)[(start + i) * chans + k] = last.Output(k)[i];
        }
    }
    return true;
}

}  // namespace MacRender

// A chain of signal blocks played through an engine: a small declaration builder writes one
// stage per chain item (one section and one unit each, "<item>_stage/<item>_section/<item>_unit"),
// and the file's frames go through the engine's Process in host buffers of a chosen size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2 {
class CHalvionQRT;
}

namespace MacRender {

struct ChainStage {
    std::string text;
    std::string name;  // the element names' stem: "gain", "matrix", "fft"...
    HalvionQRT2::ESignalBlockProcessor kind = HalvionQRT2::eSBP_PassThrough;
    float gain = 1.0f;
    std::vector<uint8_t> staticSettings;
    size_t outChannels = 0;   // 0: as many as in
    bool fixedInput = false;  // a unit of the first channel only (dispatch) or of all (mix, matrix)
    int mixNormalisation = 0;
    // A GainMatrix: (output, input, gain) entries; every other gain is 0.
    struct Entry {
        size_t row, column;
        float gain;
    };
    std::vector<Entry> matrix;

    // FIR (kind 16): one unit per channel, each with a unit filter whose data set is a response
    // of `filterRate` Hz (channel c takes response c, the last one for channels beyond).
    std::vector<std::vector<float>> responses;
    uint64_t filterRate = 0;
    // A plain user settings record written to the unit before the run (empty: the defaults);
    // for BiQuad (kind 18) the record of parameter mode.
    std::vector<uint8_t> userSettings;
    // Dynamic3DFIR (kind 30): the spherical base image (empty: the built-in default base), the
    // input channels' directions where given (channel index → azimuth, elevation in radians;
    // the others at their speaker's angle) and changes of direction at given frames.
    std::vector<uint8_t> baseImage;
    struct Place {
        size_t channel;
        float azimuth, elevation;
    };
    std::vector<Place> places;
    struct Move {
        size_t channel;
        float azimuth;
        double seconds;
    };
    std::vector<Move> moves;

    // A block that forces its channels: the system channels of its outputs (0: as its inputs).
    uint64_t outMask = 0;
    // One unit per channel, each with the stage's user settings (single-channel blocks).
    bool perChannel = false;
};

// Whether a kind is a monitor, whose stage also carries the channels on through a PassThrough.
bool IsMonitorKind(HalvionQRT2::ESignalBlockProcessor kind);

// The speaker angle of a system channel (radians, counter-clockwise from the front).
float SpeakerAzimuth(size_t systemChannel);

struct ChainRun {
    size_t blockFrames = 512;
    long hostFrames = 0;      // 0: the block size; -1: random sizes (seeded)
    long changeAtFrame = -1;  // -1: no change of the block size
    size_t changeBlockFrames = 0;
    bool dump = false;
    // Changes of the engine's channels: from `seconds` on, the input's channels are the system
    // channels of `mask` (as many as before).
    struct Remap {
        double seconds;
        uint64_t mask;
    };
    std::vector<Remap> remaps;
};

// Appends the chain items of `text` ("fft:W,ifft:W,gain:G,delay:D,mix:M,dispatch:N"); false with
// a message for an item it does not know.
bool ParseChain(const std::string& text, std::vector<ChainStage>* stages, std::string* error);
// Single items of the tool's options.
bool ParseMatrix(const std::string& text, ChainStage* stage, std::string* error);
bool ParseFFTPair(const std::string& text, std::vector<ChainStage>* stages, std::string* error);
// The time-domain blocks' options ("--eq" and the others), each one stage.
bool ParseDynamicsOption(const std::string& option, const std::string& text,
                         std::vector<ChainStage>* stages, std::string* error);
bool IsDynamicsOption(const std::string& option);
// The frequency-domain blocks' options ("--peq" and the others): a forward FFT, the stage and
// the reverse FFT (the click suppressor alone). Some take no value, some an optional one.
bool IsSpectralOption(const std::string& option);
// Whether the option takes a value; *optional when it may be left out.
bool SpectralOptionTakesValue(const std::string& option, bool* optional);
bool ParseSpectralOption(const std::string& option, const std::string& text,
                         std::vector<ChainStage>* stages, std::string* error);
void PrepareSpectral(const HalvionQRT2::CHalvionQRT* engine, unsigned long rate);
// The monitor stages' printers learn the engine (for frame positions), the channel count and
// the rate before the run.
void PrepareMonitors(const HalvionQRT2::CHalvionQRT* engine, size_t channels, unsigned long rate,
                     const std::vector<ChainStage>& stages);

// Plays `in` (interleaved, `channels` channels, system channels of `mask`) through an engine made
// of the chain; `out` gets as many frames, one block of the engine later.
bool RunChain(const std::vector<ChainStage>& stages, const std::vector<float>& in, size_t channels,
              uint64_t mask, unsigned long rate, const ChainRun& run, std::vector<float>* out,
              size_t* outChannels, std::string* error);

// The linear map of the chain from input channels to output channels, where it has one (FFT
// pairs and delays count as identity): expected[out][in].
std::vector<std::vector<double>> ChainMatrix(const std::vector<ChainStage>& stages,
                                             size_t channels);

}  // namespace MacRender

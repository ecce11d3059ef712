// The effects-filter stage of the renderer: the whole filter as the wave miniport drives it.
// The input buffer becomes one stream of the filter's stream manager, effects are switched on
// through the filter's setter interfaces, and the render pass fills the device's cyclic buffer
// (the filter host of the effects tests stands for the miniport), which is played out as the
// device would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/audiofile/AudioBuffer.h"

struct FilterTarget {
    unsigned long rate = 48000;  // device rate
    // Speaker configuration code: 1 headphones, 2 stereo, 3 quad, 4 two speakers, 5 surround,
    // 6 5.1, 7 7.1, 19 and 20 the other six-channel layouts (output channels 2, 2, 4, 2, 4, 6,
    // 8, 6, 6).
    unsigned long speakerCode = 2;
    SampleKind sample = SampleKind::F32;  // device samples
    // 32-bit device samples carry the 24-bit value sign-extended in the low three bytes
    // (written out as 32-bit samples); otherwise in the upper three.
    bool low24 = false;
    bool dither = false;  // 16-bit output only
    bool environment = false;
    bool upmix = false;
    // Matrix decoders of stereo streams: the Pro Logic IIx-type decoder's mode (0..10), the
    // Neo-type decoder's (1..3); -1 off.
    int proLogic = -1;
    int neo = -1;
    int sfx = -1;  // surround headphone: -1 off, 0 speaker mode, 1 headphone mode
    int sfxRoom = 1;
    double sfxLevel = 0.0;  // dB, 0..6.02
    int virtualBass = -1;   // level, -1 off
    int bassCutoff = 150;   // Hz
    int bassMode = 0;
    int adaptiveVolume = -1;  // target level 0..100, -1 off
    int voiceClarity = -1;    // level, -1 off
    int brilliance = -1;      // level, -1 off
    // Dolby Headphone: -1 off, 1 headphones, 0 two speakers; its room (-1: 1 for headphones,
    // 4 for speakers).
    int dolby = -1;
    int dolbyRoom = -1;
    bool dolbyV2 = false;  // Dolby Headphone V2, headphones only
    // Karaoke: vocal fading at a level in percent (100 removes the centre) and key shift by
    // semitones; both go on through the karaoke switch. -1 / kNoKeyShift: off.
    static constexpr int kNoKeyShift = 99;
    int vocalFading = -1;
    int keyShift = kNoKeyShift;
    // Global reverb: the EAX 2.0 environment preset (0 generic .. 25 psychotic) set through the
    // listener property set of the streams' voices, which then play as 3D voices at the
    // listener; -1 off.
    int reverb = -1;
    // Seconds rendered past the end of the last stream: by default enough for the path's
    // latency (at most about 40 ms) and the virtualisers' head responses; longer for reverb and
    // room tails.
    static constexpr double kFlushSeconds = 0.1;
    double tailSeconds = kFlushSeconds;
    // Virtual surround: -1 off, 1 headphones, 0 two speakers; its centre and bass levels (0:
    // off) and, for speakers, the spread.
    int vsurround = -1;
    double vsCentre = 0.0;
    double vsBass = 0.0;
    double vsSpread = 0.0;
    // The filter data file the filter finds in its system folder (Dolby Headphone's filters);
    // empty: none. Only Dolby Headphone reads it, so the default file is put there only for
    // it; one given on the command line always is.
    std::string filterData;
    bool filterDataGiven = false;
    // Ten-band equaliser: (band 0..9, dB) pairs; on when any is given. The band meter's ten
    // levels go into the report.
    std::vector<std::pair<int, double>> eqBands;
    bool bandMeter = false;
    int smartVolume = -1;         // smart volume mode: 0 limiting, 1 levelling; -1 the default
    double levelCeilingDb = 1.0;  // its ceiling, -96..0 dB; above 0 the default (0 dB)
    // Speakers by the setters' type (0 front left, 1 front right, 2 centre, 3 LFE, 4 side
    // left, 5 side right, 6 back left, 7 back right) at x (right), y (up), z (front) metres:
    // the speaker shifter's placements, or the real speakers of virtual speaker placement
    // (x and z only).
    struct Speaker {
        int type;
        double x, y, z;
    };
    std::vector<Speaker> shifted;
    std::vector<Speaker> placed;
};

struct FilterReport {
    std::string chain;  // the configuration and the stages switched on
    size_t framesIn = 0, framesOut = 0;
    size_t passes = 0;  // render passes of the filter
    unsigned long internalRate = 0;
    std::string bandLevels;  // the band meter's ten levels in dB, with --band-meter
};

// Output channels of a speaker configuration code.
int SpeakerCodeChannels(unsigned long code);

// The 26 environment names (generic .. psychotic), by preset index.
extern const char* const kReverbPresetNames[26];

// One stream of the stream manager: its audio and when it starts. With `read` the frames come
// from it as the stream plays them (`audio` then gives the format and holds no samples, and
// `frames` says how many `read` has): `read(to, n)` puts up to n frames in the stream's form
// into `to` and returns how many (fewer only at the end).
struct FilterStream {
    const AudioBuffer* audio;
    double startSeconds = 0;
    std::function<size_t(uint8_t* to, size_t frames)> read;
    size_t frames = 0;
};

// Where the device's output goes a piece at a time (interleaved frames in the target's form,
// in file order); false stops the render with `error` set.
using FilterOutput = std::function<bool(const uint8_t* frames, size_t count, std::string* error)>;

// Renders the streams (any rate the voices take, 1 to 8 channels, or 1 or 2 of at most 16 bits
// with the global reverb) into `out` at the target's rate and speaker configuration: as many
// frames as the last stream lasts at the device rate. `progress`, when given, is told the
// fraction done now and then. With `output` the frames go to it as they are played and `out`
// keeps the format alone.
bool RenderThroughFilter(const std::vector<FilterStream>& streams, const FilterTarget& target,
                         AudioBuffer* out, FilterReport* report, std::string* error,
                         const std::function<void(double)>& progress = {},
                         const FilterOutput& output = {});

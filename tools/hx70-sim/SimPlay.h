// hx70-sim's player: a WAV file through render pin 0 of the headset's render filter, what the
// headset received written to a WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mmreg.h>

#include "tools/audiofile/AudioBuffer.h"

#include "tools/wincomputer/WinComputer.h"

namespace hx70sim {

struct SPlayOptions {
    std::string Input;      // the file played
    std::string DeviceOut;  // where what reached the headset goes (empty: nowhere)
    unsigned Streams = 1;   // copies played as that many pins at once
    bool RealTime = false;
    double ExpectTone = 0;  // the frequency the file's tone must arrive at (0: not checked)
    bool OneStream = false; // the build's render pin takes one stream at a time
};

// The file's samples as pin 0 takes them (16-bit for a float file) and their format; false with
// a message on stderr. The file as read goes to *audio when given.
bool LoadPlayFile(const std::string& path, std::vector<uint8_t>* pcm, WAVEFORMATEX* format,
                  AudioBuffer* audio = nullptr);

// The frequency of the tone in channel 0 of interleaved samples of `format` (2 to 4 bytes), from
// its rising zero crossings between the first and the last sound; 0 when there is no tone.
double ToneFrequency(const std::vector<UCHAR>& bytes, const WAVEFORMATEX& format, ULONG rate);

// 0 when the file played and what reached the headset was written.
int Play(win_computer::CComputer& computer, const SPlayOptions& options);

}  // namespace hx70sim

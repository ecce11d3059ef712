// WAV files in and out: RIFF WAVE files of integer PCM (8 to 32-bit) or IEEE float (32 or
// 64-bit) samples, in the plain or the extensible format chunk. Multichannel files are in WAV
// order: FL FR FC LFE BL BR SL SR (5.1: FL FR FC LFE BL BR, quad: FL FR BL BR); a file's channel
// mask, when it has one, puts its channels in that order, and every file written with more than two
// channels carries the mask (WAVEFORMATEXTENSIBLE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/audiofile/AudioBuffer.h"
#include "tools/audiofile/OutputFile.h"

// What reading found that the caller should say.
struct WavReadNotes {
    size_t nonFinite = 0;        // float samples that were NaN or infinite: played as silence
    size_t beyondFullScale = 0;  // float samples beyond +-1: clipped
    bool reordered = false;      // the channel mask put the channels into WAV order
    uint32_t channelMask = 0;    // the extensible format's channel mask (0 without one)
};

// 16-bit, 24-bit and 32-bit integer files keep their sample format; 8-bit and float files are
// read as float. Unsigned 8-bit buffers are written as such. False with a message for a file that
// cannot be read, is no WAV file of those encodings, is cut short (its data chunk claims more
// than it holds) or holds no frame. A pipe or FIFO is read as it comes. The output path is
// written as COutputFile writes it.
bool ReadWav(const std::string& path, AudioBuffer* audio, std::string* error,
             WavReadNotes* notes = nullptr);
bool WriteWav(const std::string& path, const AudioBuffer& audio, std::string* error);

// A WAV file written a piece at a time: the bytes WriteWav writes for the same frames, through
// a COutputFile: a plain file is made under a temporary name beside it and takes its own name
// at Close, so a run that stops early leaves nothing half-written behind.
class CWavWriter {
public:
    CWavWriter() = default;
    ~CWavWriter();  // an open file that was not closed is removed
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    bool Open(const std::string& path, unsigned long rate, int channels, SampleKind sample,
              std::string* error);
    // Frames in the buffer's interleaved form.
    bool Write(const uint8_t* frames, size_t count, std::string* error);
    bool Close(std::string* error);
    size_t Frames() const { return m_nFrames; }

private:
    // The output's stdio buffer, left uninitialised (its pages are touched only as stdio fills
    // them); declared first, it outlives the file.
    std::unique_ptr<char[]> m_buffer;
    COutputFile m_file;
    std::string m_path;
    unsigned long m_nRate = 0;
    int m_nChannels = 0;
    SampleKind m_sample = SampleKind::S16;
    size_t m_nFrames = 0;
};

// A WAV file of 16, 24 or 32-bit integer samples read a piece at a time: the bytes ReadWav
// reads, for regular files that ReadWav reads as they stand (in WAV order). Open says false
// with `error` left empty for any other file (a pipe among them): ReadWav reads it whole.
class CWavStream {
public:
    CWavStream() = default;
    ~CWavStream();
    CWavStream(const CWavStream&) = delete;
    CWavStream& operator=(const CWavStream&) = delete;

    bool Open(const std::string& path, std::string* error);
    // Up to `frames` frames into `to`; fewer only at the end.
    size_t Read(uint8_t* to, size_t frames);

    unsigned long Rate() const { return m_nRate; }
    int Channels() const { return m_nChannels; }
    SampleKind Sample() const { return m_sample; }
    size_t Frames() const { return m_nFrames; }

private:
    void* m_pFile = nullptr;  // FILE, at the next frame
    unsigned long m_nRate = 0;
    int m_nChannels = 0;
    SampleKind m_sample = SampleKind::S16;
    size_t m_nFrames = 0;
    size_t m_nLeft = 0;  // frames not yet read
};

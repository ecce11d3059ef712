// Builds spherical base images for the tests: rings of points with per-channel responses, the
// channel map and a root, in the engine's chunked little-endian layout. Fields can be altered
// afterwards through the offsets it records.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace SpatialTest {

// Points have no position of their own in the image: only the elevation is written, and points
// sets how many follow.
struct Ring {
    float elevation = 0.0f;
    uint32_t points = 0;
};

// The defaults give a 580-byte image: root 56, map 24, level set 20, then 4 points of 16 + 2 × 52
// bytes. Build writes mask, map and channels as given without checking that they agree, so a test
// can make them differ.
struct ImageSpec {
    std::vector<Ring> rings{{0.0f, 4}};
    uint32_t channels = 2;  // root field and channels written per point
    uint32_t samples = 8;   // per response
    uint64_t mask = 0x3;
    std::vector<uint32_t> map{0, 1};
    bool withMap = true;
    uint32_t rate = 48000;
    // Sample value of point p, channel c, sample t.
    float (*value)(uint32_t p, uint32_t c, uint32_t t) = nullptr;
};

// Positions are kept as offsets, not pointers, because the byte vector reallocates as it grows.
class CImage {
public:
    std::vector<uint8_t> bytes;
    std::vector<size_t> levelOffsets;
    // Point p, counted across rings, and channel c are at index p × channels + c. An entry is the
    // start of the header; the sample count follows at +16 and the samples from +20.
    std::vector<size_t> irOffsets;  // image order
    size_t mapOffset = 0;

    // Overwrites four bytes that must already exist. memcpy avoids any demand on the alignment of
    // the offset.
    void Put32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    uint32_t Get32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    }
    void Append32(uint32_t v) {
        const size_t at = bytes.size();
        bytes.resize(at + 4);
        Put32(at, v);
    }
    void AppendF(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        Append32(v);
    }
    // Appends 16 bytes: the type, a zero word, the link to the next sibling at +8 and the distance
    // to the first child at +12. Zero in the last two means there is none, so Link and Sub are
    // called only where a neighbour exists.
    size_t Header(uint32_t type) {
        const size_t at = bytes.size();
        Append32(type);
        Append32(0);
        Append32(0);
        Append32(0);
        return at;
    }
    // Distances count from the start of the chunk that holds the field, not from the field: a
    // level set at 80 with its first point at 100 stores 20.
    void Link(size_t from, size_t to) { Put32(from + 8, uint32_t(to - from)); }
    void Sub(size_t parent, size_t child) { Put32(parent + 12, uint32_t(child - parent)); }

    static CImage Build(const ImageSpec& s) {
        CImage im;
        im.Header(0x1);
        im.Put32(12, 56);
        // Zero-fills the root up to 56 bytes, so the fields written next at 40, 48 and 52 exist.
        im.bytes.resize(56, 0);
        std::memcpy(&im.bytes[40], &s.mask, 8);
        im.Put32(48, s.rate);
        im.Put32(52, s.channels);
        size_t previous = 0;
        bool first = true;
        // Chains the root's children: the first one is entered in the root, a later one is linked
        // from the one before. Without a map the first ring becomes the first child.
        auto child = [&](size_t at) {
            if (first) {
                im.Sub(0, at);
                first = false;
            } else {
                im.Link(previous, at);
            }
            previous = at;
        };
        if (s.withMap) {
            im.mapOffset = im.Header(0x21);
            for (uint32_t e : s.map) {
                im.Append32(e);
            }
            child(im.mapOffset);
        }
        uint32_t p = 0;
        size_t previousLevel = 0;
        for (size_t r = 0; r < s.rings.size(); ++r) {
            const size_t level = im.Header(0x31);
            im.AppendF(s.rings[r].elevation);
            im.levelOffsets.push_back(level);
            if (r == 0) {
                child(level);
            } else {
                im.Link(previousLevel, level);
            }
            previousLevel = level;
            size_t previousPoint = 0;
            // p runs on across rings, so points of different rings get different default samples.
            for (uint32_t i = 0; i < s.rings[r].points; ++i, ++p) {
                const size_t point = im.Header(0x131);
                if (i == 0) {
                    im.Sub(level, point);
                } else {
                    im.Link(previousPoint, point);
                }
                previousPoint = point;
                size_t previousIR = 0;
                for (uint32_t c = 0; c < s.channels; ++c) {
                    const size_t ir = im.Header(0x1131);
                    im.irOffsets.push_back(ir);
                    im.Append32(s.samples);
                    for (uint32_t t = 0; t < s.samples; ++t) {
                        // Default values tell where a sample came from: point 2, channel 1, sample
                        // 3 gives 21.003.
                        im.AppendF(s.value ? s.value(p, c, t) : float(p * 10 + c) + 0.001f * t);
                    }
                    if (c == 0) {
                        im.Sub(point, ir);
                    } else {
                        im.Link(previousIR, ir);
                    }
                    previousIR = ir;
                }
            }
        }
        // The root's link field holds the total size, known only once everything has been
        // appended.
        im.Put32(8, uint32_t(im.bytes.size()));
        return im;
    }
};

inline std::vector<uint8_t> ReadHeadBase() {
    std::ifstream f(HX_HEAD_BASE_72, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace SpatialTest

#include <string>

#include "mac/common/Log.h"

namespace SpatialTest {

// Receives log output for as long as it lives. The destructor sets the logger to null rather than
// to an earlier one, so two catchers must not overlap; end one scope before starting the next.
class CLogCatcher : public Common::ILogger {
public:
    CLogCatcher() { Common::CLogSettings::GetSingleton().SetLogger(this); }
    ~CLogCatcher() override { Common::CLogSettings::GetSingleton().SetLogger(nullptr); }
    void LogString(const char* text, const char*) override { lines.push_back(text); }
    // Matches a part of a line, so tests need not repeat the full message.
    bool Saw(const std::string& part) const {
        for (const std::string& l : lines) {
            if (l.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> lines;
};

}  // namespace SpatialTest

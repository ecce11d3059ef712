// Shared pieces of the block tests: a log catcher and unit set-ups.
#pragma once

#include <string>
#include <vector>

#include "mac/engine/blocks/tests/TestUnit.h"

namespace HalvionQRT2::Test {

// Registers itself as the singleton's logger for as long as it lives. The destructor passes
// nullptr, not the logger that was there before, so the lifetimes of two catchers must not
// overlap.
class CLogCatcher : public Common::ILogger {
public:
    CLogCatcher() { Common::CLogSettings::GetSingleton().SetLogger(this); }
    ~CLogCatcher() override { Common::CLogSettings::GetSingleton().SetLogger(nullptr); }
    void LogString(const char* text, const char*) override { lines.push_back(text); }
    bool Saw(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

inline ChanMask FirstChannels(size_t n) {
    ChanMask m;
    for (size_t i = 0; i < n; ++i)
        m.set(i);
    return m;
}

inline TestUnitSetup UnitSetup(ESignalBlockProcessor kind, size_t ins, size_t outs,
                               unsigned long frames = 64) {
    TestUnitSetup s;
    s.kind = kind;
    // Ends at the smallest exponent whose power of two reaches frames: 64 gives 6, 512 gives 9,
    // and a count between powers rounds up, 48 giving 6.
    unsigned long log2 = 0;
    while ((1ul << log2) < frames)
        ++log2;
    s.audio = {frames, log2, 48000};
    s.inMask = FirstChannels(ins);
    s.outMask = FirstChannels(outs);
    return s;
}

}  // namespace HalvionQRT2::Test

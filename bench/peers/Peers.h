// The side-by-side comparison program: every row runs the project's side and an outside
// library's side, or an outside program as a child process, on the same input, the two taking
// turns, and prints the median of the per-round ratios of their CPU times.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace peers {

struct Row {
    std::string name;
    double target = 1.0;
    // One unit of work each; `scale` divides its time (per band and channel, per frame).
    std::function<void()> project, peer;
    double projectScale = 1.0, peerScale = 1.0;
    // Sides that run another program: their time is the CPU time of the children they wait for.
    bool projectChildren = false, peerChildren = false;
    // Timed like the peer and taken from its time each round (the peer program's own work
    // without the filter compared).
    std::function<void()> peerBaseline;
    // Why the row cannot run here (a peer program missing): printed as a note, not a failure.
    std::string skipped;
};

struct Options {
    bool smoke = false;  // one short round per row: the program still runs every row
    int rounds = 11;
    double minSeconds = 0.02;  // CPU time of one side in one round
};

// Each group of rows is one source file; it adds its rows, whose sides keep what they need.
void AddFftRows(const Options& o, std::vector<Row>& rows);
void AddRateRows(const Options& o, std::vector<Row>& rows);
void AddKeyShiftRows(const Options& o, std::vector<Row>& rows);
void AddVoiceRows(const Options& o, std::vector<Row>& rows);
void AddMacRows(const Options& o, std::vector<Row>& rows);
void AddProgramRows(const Options& o, std::vector<Row>& rows);

// Keeps the compiler from dropping a result.
void Keep(const void* p);

// For rows whose peer is a program: its path on PATH (empty when missing), a run of it to its
// end with its output thrown away, a 32-bit float WAV of interleaved frames at 48000 Hz, and
// the program's temporary folder (removed at its end).
std::string ProgramOnPath(const std::string& name);
void RunProgram(const std::vector<std::string>& args);
void WriteFloatWav(const std::string& path, unsigned channels, const std::vector<float>& frames);
const std::string& TemporaryFolder();

}  // namespace peers

// Where the render pass spends its time. A host that wants to know (a benchmark, a profiling
// tool) installs a mark routine; the mixing nodes and the render chain's stages call it as they
// start and end. Without one, which is the driver's case, a stage pays one test of a pointer.
// Stages nest (a mixing node pulls its sources, the master node runs the render chain): the
// routine sees every start and end in order and may take a stage's time with or without what
// runs inside it.
#pragma once

enum class EFxStage : int {
    MixBuses,       // a mixing node's buses: its sources pulled and mixed, the blocks finished
    Voices,         // the voices' reads and resampling
    Positioning,    // position and pan nodes
    Sources3d,      // the 3D sources and their sends
    GlobalReverb,   // the global reverb engine
    UpmixDecoders,  // the matrix upmix decoders
    Rate441To48,    // the buses' 44.1 -> 48 kHz conversion
    Rate48To441,    // the buses' 48 -> 44.1 kHz conversion
    HalfBand,       // the buses' 2x conversions
    VoiceClarity,
    Brilliance,
    KeyShift,
    Layout,  // vocal fading, the mixed stereo input, folds and the virtualiser
    SpeakerShifter,
    DolbyHeadphone,
    Equalizer,
    VirtualBass,
    VirtualSpeaker,
    OutputRate,
    LevelStage,  // Adaptive Volume or smart volume
    Dither,
    DeviceWrite,
    Count
};

// The stage's name as the benchmarks print it.
const char* FxStageName(EFxStage stage);

using FxStageMarkRoutine = void (*)(EFxStage stage, bool start);

// The installed routine, or null. Set it while no render pass runs.
void SetFxStageMarkRoutine(FxStageMarkRoutine routine);
extern FxStageMarkRoutine g_pfnFxStageMark;

// Marks one stage for the scope's lifetime.
class CFxStageScope {
public:
    explicit CFxStageScope(EFxStage stage) : m_Stage(stage), m_pfn(g_pfnFxStageMark) {
        if (m_pfn) {
            m_pfn(m_Stage, true);
        }
    }
    ~CFxStageScope() {
        if (m_pfn) {
            m_pfn(m_Stage, false);
        }
    }
    CFxStageScope(const CFxStageScope&) = delete;
    CFxStageScope& operator=(const CFxStageScope&) = delete;

private:
    EFxStage m_Stage;
    FxStageMarkRoutine m_pfn;
};

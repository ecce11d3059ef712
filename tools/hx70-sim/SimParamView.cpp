// hx70-sim's view of an effects filter's stored settings.
#include "tools/hx70-sim/SimParamView.h"

#include <cstdlib>

#include <ks.h>
#include <ksmedia.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportRig.h"

namespace hx70sim {

namespace sim_param_view_detail {

// One word as the writer last stored it, loaded whole and without touching any mask.
template <class T>
double Peek(const T& word) {
    // The generic __atomic_load writes its result through a pointer, so one template serves float
    // words as well as integer ones, which __atomic_load_n would not. A double holds every 32-bit
    // integer and float exactly, so nothing is rounded on the way out.
    T value;
    __atomic_load(&word, &value, __ATOMIC_ACQUIRE);
    return double(value);
}

// One readable member: the name it is looked up by, a captureless lambda that loads one entry, and
// how many entries there are. The reader does not check its index, so a caller must compare it
// with count first, as CParamBlockView::Read does.
struct SField {
    const char* name;
    double (*read)(const CEffectParamBlock& b, size_t index);
    size_t count;
};

// The # operator makes the lookup name from the member itself, so the two cannot drift apart when
// a member is renamed. The reader ignores its index, and a count of 1 lets only index 0 through.
#define HX_VIEW_WORD(member) \
    { #member, [](const CEffectParamBlock& b, size_t) { return Peek(b.member); }, 1 }
// The count n has to be given by hand and must not exceed the member's declared length, because it
// is the only bound on the index.
#define HX_VIEW_ARRAY(member, n) \
    { #member, [](const CEffectParamBlock& b, size_t i) { return Peek(b.member[i]); }, n }
// Flattens a two-dimensional member row by row. With 10 columns, index 23 reads row 23 / 10 = 2,
// column 23 % 10 = 3. The columns argument must be the member's inner dimension, or indexes land
// on the wrong entries.
#define HX_VIEW_TABLE(member, rows, columns)                                        \
    {                                                                               \
        #member,                                                                    \
            [](const CEffectParamBlock& b, size_t i) {                              \
                return Peek(b.member[i / (columns)][i % (columns)]);                \
            },                                                                      \
            (rows) * (columns)                                                      \
    }

// Lookup takes the first row whose name matches, and Fields() lists the rows in this order. A
// member added to the block stays unknown to the view until it gets a row here.
const SField kFields[] = {
    // The enhancement engines.
    HX_VIEW_WORD(m_bVoiceClarityEnable),
    HX_VIEW_WORD(m_nVoiceClarityA),
    HX_VIEW_WORD(m_nVoiceClarityB),
    HX_VIEW_WORD(m_bVirtualBassEnable),
    HX_VIEW_WORD(m_nVirtualBassMode),
    HX_VIEW_WORD(m_nVirtualBassA),
    HX_VIEW_WORD(m_nVirtualBassB),
    HX_VIEW_WORD(m_bAdaptiveVolumeEnable),
    HX_VIEW_WORD(m_nAdaptiveVolumeA),
    HX_VIEW_WORD(m_nAdaptiveVolumeB),
    HX_VIEW_WORD(m_bAudioBrilliantEnable),
    HX_VIEW_WORD(m_nAudioBrilliant),
    // Smart volume and the level ceiling.
    HX_VIEW_WORD(m_nSmartVolume),
    HX_VIEW_WORD(m_nSmartVolumeWordB),
    HX_VIEW_WORD(m_nLevelCeiling),
    // Output and format.
    HX_VIEW_WORD(m_nSpeakerConfigCode),
    HX_VIEW_WORD(m_nOutputSampleFormat),
    HX_VIEW_WORD(m_nRateClass),
    HX_VIEW_WORD(m_nOutputOption1),
    HX_VIEW_WORD(m_nOutputOption2),
    HX_VIEW_WORD(m_nUpmixFlags),
    HX_VIEW_WORD(m_nUpmixOption),
    HX_VIEW_WORD(m_bLfeMute),
    HX_VIEW_WORD(m_bDitherEnable),
    HX_VIEW_WORD(m_bVSpeakerBypass),
    HX_VIEW_ARRAY(m_aChannelLevel, kMixChannels),
    HX_VIEW_ARRAY(m_aChannelLevelDb, kMixChannels),
    HX_VIEW_ARRAY(m_afChannelGain, kChannelGains),
    // Equaliser.
    HX_VIEW_WORD(m_bEqEnable),
    HX_VIEW_TABLE(m_aEqBandGain, kMixChannels, kEqBands),
    HX_VIEW_WORD(m_bBandMeterEnable),
    // Surround virtualisers and the environment.
    HX_VIEW_WORD(m_bVirtualSurroundHpEnable),
    HX_VIEW_WORD(m_bVirtualSurroundSpkEnable),
    HX_VIEW_WORD(m_nHpWordA),
    HX_VIEW_WORD(m_nHpWordB),
    HX_VIEW_WORD(m_nSpkWordA),
    HX_VIEW_WORD(m_nSpkWordB),
    HX_VIEW_WORD(m_fSpkFloatC),
    HX_VIEW_WORD(m_fHpFloatA),
    HX_VIEW_WORD(m_fHpFloatB),
    HX_VIEW_WORD(m_fSpkFloatA),
    HX_VIEW_WORD(m_fSpkFloatB),
    HX_VIEW_WORD(m_bSfxEnable),
    HX_VIEW_WORD(m_nSfxSpkRoom),
    HX_VIEW_WORD(m_nSfxHpRoom),
    HX_VIEW_WORD(m_nSfxMode),
    HX_VIEW_WORD(m_nSfxOptionA),
    HX_VIEW_WORD(m_nSfxOptionB),
    HX_VIEW_WORD(m_nSfxOptionC),
    HX_VIEW_WORD(m_nSfxOptionD),
    HX_VIEW_WORD(m_fSfxLevel),
    HX_VIEW_ARRAY(m_aEnvironment, kEnvironmentWords),
    HX_VIEW_ARRAY(m_aProLogic, kProLogicWords),
    HX_VIEW_WORD(m_bDolbyHpEnable),
    HX_VIEW_WORD(m_bDolbyHpV2Enable),
    HX_VIEW_WORD(m_nDolbyHpRoom),
    HX_VIEW_WORD(m_bDolbySpkEnable),
    HX_VIEW_WORD(m_nDolbySpkRoom),
    HX_VIEW_ARRAY(m_aVSpeakerMode, 3),
    HX_VIEW_WORD(m_nVSpeakerLevel),
    HX_VIEW_WORD(m_nVSpeakerDistance),
    HX_VIEW_WORD(m_fVSpeakerGain),
    HX_VIEW_ARRAY(m_a3dSourceWord, 5),
    HX_VIEW_WORD(m_f3dSourceFactor),
    // Speaker shifter.
    HX_VIEW_WORD(m_bSpeakerShifterEnable),
    HX_VIEW_WORD(m_fReferenceDistance),
    HX_VIEW_ARRAY(m_afSpeakerAzimuth, kMixChannels),
    HX_VIEW_ARRAY(m_afSpeakerDistance, kMixChannels),
    HX_VIEW_ARRAY(m_aSpeakerGainDb, kMixChannels),
    // Karaoke.
    HX_VIEW_WORD(m_bKaraoke),
    HX_VIEW_WORD(m_bKeyShift),
    HX_VIEW_WORD(m_bVocalFading),
    HX_VIEW_WORD(m_nKeyShiftLevel),
    HX_VIEW_WORD(m_nVocalFadingLevel),
    // Global reverb.
    HX_VIEW_ARRAY(m_aGlobalReverbPair, 2),
    HX_VIEW_WORD(m_bGlobalReverbPairSet),
    HX_VIEW_WORD(m_nReverbReturnFront),
    HX_VIEW_WORD(m_nReverbReturnRear),
};

#undef HX_VIEW_WORD
#undef HX_VIEW_ARRAY
#undef HX_VIEW_TABLE

}  // namespace sim_param_view_detail

// Works in two steps: settle on a subdevice name, then follow it from miniport to effects filter
// to block. A missing link at any step comes out as null, which callers must test before building
// a view.
const CEffectParamBlock* CParamBlockView::Find(const std::string& suffix) {
#if defined(HX_WIN8)
    // The Windows 8 build of the driver has no effects filter.
    (void)suffix;
    return nullptr;
#else
    // Widens each char to one UTF-16 unit without decoding, which gives the right text for ASCII
    // suffixes only.
    std::u16string name(suffix.begin(), suffix.end());
    // With no suffix, the full name of the first filter in the render category becomes the suffix
    // to search for, so both cases share the lookup below.
    if (name.empty()) {
        for (const miniport_rig::SWaveFilter& f : miniport_rig::CRig::WaveFilters()) {
            for (const GUID& g : f.Categories)
                if (IsEqualGUID(g, KSCATEGORY_RENDER))
                    name = f.Name;
            if (!name.empty())
                break;
        }
        // Still empty means no named render filter was found. Stopping here keeps an empty name
        // from reaching FindMiniport.
        if (name.empty())
            return nullptr;
    }
    CKernelLibWaveCyclic* miniport = miniport_rig::CRig::FindMiniport(name);
    IEffectFilter* filter = miniport ? miniport->GetEffectFilter() : nullptr;
    // A wave miniport's effects filter is always the driver context it made.
    auto* context = filter ? static_cast<CWdmDriverContext*>(filter) : nullptr;
    // The cast above is static and checks nothing at run time, so it holds only while the
    // miniport's effects filter really is a CWdmDriverContext.
    return context ? context->ParamBlock() : nullptr;
#endif
}

// Splits the text into a name and an index, then searches kFields. *value is written only when the
// result is true, so on failure the caller's variable keeps what it had.
bool CParamBlockView::Read(const std::string& field, double* value) const {
    namespace d = sim_param_view_detail;
    std::string name = field;
    // A name without brackets keeps index 0, so an array's bare name reads its first entry.
    size_t index = 0;
    const size_t open = field.find('[');
    if (open != std::string::npos) {
        char* end = nullptr;
        const unsigned long i = std::strtoul(field.c_str() + open + 1, &end, 10);
        // Requires at least one number character, then a closing bracket as the very last
        // character: "[]", "[3" and "[3]x" all fail. strtoul accepts a minus sign, but "[-1]"
        // wraps to a huge value that the range test below turns away.
        if (end == field.c_str() + open + 1 || *end != ']' || end[1] != '\0')
            return false;
        index = size_t(i);
        name.resize(open);
    }
    for (const d::SField& f : d::kFields)
        if (name == f.name) {
            // This test is what keeps the reader inside the member. For a count of 2, indexes 0
            // and 1 pass and 2 fails.
            if (index >= f.count)
                return false;
            *value = f.read(m_Block, index);
            return true;
        }
    return false;
}

// Gives bare names without entry counts, so an array or table appears once.
std::vector<std::string> CParamBlockView::Fields() {
    std::vector<std::string> out;
    for (const sim_param_view_detail::SField& f : sim_param_view_detail::kFields)
        out.push_back(f.name);
    return out;
}

}  // namespace hx70sim

#include "tools/hx70-sim/SimEffectFields.h"

#include <cstdlib>
#include <cstring>

#include <ks.h>
#include <ksmedia.h>

#include "platform/contract/EffectSettings.h"
#include "tools/hx70-sim/SimEffects.h"

namespace hx70sim {

namespace sim_effect_fields_detail {

constexpr LONG kNoItem = -1;

// Where a field's value lies in the GET of its effect-settings id: the item asked for (the
// item-addressed nodes answer {item, value}), the byte it starts at, and whether it is a byte
// (a switch) or a 32-bit word; `count` fields of `stride` bytes for an array.
struct SField {
    const char* name;
    ULONG id;
    LONG item;
    ULONG at;
    bool byte;
    ULONG count = 1;
    ULONG stride = 4;
};

const SField kFields[] = {
    // The enhancement node's records: {enable, level, noise suppression}, {enable, mode, level,
    // cut-off}, {enable, level, mode}, {enable, level}.
    {"m_bVoiceClarityEnable", ULONG(kEffectIdVoiceClarity), kNoItem, 0, false},
    {"m_nVoiceClarityA", ULONG(kEffectIdVoiceClarity), kNoItem, 4, false},
    {"m_nVoiceClarityB", ULONG(kEffectIdVoiceClarity), kNoItem, 8, false},
    {"m_bVirtualBassEnable", ULONG(kEffectIdVirtualBass), kNoItem, 0, false},
    {"m_nVirtualBassMode", ULONG(kEffectIdVirtualBass), kNoItem, 4, false},
    {"m_nVirtualBassA", ULONG(kEffectIdVirtualBass), kNoItem, 8, false},
    {"m_nVirtualBassB", ULONG(kEffectIdVirtualBass), kNoItem, 12, false},
    {"m_bAdaptiveVolumeEnable", ULONG(kEffectIdAdaptiveVolume), kNoItem, 0, false},
    {"m_nAdaptiveVolumeB", ULONG(kEffectIdAdaptiveVolume), kNoItem, 4, false},
    {"m_nAdaptiveVolumeA", ULONG(kEffectIdAdaptiveVolume), kNoItem, 8, false},
    {"m_bAudioBrilliantEnable", ULONG(kEffectIdAudioBrilliant), kNoItem, 0, false},
    {"m_nAudioBrilliant", ULONG(kEffectIdAudioBrilliant), kNoItem, 4, false},
    // The equaliser's enable item, the surround-headphone switch (the whole record's node, the
    // one the configuration library sets), the Dolby headphone record's enable byte and the Pro
    // Logic IIx record's words.
    {"m_bEqEnable", ULONG(kNodeEqualizer), 10, 4, true},
    {"m_bSfxEnable", ULONG(kNodeSfxExtended), kNoItem, 0, false},
    {"m_bDolbyHpEnable", ULONG(kNodeDolbyHeadphone), kNoItem, 0, true},
    {"m_aProLogic", ULONG(kNodeProLogicIIx), kNoItem, 0, false, 5, 4},
    // The karaoke node's items: karaoke, key shift and its level, vocal fading and its level.
    {"m_bKaraoke", ULONG(kNodeKaraoke), 0, 4, true},
    {"m_bKeyShift", ULONG(kNodeKaraoke), 1, 4, true},
    {"m_nKeyShiftLevel", ULONG(kNodeKaraoke), 2, 4, false},
    {"m_bVocalFading", ULONG(kNodeKaraoke), 3, 4, true},
    {"m_nVocalFadingLevel", ULONG(kNodeKaraoke), 4, 4, false},
};

// The wave filter a field is read on.
const win_computer::SWaveFilter* FilterOf(const std::vector<win_computer::SWaveFilter>& filters,
                                          const std::string& suffix) {
    const std::u16string name(suffix.begin(), suffix.end());
    for (const win_computer::SWaveFilter& f : filters) {
        if (name.empty()) {
            for (const GUID& g : f.Categories)
                if (IsEqualGUID(g, KSCATEGORY_RENDER))
                    return &f;
        } else if (f.Name.size() >= name.size() &&
                   f.Name.compare(f.Name.size() - name.size(), name.size(), name) == 0) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace sim_effect_fields_detail

bool ReadEffectField(win_computer::CComputer& computer, const std::string& suffix,
                     const std::string& field, double* value) {
    namespace d = sim_effect_fields_detail;
    std::string name = field;
    ULONG index = 0;
    const size_t open = field.find('[');
    if (open != std::string::npos) {
        char* end = nullptr;
        const unsigned long i = std::strtoul(field.c_str() + open + 1, &end, 10);
        if (end == field.c_str() + open + 1 || *end != ']' || end[1] != '\0')
            return false;
        index = ULONG(i);
        name.resize(open);
    }
    const d::SField* f = nullptr;
    for (const d::SField& candidate : d::kFields)
        if (name == candidate.name)
            f = &candidate;
    if (!f || index >= f->count)
        return false;
    const std::vector<win_computer::SWaveFilter> filters = win_computer::WaveFilters();
    const win_computer::SWaveFilter* filter = d::FilterOf(filters, suffix);
    HANDLE h = nullptr;
    if (!filter || !NT_SUCCESS(computer.Open(filter->Link, &h)))
        return false;
    std::vector<ULONG> parts{f->id};
    if (f->item != d::kNoItem)
        parts.push_back(ULONG(f->item));
    std::vector<UCHAR> bytes;
    CHxKsControl ks(computer.Process(), h);
    const NTSTATUS status = GetEffect(ks, parts, &bytes);
    computer.Close(h);
    const size_t at = f->at + size_t(index) * f->stride;
    if (!NT_SUCCESS(status) || bytes.size() < at + (f->byte ? 1 : 4))
        return false;
    if (f->byte) {
        *value = bytes[at];
    } else {
        LONG word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        *value = word;
    }
    return true;
}

std::vector<std::string> EffectFieldNames() {
    std::vector<std::string> out;
    for (const sim_effect_fields_detail::SField& f : sim_effect_fields_detail::kFields)
        out.push_back(f.name);
    return out;
}

}  // namespace hx70sim

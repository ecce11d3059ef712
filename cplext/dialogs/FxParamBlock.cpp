// The DTS parameter block: its mode defaults, its reading and writing by instance and write group,
// and the twelve mode presets (property ids 3 to 14) with the mode selection.
#include <cstring>

#include "cplext/dialogs/FxParamStore.h"

namespace fx_param_block {

// Moves whole settings of 27 four-byte fields between the instances of a property store, where
// instance 0 is the setting in force and 1 to 12 are the mode presets. A load, save or copy fills
// a block with the source mode's defaults, overlays what the source instance holds, then writes
// one group or the whole block to the target. Anything the store lacks therefore arrives as a
// default. The preset operations hold the re-entrant lock across these steps. Positions double as
// offsets into the block, so the order table and the parameter table are compared at compile time.
constexpr bool PositionsMatchTable() {
    for (int i = 0; i < 27; ++i)
        if (DtsInfo(kDtsBlockOrder[i]).position != i + 1)
            return false;
    return true;
}
static_assert(PositionsMatchTable());

// A field's 32 bits by position 1 to 27.
uint32_t Bits(const DtsParamBlock& block, int position) {
    // Position 1 lies at offset 0 and position 27 at offset 104. A parameter outside the block has
    // position 0 and must not get here, since its offset would be -4.
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&block) + 4 * (position - 1), 4);
    return v;
}
void SetBits(DtsParamBlock& block, int position, uint32_t v) {
    std::memcpy(reinterpret_cast<unsigned char*>(&block) + 4 * (position - 1), &v, 4);
}
template <class V>
uint32_t BitsOf(V value) {
    uint32_t v;
    static_assert(sizeof(V) == 4);
    // Copying the bytes keeps the representation: 1.0f becomes 0x3F800000, not the integer 1.
    std::memcpy(&v, &value, 4);
    return v;
}
template <class V>
V ValueOf(uint32_t bits) {
    V v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// The mode defaults: the parameters that differ by mode, in the columns other, 0/6, 1/7, 2/8,
// 3/9, 4/10 and 5/11, and those that do not.
struct ModeRow {
    DtsParam param;
    float column[7];
};
// Index 0 serves modes above 11; modes that differ by 6 share one of the other six columns.
constexpr ModeRow kModeRows[] = {
    {DtsParam::MainSwitch, {1, 1, 1, 1, 1, 1, 1}},
    {DtsParam::HeadphoneOutput, {0, 0, 1, 0, 1, 0, 1}},
    {DtsParam::MainLevel, {0.0f, 0.1f, 0.1f, 0.0f, 0.3f, 1.0f, 1.0f}},
    {DtsParam::Tuning1, {15, 10, 10, 10, 10, 10, 10}},
    {DtsParam::Extra1, {0, 0, 1, 0, 1, 0, 1}},
    {DtsParam::SecondLevel, {0.0f, 2.0f, 2.0f, 1.0f, 1.0f, 0.0f, 1.0f}},
    {DtsParam::Feature1Switch, {1, 1, 0, 1, 1, 1, 1}},
    {DtsParam::Feature1Amount, {0.0f, 3.0f, 1.0f, 2.0f, 1.0f, 3.0f, 3.0f}},
    {DtsParam::Tuning2, {100, 300, 50, 300, 50, 300, 50}},
    {DtsParam::Extra2, {1, 1, 0, 1, 0, 1, 0}},
    {DtsParam::HeadphoneOnlySwitch, {0, 0, 0, 0, 1, 0, 1}},
    {DtsParam::Feature3Switch, {0, 1, 1, 1, 1, 1, 1}},
    {DtsParam::Feature3LevelB, {0.5f, 0.3f, 0.3f, 0.5f, 0.4f, 0.6f, 0.7f}},
    {DtsParam::Feature3LevelA, {0.5f, 0.3f, 0.3f, 0.5f, 0.4f, 0.6f, 0.7f}},
    {DtsParam::Tuning7, {0, 1, 0, 1, 0, 1, 0}},
};
struct FixedValue {
    DtsParam param;
    float value;
};
constexpr FixedValue kFixedValues[] = {
    {DtsParam::Feature2SpeakerSwitch, 0},
    {DtsParam::Feature2Amount, 4},
    {DtsParam::Tuning3, 1.0f},
    {DtsParam::Tuning4, 10},
    {DtsParam::Feature2HeadphoneSwitch, 0},
    {DtsParam::Tuning5, -11},
    {DtsParam::Extra3, 0.5f},
    {DtsParam::Tuning6, 70},
    {DtsParam::Extra4, 85},
    {DtsParam::Extra5, 1},
    {DtsParam::Tuning8, 0},
    {DtsParam::DialogOpened, 0},
};
// Each block parameter belongs in exactly one of the two tables: 15 rows by mode and 12 fixed ones
// make the 27 positions.
static_assert(sizeof(kModeRows) / sizeof(kModeRows[0]) +
                  sizeof(kFixedValues) / sizeof(kFixedValues[0]) ==
              27);

// A default in the field's own representation.
uint32_t DefaultBits(DtsParam p, float value) {
    // The tables hold floats for all kinds, so the kind decides the conversion. Tuning5's -11 has
    // to pass through LONG to become 0xFFFFFFF5, because converting a negative float to an
    // unsigned type is undefined.
    switch (DtsInfo(p).kind) {
        case DtsKind::Real:
            return BitsOf(value);
        case DtsKind::Signed:
            return BitsOf(LONG(value));
        default:
            return BitsOf(ULONG(value));
    }
}

}  // namespace fx_param_block

int CFxParamStore::FillModeDefaults(ULONG mode, DtsParamBlock* block) {
    using namespace fx_param_block;
    const bool known = mode <= 11;
    // Without a block the call only tells whether the mode is known: 0 for yes, 1 for no.
    if (!block)
        return known ? 0 : 1;
    // Mode 8 gives 8 % 6 = 2 and so column 3, where SecondLevel is 1.0 and Feature1Amount 2.0. An
    // unknown mode still fills the block, from column 0, but returns 1.
    const int column = known ? 1 + int(mode % 6) : 0;
    for (const ModeRow& row : kModeRows)
        SetBits(*block, DtsInfo(row.param).position, DefaultBits(row.param, row.column[column]));
    for (const FixedValue& fixed : kFixedValues)
        SetBits(*block, DtsInfo(fixed.param).position, DefaultBits(fixed.param, fixed.value));
    return known ? 0 : 1;
}

ULONG CFxParamStore::PresetSlotOf(ULONG mode) {
    // Mode 0 goes to slot 1 (property id 3) and mode 11 to slot 12 (id 14). Slot 0 is never
    // returned, so a preset write cannot land on the values in force.
    return mode <= 11 ? mode + 1 : 7;
}

int CFxParamStore::ReadBlock(DtsParamBlock* block, ULONG instance) {
    using namespace fx_param_block;
    // A null block gives the same 0 as a completed read.
    if (!block)
        return 0;
    CFxLockGuard hold(m_lock);
    for (int position = 1; position <= 27; ++position) {
        if (position == 2)
            continue;  // HeadphoneOutput keeps what the caller put there
        const DtsParamInfo& info = DtsInfo(kDtsBlockOrder[position - 1]);
        // A missing value or a failed read keeps the field.
        switch (info.kind) {
            case DtsKind::Switch:
            case DtsKind::Unsigned: {
                ULONG v = 0;
                const HRESULT hr = info.kind == DtsKind::Switch ? ReadBool(info.key, &v, instance)
                                                                : ReadUInt(info.key, &v, instance);
                // Only a failed or empty read keeps the field. A value stored under another
                // variant type reads as a successful 0 and replaces it, and no range is tested
                // here.
                if (SUCCEEDED(hr))
                    SetBits(*block, position, BitsOf(v));
                break;
            }
            case DtsKind::Signed: {
                LONG v = 0;
                if (SUCCEEDED(ReadInt(info.key, &v, instance)))
                    SetBits(*block, position, BitsOf(v));
                break;
            }
            case DtsKind::Real: {
                float v = 0;
                if (SUCCEEDED(ReadFloat(info.key, &v, instance)))
                    SetBits(*block, position, BitsOf(v));
                break;
            }
            case DtsKind::GuidText:
                break;
        }
    }
    return 0;
}

int CFxParamStore::WriteGroup(const DtsParamBlock& block, ULONG instance, DtsGroup group) {
    using namespace fx_param_block;
    CFxLockGuard hold(m_lock);
    for (int position = 1; position <= 27; ++position) {
        const DtsParamInfo& info = DtsInfo(kDtsBlockOrder[position - 1]);
        // None selects all 27 positions here, which works because no block parameter belongs to
        // the None group.
        if (group != DtsGroup::None && info.group != group)
            continue;
        const uint32_t bits = Bits(block, position);
        // Single writes that fail are not retried; the block write still reports its result.
        switch (info.kind) {
            case DtsKind::Switch:
                WriteBool(info.key, bits, instance);
                break;
            case DtsKind::Unsigned:
                WriteUInt(info.key, bits, instance);
                break;
            case DtsKind::Signed:
                // The bits go back to the signed type first, so 0xFFFFFFF5 is stored as -11.
                WriteInt(info.key, ValueOf<LONG>(bits), instance);
                break;
            case DtsKind::Real:
                WriteFloat(info.key, ValueOf<float>(bits), instance);
                break;
            case DtsKind::GuidText:
                break;
        }
    }
    // The result is 0 whatever the single writes returned, so callers cannot tell a partial write
    // from it.
    return 0;
}

int CFxParamStore::WriteBlock(const DtsParamBlock& block, ULONG instance) {
    return WriteGroup(block, instance, DtsGroup::None);
}
int CFxParamStore::WriteVisibleGroup(const DtsParamBlock& block, ULONG instance) {
    return WriteGroup(block, instance, DtsGroup::Visible);
}
int CFxParamStore::WriteTuningGroup(const DtsParamBlock& block, ULONG instance) {
    return WriteGroup(block, instance, DtsGroup::Tuning);
}
int CFxParamStore::WriteExtraGroup(const DtsParamBlock& block, ULONG instance) {
    return WriteGroup(block, instance, DtsGroup::Extra);
}

int CFxParamStore::SaveVisibleGroupToPreset(ULONG mode) {
    CFxLockGuard hold(m_lock);
    DtsParamBlock block{};
    FillModeDefaults(mode, &block);
    // The values in force overlay the defaults, except HeadphoneOutput: the preset receives the
    // mode's default for it.
    ReadBlock(&block, 0);
    WriteVisibleGroup(block, PresetSlotOf(mode));
    return 1;
}

int CFxParamStore::SaveTuningGroupToPreset(ULONG mode) {
    CFxLockGuard hold(m_lock);
    DtsParamBlock block{};
    FillModeDefaults(mode, &block);
    ReadBlock(&block, 0);
    // Only the nine tuning fields reach the preset, DialogOpened among them; its visible and extra
    // fields stay as stored.
    WriteTuningGroup(block, PresetSlotOf(mode));
    return 1;
}

int CFxParamStore::LoadPreset(ULONG mode) {
    CFxLockGuard hold(m_lock);
    DtsParamBlock block{};
    FillModeDefaults(mode, &block);
    ReadBlock(&block, PresetSlotOf(mode));  // HeadphoneOutput stays the mode's
    // All three groups are written, so values in force that the preset lacks are replaced by the
    // mode's defaults.
    WriteBlock(block, 0);
    return 1;
}

int CFxParamStore::LoadPresetTuningGroup(ULONG mode) {
    CFxLockGuard hold(m_lock);
    DtsParamBlock block{};
    FillModeDefaults(mode, &block);
    ReadBlock(&block, PresetSlotOf(mode));
    // Unlike LoadPreset, this leaves the visible and extra values in force untouched.
    WriteTuningGroup(block, 0);
    return 0;
}

int CFxParamStore::GetPresetBlock(ULONG mode, DtsParamBlock* block) {
    if (!block)
        return 0;
    CFxLockGuard hold(m_lock);
    // The defaults overwrite all of the caller's fields first, so the block needs no
    // initialization.
    FillModeDefaults(mode, block);
    ReadBlock(block, PresetSlotOf(mode));
    return 0;
}

int CFxParamStore::StorePresetVisibleGroup(ULONG mode, const DtsParamBlock& block) {
    CFxLockGuard hold(m_lock);
    WriteVisibleGroup(block, PresetSlotOf(mode));
    return 0;
}

int CFxParamStore::StorePresetTuningGroup(ULONG mode, const DtsParamBlock& block) {
    CFxLockGuard hold(m_lock);
    WriteTuningGroup(block, PresetSlotOf(mode));
    return 0;
}

int CFxParamStore::StorePresetExtraGroup(ULONG mode, const DtsParamBlock& block) {
    CFxLockGuard hold(m_lock);
    WriteExtraGroup(block, PresetSlotOf(mode));
    return 0;
}

int CFxParamStore::CopyPresetVisibleGroup(ULONG sourceMode, ULONG targetMode) {
    // An unknown mode is refused here; PresetSlotOf would otherwise turn it into slot 7 and the
    // copy would touch mode 6's preset.
    if (sourceMode > 11 || targetMode > 11)
        return 1;
    CFxLockGuard hold(m_lock);
    DtsParamBlock block{};
    FillModeDefaults(sourceMode, &block);
    ReadBlock(&block, PresetSlotOf(sourceMode));
    // HeadphoneOutput is written as the source mode's default: copying mode 0 to mode 1 stores 0
    // in slot 2. Loading mode 1 still gives 1, because ReadBlock skips that field.
    WriteVisibleGroup(block, PresetSlotOf(targetMode));
    return 0;
}

int CFxParamStore::ResetPresetsVisibleGroup() {
    CFxLockGuard hold(m_lock);
    // Tuning and extra fields of the presets, and the values in force, are not reset.
    for (ULONG mode = 0; mode <= 11; ++mode) {
        DtsParamBlock block{};
        FillModeDefaults(mode, &block);
        WriteVisibleGroup(block, PresetSlotOf(mode));
    }
    return 0;
}

HRESULT CFxParamStore::SetMode(ULONG mode) {
    CFxLockGuard hold(m_lock);
    // Replacing the number before the load makes the defaults come from mode 6's column instead of
    // column 0.
    if (mode >= 12)
        mode = 6;
    LoadPreset(mode);
    return WriteUInt(DtsInfo(DtsParam::Mode).key, mode, 0);
}

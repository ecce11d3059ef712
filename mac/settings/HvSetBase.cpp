/*
 * Answers the calls on a settings object from two places. Trait queries read one shared static
 * table through TraitsRow and need no bank of the object's own. Typed reads and writes,
 * modification marks, import and export go to the bank that each CHvSetBase creates and deletes.
 * An import also records what it found in m_loadedSettings, and later exports add that to the
 * caller's mask, so imported settings stay in the file.
 */
#include "mac/settings/HvSetBase.h"

#include "mac/common/Log.h"
#include "mac/settings/HsxFile.h"

// Constructed after the traits table: the bank's constructor builds the table first.
HalvionSettings::CSettingsBank AHalvionSettingsBase::s_defaultBank;

namespace {

// Returns null for an id past the table, which each caller turns into an error before using the
// row. The table is built on request here, so a query does not depend on a bank having been
// constructed first, which matters during static initialisation.
const SettingTraits* TraitsRow(EHalvionSetting id) {
    HalvionSettings::CSettingsBank::BuildTraitsList();
    return id < kHvSet_Count ? &HalvionSettings::CSettingsBank::s_traitsList[id] : nullptr;
}

// Takes the public method's name so that the error names that method and not this helper.
EErrorHolder BadTraitsId(const char* function) {
    return Common::NewError(function, eResult_InvalidParameter, nullptr);
}

}  // namespace

AHalvionSettingsBase::~AHalvionSettingsBase() = default;

// CHvSetBase does not override this form, so a call with only a path gives not implemented on a
// store too.
EErrorHolder AHalvionSettingsBase::ExportSettings(const char*) {
    return Common::NewError("ExportSettings", eResult_NotImplemented, nullptr);
}

EErrorHolder AHalvionSettingsBase::ImportSettings(const char*) {
    return Common::NewError("ImportSettings", eResult_NotImplemented, nullptr);
}

// The type of `value` selects which member of the default is read, and the row's type is not
// compared with it, so pass a variable of the type ReadSettingType reports. On an error `value` is
// left as it was.
EErrorHolder AHalvionSettingsBase::ReadDefaultSetting(EHalvionSetting id, bool& value) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadDefaultSetting");
    value = row->uDefaultValue.bValue;
    return eResult_NoError;
}

EErrorHolder AHalvionSettingsBase::ReadDefaultSetting(EHalvionSetting id, float& value) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadDefaultSetting");
    value = row->uDefaultValue.fValue;
    return eResult_NoError;
}

EErrorHolder AHalvionSettingsBase::ReadDefaultSetting(EHalvionSetting id, long& value) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadDefaultSetting");
    value = row->uDefaultValue.lValue;
    return eResult_NoError;
}

// Limits can be read as float or long only; there is no bool form.
EErrorHolder AHalvionSettingsBase::ReadMinSetting(EHalvionSetting id, float& value) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadMinSetting");
    value = row->uMinValue.fValue;
    return eResult_NoError;
}

EErrorHolder AHalvionSettingsBase::ReadMinSetting(EHalvionSetting id, long& value) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadMinSetting");
    value = row->uMinValue.lValue;
    return eResult_NoError;
}

// Only reports the limit: WriteSetting in this class hands values to the bank without comparing
// them.
EErrorHolder AHalvionSettingsBase::ReadMaxSetting(EHalvionSetting id, float& value) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadMaxSetting");
    value = row->uMaxValue.fValue;
    return eResult_NoError;
}

EErrorHolder AHalvionSettingsBase::ReadMaxSetting(EHalvionSetting id, long& value) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadMaxSetting");
    value = row->uMaxValue.lValue;
    return eResult_NoError;
}

// This device and the class from ReadSettingClass are the kind of arguments that GetNextModified
// and SetModified take.
EErrorHolder AHalvionSettingsBase::ReadSettingDevice(EHalvionSetting id,
                                                     EHalvionSettingDevice& device) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadSettingDevice");
    device = row->eDevice;
    return eResult_NoError;
}

EErrorHolder AHalvionSettingsBase::ReadSettingClass(EHalvionSetting id,
                                                    EHalvionSettingClass& settingClass) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadSettingClass");
    settingClass = row->eClass;
    return eResult_NoError;
}

// Import and export filter on this source and skip a setting whose source does not match the one
// asked for.
EErrorHolder AHalvionSettingsBase::ReadSettingSource(EHalvionSetting id,
                                                     EHalvionSettingSource& source) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadSettingSource");
    source = row->eSource;
    return eResult_NoError;
}

// Tells which typed overload fits a setting. Settings files carry bool, long, float and float
// array; other types are logged and skipped there.
EErrorHolder AHalvionSettingsBase::ReadSettingType(EHalvionSetting id,
                                                   EHalvionSettingType& type) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadSettingType");
    type = row->eType;
    return eResult_NoError;
}

// A fixed trait from the table, not the setting's current value in a bank.
EErrorHolder AHalvionSettingsBase::ReadSettingState(EHalvionSetting id, bool& state) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadSettingState");
    state = row->bState != 0;
    return eResult_NoError;
}

// Points at the table's own string, so the caller must not free it. The same name is the element
// name in settings files, so after a rename the value in an existing file is no longer found.
EErrorHolder AHalvionSettingsBase::ReadSettingName(EHalvionSetting id, const char*& name) const {
    const SettingTraits* row = TraitsRow(id);
    if (row == nullptr)
        return BadTraitsId("ReadSettingName");
    name = row->szName;
    return eResult_NoError;
}

// The object owns this bank. Copying is deleted in the header, so two objects cannot end up
// deleting the same one.
CHvSetBase::CHvSetBase() : m_pSettingsBank(new HalvionSettings::CSettingsBank()) {}

CHvSetBase::~CHvSetBase() {
    delete m_pSettingsBank;
}

// From here to IsSettingPresent the slots only satisfy the interface: each returns invalid
// operation and leaves its outputs untouched.
EErrorHolder CHvSetBase::GetApplicationGUID(Common::GUID&) {
    return Common::NewError("GetApplicationGUID", eResult_InvalidOperation, nullptr);
}

EErrorHolder CHvSetBase::GetProfileGUID(Common::GUID&) {
    return Common::NewError("GetProfileGUID", eResult_InvalidOperation, nullptr);
}

EErrorHolder CHvSetBase::GetDeviceGUID(Common::GUID&) {
    return Common::NewError("GetDeviceGUID", eResult_InvalidOperation, nullptr);
}

// `count` is not set to 0, so check the result before looping over it.
EErrorHolder CHvSetBase::GetSettingsList(EHalvionSetting*, unsigned long&) {
    return Common::NewError("GetSettingsList", eResult_InvalidOperation, nullptr);
}

EErrorHolder CHvSetBase::GetSetting(unsigned long, EHalvionSetting*) {
    return Common::NewError("GetSetting", eResult_InvalidOperation, nullptr);
}

EErrorHolder CHvSetBase::IsSettingPresent(EHalvionSetting, bool*) {
    return Common::NewError("IsSettingPresent", eResult_InvalidOperation, nullptr);
}

// Passes id 0 as the start on every call, so the object keeps no position between calls. The
// result is no error in every case, even for a null `id`; what was found shows only in *id.
EErrorHolder CHvSetBase::GetNextModified(EHalvionSettingDevice device,
                                         EHalvionSettingClass settingClass, EHalvionSetting* id) {
    if (id != nullptr) {
        *id = m_pSettingsBank->GetNextModified(device, settingClass, EHalvionSetting(0));
    }
    return eResult_NoError;
}

EErrorHolder CHvSetBase::IgnoreModification(EHalvionSetting id) {
    m_pSettingsBank->IgnoreModification(id);
    return eResult_NoError;
}

// Defines one WriteSetting and one ReadSetting per value type. Both use RWOperation, whose last
// argument sets the direction: true writes to the bank, false reads into `value`. A write works on
// a copy of the argument, though a copied FloatArray still points at the caller's floats.
#define HX_HVSETBASE_RW(T, unused)                                       \
    EErrorHolder CHvSetBase::WriteSetting(EHalvionSetting id, T value) { \
        return m_pSettingsBank->RWOperation(id, value, true);            \
    }                                                                    \
    EErrorHolder CHvSetBase::ReadSetting(EHalvionSetting id, T& value) { \
        return m_pSettingsBank->RWOperation(id, value, false);           \
    }
// The empty argument fills the macro's unused parameter. A type added to the list gets its
// definitions here and its slots in the header together.
HX_SETTING_VALUE_TYPES(HX_HVSETBASE_RW, )
#undef HX_HVSETBASE_RW

EErrorHolder CHvSetBase::ExportSettings(const char* path, EHalvionSettingSource source,
                                        SettingsMask mask) {
    HalvionSettings::CHsxFileWriter_Mac writer;
    // With a mask of A after an import that found A and B, both are written, provided their source
    // matches.
    EErrorHolder result = writer.WriteSettings(m_pSettingsBank, source, mask | m_loadedSettings);
    if (result != eResult_NoError) {
        return result;
    }
    // Reached only with a filled document, so a failed WriteSettings leaves the file at `path`
    // alone.
    return writer.WriteFile(path);
}

// A file that cannot be opened or parsed returns before the bank is touched. Loaded bits only
// accumulate: a second import adds to those of the first.
EErrorHolder CHvSetBase::ImportSettings(const char* path, EHalvionSettingSource source) {
    HalvionSettings::CHsxFileReader_Mac reader;
    EErrorHolder result = reader.OpenFile(path);
    if (result != eResult_NoError) {
        return result;
    }
    return reader.ReadSettings(m_pSettingsBank, source, &m_loadedSettings);
}

// Leaves m_loadedSettings alone, so marking a setting as modified does not add it to later
// exports.
EErrorHolder CHvSetBase::SetModified(EHalvionSettingDevice device,
                                     EHalvionSettingClass settingClass, SettingsMask modified) {
    return m_pSettingsBank->SetModified(device, settingClass, modified);
}

/*
 * Turns loaded profile documents into records of comparable values and decides which record the
 * device's live settings fit. LoadProfile notes the key and source, the document comes back
 * through OnLoaded, and the walk and CompleteProfile fill the record, unless a factory default is
 * pending, in which case the document goes straight to the device. Matching reads live values
 * through the driver instance and compares them with the record under "Kind.Name" keys. The walk
 * keeps the current endpoint and property attributes in members, so element order matters. The
 * selection code turns the result into the current name and the checked radio button.
 */
#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "controlprogram/core/DeviceKindTable.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/handlers/device/profile/ProfileFileNames.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/Utility.h"

namespace panel_profile_handler_detail {

// Shared by the profile match, the single-property change test and the live-against-stored test,
// so that they agree on when two floats are equal.
constexpr float kFloatTolerance = 0.03f;

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. Other
// Unicode spaces are not blanks, so a number that starts with one parses as 0.
bool IsBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The text after the first "."; the whole key when there is none or it comes first.
std::u16string PropertyNameOfKey(const std::u16string& key) {
    const size_t dot = key.find(u'.');
    if (dot == std::u16string::npos || dot == 0)
        return key;
    return key.substr(dot + 1);
}

// Builds the key under which ProfileRecord::values is filled and searched. PropertyNameOfKey
// splits at the first dot, so a dot inside the kind name would end up in the property name.
std::u16string KeyOf(const std::u16string& kindName, const std::u16string& name) {
    std::u16string key = kindName;
    key += u'.';
    key += name;
    return key;
}

// The driver call takes the address of a pointer to the target, hence the local p. Callers treat a
// result of 0 as success and preset *out before the call.
int ReadInt(int kind, const std::u16string& name, int32_t* out, int record, int selector) {
    void* p = out;
    return GetDriverInstance()->GetPropertyOnKind(kind, name.c_str(), &p, kValueInt, 0, nullptr, 0,
                                                  0, record, selector);
}

int ReadShort(int kind, const std::u16string& name, int16_t* out, int record, int selector) {
    void* p = out;
    return GetDriverInstance()->GetPropertyOnKind(kind, name.c_str(), &p, kValueFlag, 2, nullptr, 0,
                                                  0, record, selector);
}

int ReadFloat(int kind, const std::u16string& name, float* out, int record, int selector) {
    void* p = out;
    return GetDriverInstance()->GetPropertyOnKind(kind, name.c_str(), &p, kValueFloat, 0, nullptr,
                                                  0, 0, record, selector);
}

}  // namespace panel_profile_handler_detail

using namespace panel_profile_handler_detail;

// Reads blanks, one optional sign and then digits, and stops at the first other character: " -12x"
// gives -12 and "abc" gives 0.
int32_t ParseProfileInteger(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Capping inside the loop keeps the 64-bit value from overflowing however many digits
        // follow. The cap is one above INT32_MAX so that "-2147483648" still comes out exactly,
        // while "2147483648" is lowered to 2147483647 after the sign is applied.
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return int32_t(value);
}

float ParseProfileFloat(const std::u16string& text) {
    std::string narrow;
    narrow.reserve(text.size());
    // A character outside ASCII becomes '?', which ends the number for strtof, so the digits
    // before it still count.
    for (char16_t c : text)
        narrow.push_back(c < 128 ? char(c) : '?');
    const float value = std::strtof(narrow.c_str(), nullptr);
    // strtof also accepts "inf" and "nan" and returns infinity for a text like "1e99"; these
    // become 0 so that comparisons see finite numbers.
    return std::isfinite(value) ? value : 0.0f;
}

// Resetting the pointer makes a second call harmless, which matters because the destructor calls
// this again after an explicit Clear.
void ProfileRecord::Clear() {
    if (document) {
        document->Release();
        document = nullptr;
    }
    values.clear();
}

CPanelProfileHandler::CPanelProfileHandler() {
    m_strName = u"PanelProfile";
    BuildPropertyInfo();
}

CPanelProfileHandler::~CPanelProfileHandler() {
    // A later load must not report to a handler that is gone.
    if (CProfileControl* control = CProfileControl::GetInstance())
        if (control->GetListener() == this)
            control->SetListener(nullptr);
}

void CPanelProfileHandler::BuildPropertyInfo() {
    for (const ProfilePropertyRow& row : ProfilePropertyTable)
        m_propertyInfo.emplace(row.name, row);  // equal names: the first row stays
}

// Gives 0 for a name that is not in the property table.
int CPanelProfileHandler::GetPropertyValueType(const std::u16string& name) const {
    auto it = m_propertyInfo.find(name);
    return it == m_propertyInfo.end() ? 0 : it->second.valueType;
}

int CPanelProfileHandler::FindPropertyRow(const std::u16string& name) const {
    return FindProfileProperty(name.c_str());
}

// Name and flow must both be equal to a row's. The caller picks the miss value: AddProfileProperty
// files unknown endpoints under 0, while CheckProfileSupported uses -1.
int CPanelProfileHandler::ExactEndpointKind(const std::u16string& name, const std::u16string& flow,
                                            int none) {
    const DeviceKindRecord* table = GetDeviceKindTable();
    for (int i = 0; i < kDeviceKindCount; ++i)
        if (*table[i].pName == name && *table[i].pFlow == flow)
            return table[i].nKind;
    return none;
}

// Looks for each table name inside the text, so a longer endpoint name still finds its kind. When
// several names are contained, the earliest table row wins, which makes the table order
// significant.
int CPanelProfileHandler::ContainedEndpointKind(const std::u16string& text) {
    const DeviceKindRecord* table = GetDeviceKindTable();
    for (int i = 0; i < kDeviceKindCount; ++i)
        if (text.find(*table[i].pName) != std::u16string::npos)
            return table[i].nKind;
    return 0;
}

void CPanelProfileHandler::ClearWalkProperty() {
    for (std::u16string& s : m_strProperty)
        s.clear();
}

// The emptied name is what makes UpdateProfileSelection search for a match again instead of
// keeping the old choice.
void CPanelProfileHandler::ResetCurrentProfile() {
    ClearCurrentProfileName();
    Refresh();
}

int CPanelProfileHandler::LoadProfile(const std::u16string& path, int source) {
    // Source and key must be set before Load, because OnLoaded files the record under them. There
    // is one slot for both, so a load started before the previous OnLoaded replaces its key.
    m_nLoadingSource = source;
    m_strLoadingKey = GetProfileIdFromPath(path, source);
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control)
        return 0;
    control->SetListener(this);
    return control->Load(path.c_str());
}

void CPanelProfileHandler::OnLoaded(IXmlObject* root) {
    if (!root)
        return;
    // A factory default is written to the device and not kept as a record, so the document is
    // released here. Clearing the flag lets the next load be stored as a profile again.
    if (m_nFactoryDefault) {
        ApplyDocument(root);
        root->Release();
        m_nFactoryDefault = 0;
        return;
    }
    // Reloading a key destroys its old record, and with it the old document.
    m_profiles.erase(m_strLoadingKey);
    auto record = std::make_unique<ProfileRecord>();
    // From here the record owns the document and releases it in Clear.
    record->document = root;
    record->source = m_nLoadingSource;
    WalkProfileXml(root, kWalkLoad, record.get());
    // Must follow the walk, since it relies on the finished kindMask and on the switches the
    // document itself stored.
    CompleteProfile(record.get());
    m_profiles[m_strLoadingKey] = std::move(record);
    m_strLoadingKey.clear();
}

// Goes depth first and uses m_strEndpointName and m_strEndpointFlow as the current endpoint, so a
// Property belongs to the last Endpoint met before it. Load mode fills the record; apply mode
// hands the same members to ApplyProfileProperty.
int CPanelProfileHandler::WalkProfileXml(IXmlObject* node, int mode, ProfileRecord* record) {
    if (!node)
        return 1;
    const int count = node->GetChildCount();
    for (int i = 0; i < count; ++i) {
        IXmlObject* child = node->GetChild(i);
        if (!child)
            continue;
        const std::u16string tag = child->GetName();
        const bool endpoint = tag == u"Endpoint";
        const bool property = tag == u"Property";
        // Starting clean keeps an endpoint that lacks one of its attributes from inheriting the
        // value of the endpoint before it.
        if (endpoint) {
            m_strEndpointName.clear();
            m_strEndpointFlow.clear();
            ClearWalkProperty();
        }
        const int attributes = child->GetAttributeCount();
        for (int a = 0; a < attributes; ++a) {
            std::u16string name, value;
            if (!child->GetAttributeAt(name, value, a))
                continue;
            if (endpoint) {
                if (name == u"Name") {
                    m_strEndpointName = value;
                    if (mode == kWalkLoad && record) {
                        // The mask is set from the name alone and by containment, unlike the exact
                        // name and flow pair that AddProfileProperty needs for a value's kind.
                        const int kind = ContainedEndpointKind(value);
                        if (kind != 0)
                            record->kindMask |= KindToMaskBit(kind);
                    }
                } else if (name == u"DataFlow") {
                    m_strEndpointFlow = value;
                }
            } else if (property) {
                for (int k = 0; k < kAttrCount; ++k)
                    if (name == kPropertyAttributeNames[k])
                        m_strProperty[k] = value;
                // The property is handled at its last attribute, when the others have been
                // collected, so the order of the attributes in the document does not matter.
                if (a == attributes - 1) {
                    if (mode == kWalkLoad) {
                        if (record)
                            AddProfileProperty(record);
                    } else {
                        ApplyProfileProperty();  // failed writes do not stop the walk
                    }
                }
            }
        }
        // Attributes missing from the next Property must not be filled from this one. Endpoint
        // name and flow stay set, because the children below still need them.
        ClearWalkProperty();
        if (child->GetChildCount() > 0 && !WalkProfileXml(child, mode, record))
            return 0;
    }
    return 1;
}

// Looks a property up by its Name attribute, or by UIName when Name is empty. A repeated property
// of the same kind replaces the earlier value.
void CPanelProfileHandler::AddProfileProperty(ProfileRecord* record) {
    const std::u16string& name =
        m_strProperty[kAttrName].empty() ? m_strProperty[kAttrUIName] : m_strProperty[kAttrName];
    const int row = FindPropertyRow(name);
    // Names without a table row or without the compared flag take no part in matching, so the
    // record does not hold them.
    if (row < 0 || !(ProfilePropertyTable[row].flags & kProfileCompared))
        return;
    const int kind = ExactEndpointKind(m_strEndpointName, m_strEndpointFlow, 0);
    const std::u16string kindName = GetDriverInstance()->KindName(kind);
    auto value = std::make_unique<ProfilePropertyValue>();
    value->valueType = GetPropertyValueType(name);
    value->value = m_strProperty[kAttrValue];
    value->kind = kind;
    value->included = IsPropertyIncluded(record, kindName, name);
    record->values[KeyOf(kindName, name)] = std::move(value);
}

// Tells whether a value counts in comparisons: a setting governed by a switch is ignored while the
// profile has that switch off. The answer reflects what the record holds at the time of the call,
// so the switch has to be stored before the properties that depend on it.
int CPanelProfileHandler::IsPropertyIncluded(ProfileRecord* record, const std::u16string& kindName,
                                             const std::u16string& name) {
    const int index = FindPropertyRow(name);
    if (index < 0)
        return 1;
    const ProfilePropertyRow& row = ProfilePropertyTable[index];
    if (!row.switchName[0])
        return 1;
    if (!(row.flags & kProfileCompared))
        return 0;
    if (!record)
        return 1;
    // The switch is looked up under the same kind as the property, so a switch that is off on one
    // endpoint does not exclude settings of another.
    auto it = record->values.find(KeyOf(kindName, row.switchName));
    if (it == record->values.end())
        return 1;
    // Compares text, not numbers: exactly "0" means off, and other texts, "00" or an empty one
    // included, count as on.
    return it->second->value == u"0" ? 0 : 1;
}

// Adds an explicit "0" for switches the profile does not mention. Without it, a profile silent
// about an effect would still match a device that has the effect turned on.
void CPanelProfileHandler::CompleteProfile(ProfileRecord* record) {
    if (!record)
        return;
    // For these switches silence stays silence: a profile that omits them makes no demand on the
    // device.
    static const char16_t* const kNotCompleted[] = {
        u"DevChannelNumControl", u"DevBitDepthControl", u"DevSampleRateControl",
        u"DTSInteractiveControl", u"DolbyDigitalLiveControl"};
    IDriverInstance* link = GetDriverInstance();
    for (const ProfilePropertyRow& row : ProfilePropertyTable) {
        if (!(row.flags & kProfileSwitch))
            continue;
        bool skipped = false;
        for (const char16_t* n : kNotCompleted)
            skipped = skipped || std::u16string_view(row.name) == n;
        if (skipped)
            continue;
        for (int bit = 1; bit <= kMaskSpeakerQuarter; bit <<= 1) {
            // The kind must occur in the profile, be served by the row and not be excluded by it.
            // With kindMask 3, row.kinds 2 and no exclusion, bit 1 fails on the row and bit 2 gets
            // the entry.
            if (!(record->kindMask & bit) || !(row.kinds & bit) || (row.excludedKinds & bit))
                continue;
            const int kind = MaskBitToKind(bit);
            const std::u16string key = KeyOf(link->KindName(kind), row.name);
            // A value that came from the document wins over the implied "0".
            if (record->values.count(key))
                continue;
            auto value = std::make_unique<ProfilePropertyValue>();
            value->valueType = row.valueType;
            // (Assigning the literal trips g++'s false -Wrestrict at -O3.)
            value->value.push_back(u'0');
            value->kind = kind;
            value->included = 1;
            record->values[key] = std::move(value);
        }
    }
}

// Returns 0 as soon as an ApoEffect element carries an attribute value the driver does not
// support. It uses the same endpoint members as WalkProfileXml, so the two walks must not be
// interleaved.
int CPanelProfileHandler::CheckProfileSupported(IXmlObject* node, const std::u16string& key) {
    if (!node)
        return 1;
    IDriverInstance* link = GetDriverInstance();
    const int count = node->GetChildCount();
    for (int i = 0; i < count; ++i) {
        IXmlObject* child = node->GetChild(i);
        if (!child)
            continue;
        const std::u16string tag = child->GetName();
        bool skip = false;
        const int attributes = child->GetAttributeCount();
        if (tag == u"Endpoint") {
            m_strEndpointName.clear();
            m_strEndpointFlow.clear();
            for (int a = 0; a < attributes && !skip; ++a) {
                std::u16string name, value;
                if (!child->GetAttributeAt(name, value, a))
                    continue;
                if (name == u"Name")
                    m_strEndpointName = value;
                else if (name == u"DataFlow")
                    m_strEndpointFlow = value;
                // The kind can be looked up only when both attributes are known, in whichever
                // order they come. An endpoint that lacks one of them is not skipped, and its
                // effects are checked.
                if (!m_strEndpointName.empty() && !m_strEndpointFlow.empty()) {
                    const int kind = ExactEndpointKind(m_strEndpointName, m_strEndpointFlow, -1);
                    // Endpoints of absent devices never make a profile unavailable.
                    skip = link->GetDeviceState(link->KindName(kind)) != 1;
                }
            }
        } else if (tag == u"ApoEffect" && !key.empty()) {
            for (int a = 0; a < attributes; ++a) {
                std::u16string name, value;
                // The attribute's name plays no part; each value read is tested as an effect.
                if (child->GetAttributeAt(name, value, a) && !link->IsSupported(value))
                    return 0;
            }
        }
        if (!skip && child->GetChildCount() > 0 && !CheckProfileSupported(child, key))
            return 0;
    }
    return 1;
}

// Does its work only after MarkForRematch, or the first time, and clears the flag so that repeated
// calls cost nothing. Records loaded in between keep their initial available value of 1 until the
// next mark.
void CPanelProfileHandler::RefreshProfileAvailability() {
    if (!m_nAvailabilityFlag)
        return;
    m_nAvailabilityFlag = 0;
    for (auto& [key, record] : m_profiles) {
        record->available = CheckProfileSupported(record->document, key);
        auto entry = m_entries.find(key);
        if (entry != m_entries.end() && entry->second)
            entry->second->SetEnabled(record->available, 0);
    }
}

int CPanelProfileHandler::StoredValueMatches(int kind, const std::u16string& name,
                                             const ProfilePropertyValue& v) {
    if (v.valueType == kProfileFloat) {
        float live = 0.0f;
        // A float the device cannot report must not rule a profile out, so a failed read counts as
        // a match.
        if (ReadFloat(kind, name, &live, 0, kCopyLive) != 0)
            return 1;
        return IsFloatNear(live, ParseProfileFloat(v.value), kFloatTolerance) ? 1 : 0;
    }
    const int32_t stored = ParseProfileInteger(v.value);
    int32_t live = 0;
    int result;
    if (v.valueType == kProfileShort) {
        int16_t shortValue = 0;
        result = ReadShort(kind, name, &shortValue, 0, kCopyLive);
        // Widening keeps the sign, so a live -1 equals a stored "-1", while a stored "65535" can
        // never equal a short.
        live = shortValue;
    } else {
        result = ReadInt(kind, name, &live, 0, kCopyLive);
    }
    if (result != 0) {
        const int row = FindPropertyRow(name);
        const bool isSwitch = row >= 0 && (ProfilePropertyTable[row].flags & kProfileSwitch);
        // When the read fails, a switch stored as 1 is a mismatch, because the profile wants
        // something the device cannot confirm. A switch stored as 0 and an ordinary property both
        // pass.
        return isSwitch && stored == 1 ? 0 : 1;
    }
    return live == stored ? 1 : 0;
}

// Compares only the included values of the default render device's kind. A visible, available
// profile that has no such values therefore matches.
int CPanelProfileHandler::MatchesProfile(ProfileRecord* record) {
    if (!record || !record->visible || !record->available)
        return 0;
    IDriverInstance* link = GetDriverInstance();
    const int render = link->KindFromPrefix(link->GetDefaultRenderName());
    if (render <= 0)
        return 1;  // no device to compare with; values of unknown kinds are never compared
    for (const auto& [key, value] : record->values) {
        if (!value->included || link->KindFromPrefix(key) != render)
            continue;
        if (!StoredValueMatches(render, PropertyNameOfKey(key), *value))
            return 0;
    }
    return 1;
}

std::u16string CPanelProfileHandler::FindMatchingProfile() {
    // The map is sorted by key, so when several profiles fit, the one with the lowest key is
    // chosen.
    for (auto& [key, record] : m_profiles)
        if (MatchesProfile(record.get()))
            return key;
    return kUserDefinedName;
}

// Unlike MatchesProfile, this passes over profiles made for other kinds, so that one without
// values for the render device cannot count as a match merely for having nothing to compare.
int CPanelProfileHandler::HasNoMatchingProfile() {
    IDriverInstance* link = GetDriverInstance();
    const std::u16string render = link->GetDefaultRenderName();
    const int bit = KindToMaskBit(link->KindFromPrefix(render));
    for (auto& [key, record] : m_profiles) {
        if (!record->visible || !record->available)
            continue;
        // With a render bit of 1, a profile with kindMask 2 is skipped. A kindMask of 0 names no
        // known kind and leaves the profile in the running.
        if (record->kindMask != 0 && !(record->kindMask & bit))
            continue;
        bool mismatch = false;
        for (const auto& [valueKey, value] : record->values) {
            if (!value->included || valueKey.find(render) == std::u16string::npos)
                continue;
            const int kind = link->KindFromPrefix(valueKey);
            if (kind <= 0)
                continue;
            if (!StoredValueMatches(kind, PropertyNameOfKey(valueKey), *value)) {
                mismatch = true;
                break;
            }
        }
        if (!mismatch)
            return 0;
    }
    return 1;
}

// Returns 1 when the change moved the current profile name, either to another matching profile or
// to the user-defined state. Changes on kinds other than the default render device's are ignored.
int CPanelProfileHandler::OnProfilePropertyChanged(const std::u16string& key) {
    const size_t dot = key.find(u'.');
    if (key.empty() || dot == std::u16string::npos || dot == 0)
        return 0;
    IDriverInstance* link = GetDriverInstance();
    const int kind = link->KindFromPrefix(key);
    if (kind != link->KindFromPrefix(link->GetDefaultRenderName()))
        return 0;
    const std::u16string name = key.substr(dot + 1);
    const bool isFloat = GetPropertyValueType(name) == kProfileFloat;
    float liveFloat = 0.0f;
    int32_t liveInt = 0;
    if (isFloat)
        ReadFloat(kind, name, &liveFloat, 0, kCopyLive);
    else
        ReadInt(kind, name, &liveInt, 0, kCopyLive);
    auto equalsLive = [&](const ProfilePropertyValue& v) {
        if (isFloat)
            return IsFloatNear(liveFloat, ParseProfileFloat(v.value), kFloatTolerance);
        return ParseProfileInteger(v.value) == liveInt;
    };
    if (m_strCurrentProfile != kUserDefinedName) {
        auto current = m_profiles.find(m_strCurrentProfile);
        if (current != m_profiles.end()) {
            auto it = current->second->values.find(key);
            // The current profile survives the change if it does not hold the property, leaves it
            // out of comparison, or stores the new value. The search below is then not needed.
            if (it == current->second->values.end() || !it->second->included ||
                equalsLive(*it->second))
                return 0;
        }
    }
    std::u16string found;
    for (auto& [k, record] : m_profiles) {
        // The current profile has just failed on this value, so it cannot be the answer.
        if (k == m_strCurrentProfile)
            continue;
        auto it = record->values.find(key);
        // Comparing the one changed value first spares most of the device reads, since
        // MatchesProfile reads a live value for each compared property. Profiles that do not hold
        // this key are not candidates here.
        if (it == record->values.end() || !it->second->included || !equalsLive(*it->second))
            continue;
        if (MatchesProfile(record.get())) {
            found = k;
            break;
        }
    }
    // The stored copy follows the device.
    if (isFloat) {
        ReadFloat(kind, name, &liveFloat, 1, kCopyLive);
    } else {
        void* p = &liveInt;
        link->GetPropertyOnKind(kind, name.c_str(), &p, kValueFlag, 0, nullptr, 0, 0, 1, kCopyLive);
    }
    if (!found.empty()) {
        m_strCurrentProfile = found;
        return 1;
    }
    // Falling from a named profile to "P_UD" reports 1; staying at "P_UD" reports 0, as the
    // selection did not move.
    const bool changed = m_strCurrentProfile != kUserDefinedName;
    m_strCurrentProfile = kUserDefinedName;
    return changed ? 1 : 0;
}

// Walks the table rows in order and, within a row, the kinds from the lowest bit up, and stops at
// the first difference. One call thus reports one key even if several properties changed.
int CPanelProfileHandler::FindChangedProperty(std::u16string* changed) {
    IDriverInstance* link = GetDriverInstance();
    for (const ProfilePropertyRow& row : ProfilePropertyTable) {
        if (!(row.flags & kProfileCompared))
            continue;
        for (int bit = 1; bit <= kMaskSpeakerQuarter; bit <<= 1) {
            if (!(row.kinds & bit))
                continue;
            const int kind = MaskBitToKind(bit);
            const std::u16string kindName = link->KindName(kind);
            // Support is asked for the kind name joined directly with the row's group, without the
            // dot used in value keys.
            std::u16string panel = kindName;
            panel += row.group;
            if (!link->IsSupported(panel))
                continue;
            bool differs;
            // The target's width has to fit the value type, so each type reads both copies into
            // its own pair of variables, preset to equal values.
            if (row.valueType == kProfileShort) {
                int16_t live = 0, stored = 0;
                ReadShort(kind, row.name, &live, 0, kCopyLive);
                ReadShort(kind, row.name, &stored, 0, kCopyStored);
                differs = live != stored;
            } else if (row.valueType == kProfileFloat) {
                float live = 0.0f, stored = 0.0f;
                ReadFloat(kind, row.name, &live, 0, kCopyLive);
                ReadFloat(kind, row.name, &stored, 0, kCopyStored);
                differs = !IsFloatNear(live, stored, kFloatTolerance);
            } else {
                int32_t live = 0, stored = 0;
                ReadInt(kind, row.name, &live, 0, kCopyLive);
                ReadInt(kind, row.name, &stored, 0, kCopyStored);
                differs = live != stored;
            }
            if (differs) {
                // The key is optional; a caller that only wants the yes or no can pass null.
                if (changed)
                    *changed = KeyOf(kindName, row.name);
                return 1;
            }
        }
    }
    return 0;
}

void CPanelProfileHandler::UpdateProfileSelection(int redraw) {
    auto* userDefine = dynamic_cast<CxSkinRadioButton*>(FindControl(kUserDefineKey));
    if (userDefine)
        userDefine->SetCheckOnClick(0);
    auto current = m_profiles.find(m_strCurrentProfile);
    // A new search runs when no name is set or the current profile has been hidden. A name without
    // a record is kept as it is.
    if (m_strCurrentProfile.empty() || (current != m_profiles.end() && !current->second->visible)) {
        // Availability has to be brought up to date first, because MatchesProfile rejects
        // unavailable records.
        RefreshProfileAvailability();
        m_strCurrentProfile = FindMatchingProfile();
    }
    CxSkinRadioButton* checked = userDefine;
    // The user-defined button is the choice for "P_UD". A named profile without an entry in the
    // strip, or whose entry is not a radio button, gives null, and no button is checked.
    if (m_strCurrentProfile != kUserDefinedName) {
        auto entry = m_entries.find(m_strCurrentProfile);
        checked =
            entry == m_entries.end() ? nullptr : dynamic_cast<CxSkinRadioButton*>(entry->second);
    }
    if (checked)
        checked->CheckInGroup(1);
    if (redraw && m_pPanel)
        m_pPanel->Invalidate(FALSE);
}

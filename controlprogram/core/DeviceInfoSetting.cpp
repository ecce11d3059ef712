/*
 * Keeps the program's own endpoint settings in process-wide tables and stores them in an XML
 * profile. The tables hold the values; the endpoint, effect and property model is a copy that
 * Rebuild derives from them, and saving writes that copy. A set through AccessProperty therefore
 * changes the table, rebuilds the model and saves it, in that order. Load registers the object as
 * the profile controller's listener, and OnLoaded writes the values of the parsed tree into the
 * tables and rebuilds. The lock is recursive because these steps call each other while holding it.
 */
#include "controlprogram/core/DeviceInfoSetting.h"

#include <array>
#include <cstring>

#include "controlprogram/core/DeviceKindTable.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/DriverText.h"

namespace {

// One setting: uiName is the key that AccessProperty and OnLoaded search by, value is the current
// text, and defaultValue is what ResetTables restores.
struct InfoRecord {
    const char16_t* uiName;
    const char16_t* defaultValue;
    std::u16string value;
};

using InfoSet = std::vector<InfoRecord>;

InfoSet Balance4() {
    return {{u"__FrontBalance", u"1", u"1"},
            {u"__CWBalance", u"1", u"1"},
            {u"__RearBalance", u"1", u"1"},
            {u"__SideBalance", u"1", u"1"}};
}
InfoSet Rotation4() {
    return {{u"__WiseArround", u"0", u"0"},
            {u"__CounterClockwise", u"0", u"0"},
            {u"__Clockwise", u"0", u"0"},
            {u"__Manual", u"0", u"0"}};
}
InfoSet Balance1() {
    return {{u"__Balance", u"1", u"1"}};
}
InfoSet Balance2() {
    return {{u"__Balance", u"1", u"1"}, {u"__AABalance", u"1", u"1"}};
}

// Ties an effect name to a device kind and to the records it exposes. The set is not owned, and
// two rows may point to the same one.
struct InfoRow {
    const char16_t* name;
    int kind;
    InfoSet* set;
};

// The property sets, rows 1/14 and 2/15 sharing theirs.
struct InfoTables {
    // The rows below point into these members, so a copy of the struct would still refer to the
    // sets of the original. Because kinds 1 and 12 share speakerBalance and speakerRotation, a
    // "__FrontBalance" set for kind 1 is also what kind 12 reads.
    InfoSet speakerBalance = Balance4(), speakerRotation = Rotation4();
    InfoSet spdifOutVolume = Balance1(), spdifOutVirtual = Rotation4();
    InfoSet micInVolume = Balance2(), lineInVolume = Balance2(), spdifInVolume = Balance1();
    InfoSet headphoneVolume = Balance1(), headphoneVirtual = Rotation4();
    InfoSet stereoMixVolume = Balance1(), hdmiVolume = Balance1(), desktopMicVolume = Balance2();
    InfoSet spdifInRcaVolume = Balance1();
    std::array<InfoRow, 15> rows = {{
        {u"SpeakerVolume", 1, &speakerBalance},
        {u"VirtualSpeaker", 1, &speakerRotation},
        {u"SPDIFOutVolume", 4, &spdifOutVolume},
        {u"SPDIFOutVirtual", 4, &spdifOutVirtual},
        {u"MicInVolume", 2, &micInVolume},
        {u"LineInVolume", 3, &lineInVolume},
        {u"SPDIFInVolume", 104, &spdifInVolume},
        {u"HeadphoneVolume", 7, &headphoneVolume},
        {u"HeadphoneVirtual", 7, &headphoneVirtual},
        {u"StereoMixVolume", 8, &stereoMixVolume},
        {u"HDMIVolume", 9, &hdmiVolume},
        {u"DesktopMicVolume", 10, &desktopMicVolume},
        {u"SPDIFInRCAVolume", 11, &spdifInRcaVolume},
        {u"SpeakerQuarterVolume", 12, &speakerBalance},
        {u"VirtualSpeakerQuarter", 12, &speakerRotation},
    }};
};

InfoTables& DeviceInfoTables() {
    static InfoTables tables;
    return tables;
}

// Rows (1-based) searched for a kind, in order.
std::vector<int> RowsOfKind(int kind) {
    // The numbers are positions in InfoTables::rows counted from 1, so they must change together
    // with that array: kind 4 gives {3, 4}, which are rows[2] and rows[3], the two rows of that
    // kind. A kind without rows, such as 5 or 6, gives an empty list, and AccessProperty then
    // answers -1.
    switch (kind) {
        case 1:
            return {1, 2};
        case 2:
            return {5};
        case 3:
            return {6};
        case 4:
            return {3, 4};
        case 7:
            return {8, 9};
        case 8:
            return {10};
        case 9:
            return {11};
        case 10:
            return {12};
        case 11:
            return {13};
        case 12:
            return {14, 15};
        case 104:
            return {7};
        default:
            return {};
    }
}

constexpr size_t kInfoGetChars = 511;  // the 1024-byte buffer keeps its terminator
constexpr size_t kInfoSetChars = 512;

}  // namespace

CDeviceInfoSetting::CDeviceInfoSetting() {
    Rebuild();
}

// The controller keeps a plain pointer to its listener, so it is cleared here, but only while it
// still names this object; a listener registered later stays in place.
CDeviceInfoSetting::~CDeviceInfoSetting() {
    if (CProfileControl* control = CProfileControl::GetInstance())
        if (control->GetListener() == this)
            control->SetListener(nullptr);
}

// Changes the tables only. A model built earlier keeps the old values until its Rebuild runs.
void CDeviceInfoSetting::ResetTables() {
    for (auto& row : DeviceInfoTables().rows)
        for (auto& r : *row.set)
            r.value = r.defaultValue;
}

std::vector<DeviceInfoEndpoint> CDeviceInfoSetting::GetEndpoints() {
    std::lock_guard hold(m_lock);
    return m_endpoints;
}

// Replaces the whole model, one endpoint for each record of the device-kind table and in that
// table's order. Kind 1, for example, becomes "Speakers" with the effects "SpeakerVolume" and
// "VirtualSpeaker", each with four properties. A kind that no row names, such as 5, still gets an
// endpoint, with no effects.
void CDeviceInfoSetting::Rebuild() {
    std::lock_guard hold(m_lock);
    m_strName.clear();
    m_endpoints.clear();
    m_strName = u"Backup";
    const DeviceKindRecord* kinds = GetDeviceKindTable();
    for (int i = 0; i < kDeviceKindCount; ++i) {
        DeviceInfoEndpoint endpoint;
        endpoint.strName = *kinds[i].pName;
        endpoint.strDataFlow = *kinds[i].pFlow;
        for (const auto& row : DeviceInfoTables().rows) {
            if (row.kind != kinds[i].nKind)
                continue;
            DeviceInfoEffect effect;
            effect.strName = row.name;
            for (const auto& r : *row.set) {
                // The name and the two argument fields stay empty and are saved as empty
                // attributes; OnLoaded finds a property again by its UIName.
                DeviceInfoProperty p;
                p.strValue = r.value;
                p.strUIName = r.uiName;
                p.strValueType = u"System.Boolean";
                effect.properties.push_back(std::move(p));
            }
            endpoint.effects.push_back(std::move(effect));
        }
        m_endpoints.push_back(std::move(endpoint));
    }
}

// The folder is put before the file name unchanged, so it has to end with its separator. Without
// an application object the path is relative to the current directory.
std::u16string CDeviceInfoSetting::ProfilePath() const {
    std::u16string path;
    if (CVistaroApp* app = GetVistaroApp())
        path = app->m_strDataFolder;
    path += u"Profile.xml";
    return path;
}

int CDeviceInfoSetting::Save() {
    std::lock_guard hold(m_lock);
    return SaveLocked();
}

// The caller holds m_lock. A node that cannot be created is left out together with everything
// below it, while the rest is still saved; only a missing controller or root node ends the save
// with 0.
int CDeviceInfoSetting::SaveLocked() {
    const std::u16string path = ProfilePath();
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control)
        return 0;
    control->SetListener(this);
    auto node = [&](const char16_t* tag, IXmlObject* parent) {
        IXmlObject* o = control->CreateObject();
        if (o)
            o->SetName(tag, parent);
        return o;
    };
    IXmlObject* root = node(u"Profile", nullptr);
    if (!root)
        return 0;
    root->SetAttribute(u"Name", m_strName.c_str());
    for (const auto& e : m_endpoints) {
        IXmlObject* en = node(u"Endpoint", root);
        if (!en)
            continue;
        en->SetAttribute(kEndpointAttributeNames[0], e.strName.c_str());
        en->SetAttribute(kEndpointAttributeNames[1], e.strDataFlow.c_str());
        for (const auto& fx : e.effects) {
            IXmlObject* fn = node(u"ApoEffect", en);
            if (!fn)
                continue;
            fn->SetAttribute(u"Name", fx.strName.c_str());
            for (const auto& p : fx.properties) {
                IXmlObject* pn = node(u"Property", fn);
                if (!pn)
                    continue;
                // The order must match kPropertyAttributeNames, since both arrays are read with
                // the same index.
                const std::u16string* values[kPropertyAttributeCount] = {
                    &p.strName,      &p.strValue, &p.strUIName,
                    &p.strValueType, &p.strArgs,  &p.strArgsType};
                for (int i = 0; i < kPropertyAttributeCount; ++i)
                    pn->SetAttribute(kPropertyAttributeNames[i], values[i]->c_str());
                fn->AddChild(pn);
            }
            en->AddChild(fn);
        }
        root->AddChild(en);
    }
    const int result = control->Save(path.c_str(), root);
    // Released only after Save has finished with the tree.
    root->Release();
    return result;
}

void CDeviceInfoSetting::KeepUnreadable() {
    std::lock_guard hold(m_lock);
    const std::u16string path = ProfilePath();
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    // An older ".bad" file is replaced, so just the latest unreadable profile is kept.
    const std::u16string kept = path + u".bad";
    MoveFileExW(path.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int CDeviceInfoSetting::Load() {
    std::lock_guard hold(m_lock);
    const std::u16string path = ProfilePath();
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control)
        return 0;
    control->SetListener(this);
    return control->Load(path.c_str());
}

// Walks endpoints, effects and properties. The endpoint's own name is not looked at: the effect
// name selects the row and UIName the record. Unknown names are skipped, and records the file does
// not mention keep their values. Where two effects share a set, such as "SpeakerVolume" and
// "SpeakerQuarterVolume", the one later in the file decides.
void CDeviceInfoSetting::OnLoaded(IXmlObject* root) {
    if (!root)
        return;
    std::lock_guard hold(m_lock);
    for (int i = 0; i < root->GetChildCount(); ++i) {
        IXmlObject* endpoint = root->GetChild(i);
        if (!endpoint)
            continue;
        for (int j = 0; j < endpoint->GetChildCount(); ++j) {
            IXmlObject* effect = endpoint->GetChild(j);
            std::u16string name;
            if (!effect || !effect->GetAttribute(u"Name", name))
                continue;
            InfoRow* row = nullptr;
            for (auto& r : DeviceInfoTables().rows) {
                if (name == r.name) {
                    row = &r;
                    break;
                }
            }
            if (!row)
                continue;
            for (int k = 0; k < effect->GetChildCount(); ++k) {
                IXmlObject* property = effect->GetChild(k);
                std::u16string uiName, value;
                if (!property || !property->GetAttribute(u"UIName", uiName))
                    continue;
                for (auto& record : *row->set) {
                    if (uiName == record.uiName) {
                        if (property->GetAttribute(u"Value", value))
                            record.value = value;
                        break;
                    }
                }
            }
        }
    }
    // The tree is given up here, so the caller must not use it after a call with a non-null root.
    root->Release();
    Rebuild();
}

// Searches only the rows of the given kind, and the first record with the name wins. A get with a
// null buffer just tells whether the name exists; a set with a null buffer stores an empty text.
int CDeviceInfoSetting::AccessProperty(int kind, const std::u16string& name, BYTE* value, int type,
                                       int size, int set) {
    std::lock_guard hold(m_lock);
    std::u16string text;
    if (set) {
        if (value)
            text = DriverValueText(value, type, kInfoSetChars);
    }
    InfoRecord* found = nullptr;
    for (int row : RowsOfKind(kind)) {
        for (auto& record : *DeviceInfoTables().rows[size_t(row - 1)].set) {
            if (name == record.uiName) {
                found = &record;
                break;
            }
        }
        if (found)
            break;
    }
    if (!found)
        return -1;
    if (set) {
        // SaveLocked writes the model and not the tables, so Rebuild has to come between the
        // assignment and the save.
        found->value = text;
        Rebuild();
        SaveLocked();
        return 0;
    }
    if (value) {
        const size_t chars = std::min(found->value.size(), kInfoGetChars);
        // No terminator is written: "1" copies two bytes, and the text ends there only because the
        // caller's buffer was zero-filled.
        std::memcpy(value, found->value.data(), chars * sizeof(char16_t));
    }
    return 0;
}

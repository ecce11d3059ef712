// The equaliser's user profiles: the profile file of each output and the panel's load, delete
// and save of a named curve.
#include <cmath>
#include <cstring>
#include <iterator>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/handlers/effects/EQHandler.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/Utility.h"

using namespace eq_tables;

namespace eq_profile {

namespace eq_profile_detail {

// Ten four-byte floats make 40 bytes, stored as they lie in memory, so both ParseRecords and
// Serialize rely on this size.
constexpr size_t kBandBytes = sizeof(float) * kBandCount;
// A file larger than this is read up to here; whatever record crosses it ends the reading.
constexpr DWORD kMaxFileBytes = 8u << 20;

// Builds the value byte by byte, lowest first, so p needs no alignment; the caller makes sure that
// four bytes are there. Each byte is widened before its shift, because a plain int could overflow
// at the shift by 24.
uint32_t ReadU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The counterpart of ReadU32: 0x0102 goes out as 02 01 00 00.
void PutU32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace eq_profile_detail

using namespace eq_profile_detail;

// Reads records of a four-byte name length in UTF-16 units, the units themselves and the 40 band
// bytes. Profiles are added to what the map already holds, and the result counts the new ones
// only. Damage ends the reading but keeps the records before it.
int ParseRecords(const unsigned char* data, size_t size, EQProfileMap& profiles) {
    int taken = 0;
    size_t at = 0;
    // at moves only past records that fit, so it never exceeds size and the unsigned subtraction
    // cannot wrap.
    while (data && size - at >= 4) {
        const uint32_t length = ReadU32(data + at);
        // A zero length ends the list; a longer name than the reader keeps, or a record that
        // runs past the end, is a corrupt tail.
        if (length == 0 || length > kMaxNameLength)
            break;
        // A name of four units makes 4 + 8 + 40 = 52 bytes. The length limit tested above keeps
        // this sum small.
        const size_t record = 4 + size_t(length) * 2 + kBandBytes;
        if (size - at < record)
            break;
        // A zero unit cuts the name short, but the band data is still found by the stored length,
        // so a padded name does not shift the record.
        std::u16string name;
        for (uint32_t i = 0; i < length; ++i) {
            const unsigned char* c = data + at + 4 + 2 * i;
            const char16_t unit = char16_t(c[0] | c[1] << 8);
            if (unit == 0)
                break;
            name.push_back(unit);
        }
        EQBands bands{};
        // Copied rather than read through a float pointer, since the bands may lie unaligned:
        // after a one-unit name they begin 6 bytes into the record.
        std::memcpy(bands.data(), data + at + 4 + size_t(length) * 2, kBandBytes);
        // Moves on before the checks below, so that a rejected record is skipped and the ones
        // after it are still read.
        at += record;
        bool finite = true;
        for (float b : bands)
            finite = finite && std::isfinite(b);
        // An empty name could be neither chosen nor deleted in the panel.
        if (!finite || name.empty())
            continue;
        // emplace leaves an existing entry alone: of two records with the same name the first one
        // counts.
        if (profiles.emplace(std::move(name), bands).second)
            ++taken;
    }
    return taken;
}

// Writes the records in the map's order with no end mark, since ParseRecords also stops at the end
// of the data. An empty map gives no bytes at all, which reads back as no profiles.
std::vector<unsigned char> Serialize(const EQProfileMap& profiles) {
    std::vector<unsigned char> out;
    for (const auto& [name, bands] : profiles) {
        PutU32(out, uint32_t(name.size()));
        for (char16_t c : name) {
            out.push_back(static_cast<unsigned char>(c & 0xFF));
            out.push_back(static_cast<unsigned char>(c >> 8));
        }
        const auto* b = reinterpret_cast<const unsigned char*>(bands.data());
        out.insert(out.end(), b, b + kBandBytes);
    }
    return out;
}

}  // namespace eq_profile

namespace eq_profile_file_detail {

// The limit is exclusive and in band units: 5.0 and 5.02 are near, 5.0 and 5.05 are not.
bool IsFloatNear(float a, float b) {
    return std::fabs(a - b) < 0.03f;
}

// Compares band by band, so a single band that is too far off makes the curves different, however
// close the others are.
bool IsCurveNear(const EQBands& a, const EQBands& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (!IsFloatNear(a[i], b[i]))
            return false;
    }
    return true;
}

// Removes only the space character at both ends; tabs and inner spaces stay. For two spaces, "My
// EQ" and one space, first is 2 and last is 6, giving 5 characters. Text of spaces alone gives an
// empty string.
std::u16string TrimSpaces(const std::u16string& text) {
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos)
        return u"";
    const size_t last = text.find_last_not_of(u' ');
    return text.substr(first, last - first + 1);
}

// Appends the content to out and answers false only when the file cannot be opened. A failing read
// ends the loop just as the end of the file does.
bool ReadWholeFile(const std::u16string& path, std::vector<unsigned char>& out) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char chunk[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr) || got == 0)
            break;
        out.insert(out.end(), chunk, chunk + got);
        if (out.size() >= eq_profile::eq_profile_detail::kMaxFileBytes)
            break;
    }
    CloseHandle(file);
    return true;
}

bool WriteWholeFile(const std::u16string& path, const std::vector<unsigned char>& bytes) {
    return SaveFileWhole(path, bytes.data(), bytes.size());
}

}  // namespace eq_profile_file_detail

using namespace eq_profile_file_detail;

// Both speaker handlers share one set of messages; a name that matches none of the tests gets the
// S/PDIF set.
std::u16string CEQHandler::MessagePrefix() const {
    if (m_strName == u"SpeakerEQHandler" || m_strName == u"SpeakerQuarterEQHandler")
        return u"ml_SpeakerEQ_";
    if (m_strName == u"HeadPhoneEQHandler")
        return u"ml_HeadPhoneEQ_";
    return u"ml_SPDIFOutEQ_";
}

// Takes the title key before the text key, while ShowMessageBox wants the text first. Without
// program services no box appears and the answer is 0, which SaveUserProfile treats as a refusal
// because it is not IDYES.
void CEQHandler::ShowBox(const std::u16string& titleKey, const std::u16string& textKey, UINT type,
                         int* answer) {
    int pressed = 0;
    if (IProgramServices* app = GetProgramServices()) {
        HWND parent = m_pPanel ? m_pPanel->GetHostWnd() : nullptr;
        pressed = app->ShowMessageBox(parent, app->GetLanguageString(textKey),
                                      app->GetLanguageString(titleKey), type);
    }
    if (answer)
        *answer = pressed;
}

// The quarter equaliser keeps its index in a setting of its own, so the two selections do not
// overwrite each other.
void CEQHandler::StoreSelectedIndex() {
    IProgramServices* app = GetProgramServices();
    CAppSettings* settings = app ? app->GetSettings() : nullptr;
    if (!settings)
        return;
    (IsQuarter() ? settings->m_nQuarterEQIndex : settings->m_nEQIndex) = m_nSelectedProfile;
    settings->Save();
}

// Sets the path that SaveProfileFile later writes to, so it has to run before any save. A file
// that cannot be opened leaves the map empty, and without settings the selected index keeps its
// value.
void CEQHandler::LoadProfileFile() {
    const char16_t* file = u"SPDIFOutEQProfile.dat";
    if (m_strName == u"SpeakerEQHandler")
        file = u"SpeakerEQProfile.dat";
    else if (m_strName == u"SpeakerQuarterEQHandler")
        file = u"SpeakerQuarterEQProfile.dat";
    else if (m_strName == u"HeadPhoneEQHandler")
        file = u"HeadphoneEQProfile.dat";
    IProgramServices* app = GetProgramServices();
    std::u16string folder = app ? app->GetDataFolder() : u"";
    // The format string adds its own backslash, so trailing ones are taken off first.
    while (!folder.empty() && folder.back() == u'\\')
        folder.pop_back();
    m_strProfilePath = FormatString(u"%s\\EffectPlugins\\%s", folder.c_str(), file);

    // ParseRecords keeps entries that are already there, so without this a second load would hold
    // on to old curves.
    m_profiles.clear();
    RemoveSaveLeftover(m_strProfilePath);
    std::vector<unsigned char> bytes;
    if (ReadWholeFile(m_strProfilePath, bytes))
        eq_profile::ParseRecords(bytes.data(), bytes.size(), m_profiles);

    CAppSettings* settings = app ? app->GetSettings() : nullptr;
    if (settings)
        m_nSelectedProfile = IsQuarter() ? settings->m_nQuarterEQIndex : settings->m_nEQIndex;
}

// Stores the selected index even when the file could not be written; callers that undo their
// change must therefore store the index again.
bool CEQHandler::SaveProfileFile() {
    // The new file takes the old one's place only when complete, so a failed write loses none
    // of the stored profiles.
    const bool ok = WriteWholeFile(m_strProfilePath, eq_profile::Serialize(m_profiles));
    if (ok) {
        // Adds the hidden flag to the attributes already set, so the others survive. A failure
        // here does not change the result, as the profiles are already written.
        const DWORD attributes = GetFileAttributesW(m_strProfilePath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN))
            SetFileAttributesW(m_strProfilePath.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    StoreSelectedIndex();
    return ok;
}

// Looks the curve up by the text of the list item, not by its position in the map. Returns 0
// whether or not a curve was loaded; an unknown name leaves bands and preset as they are.
int CEQHandler::LoadUserProfile(int index) {
    auto* list = Find<IxSkinComboBox>(u"EQProfileList");
    if (!list)
        return 0;
    if (list->GetCount() == 0) {
        ShowBox(u"ml_DialogMsgBox_Error", MessagePrefix() + u"ProfileName_LoadError", 16);
        return 0;
    }
    auto it = m_profiles.find(list->GetItemText(index));
    if (it == m_profiles.end())
        return 0;
    const EQBands curve = it->second;
    // A curve already in effect within the tolerance causes no band writes or reports, but the
    // preset below still becomes the user-defined one.
    if (!IsCurveNear(curve, m_bands)) {
        for (int b = 0; b < kBandCount; ++b) {
            SetBand(b, curve[size_t(b)]);
            Report(kBandProperties[b], 0);
        }
        Refresh();
    }
    m_nCurrentPreset = kUserDefined;
    return 0;
}

// Removes the profile from list, map and file, then picks a remaining one. Returns 0 after an
// error message and 1 otherwise, also when the panel has no list.
int CEQHandler::DeleteUserProfile(int index) {
    auto* list = Find<IxSkinComboBox>(u"EQProfileList");
    if (list) {
        // The name is the key into the map, so it must be read before the item is deleted and the
        // list emptied.
        const std::u16string name = list->GetItemText(index);
        if (name.empty()) {
            ShowBox(u"ml_DialogMsgBox_Error", MessagePrefix() + u"ProfileName_DeleteError", 16);
            return 0;
        }
        list->DeleteString(index);
        list->ResetContent();
        auto it = m_profiles.find(name);
        if (it == m_profiles.end()) {
            ShowBox(u"ml_DialogMsgBox_Error", MessagePrefix() + u"ProfileName_DeleteError", 16);
            return 0;
        }
        // Copied before erase makes the iterator invalid, so that a failed save can put the curve
        // back.
        const EQBands curve = it->second;
        m_profiles.erase(it);
        if (!SaveProfileFile()) {
            // The file still holds the profile: so does the list, and the user is told.
            m_profiles.emplace(name, curve);
            UpdateControls(0, 0, 1);
            InvalidatePanel();
            StoreSelectedIndex();
            ShowBox(u"ml_DialogMsgBox_Error", MessagePrefix() + u"ProfileName_DeleteError", 16);
            return 0;
        }
    }
    UpdateControls(0, 0, 1);
    // The count is taken only after UpdateControls, because ResetContent had emptied the list.
    if (list && list->GetCount() > 0) {
        const int count = list->GetCount();
        // Deleting the last of three profiles leaves a count of 2, so index 2 becomes 1; a
        // negative index becomes 0.
        if (m_nSelectedProfile > count - 1)
            m_nSelectedProfile = count - 1;
        if (m_nSelectedProfile < 0)
            m_nSelectedProfile = 0;
        // The neighbouring curve is loaded only if a user curve was in effect; a built-in preset
        // stays active.
        if (m_nCurrentPreset == kUserDefined && LoadUserProfile(m_nSelectedProfile) == 0) {
            if (CxSkinCtrl* control = FindControl(u"EQProfileList"))
                control->Redraw(0);
        }
    }
    return 1;
}

// Checks the curve's origin, the name and then its likeness to stored curves before it touches the
// map. Returns 0 after an error message, and 1 on success, without a name box or when the user
// declines to replace a profile.
int CEQHandler::SaveUserProfile() {
    const std::u16string prefix = MessagePrefix();
    if (m_nCurrentPreset != kUserDefined) {
        ShowBox(u"ml_DialogMsgBox_Error", prefix + u"ProfileName_ContentSameAsPreset", 16);
        return 0;
    }
    CxSkinCtrl* boxControl = FindControl(u"EQProfileName");
    auto* box = dynamic_cast<IxSkinTextBox*>(boxControl);
    if (!box)
        return 1;
    const std::u16string name = TrimSpaces(box->GetText());
    IProgramServices* app = GetProgramServices();
    // The prompt text still standing in the box counts as no name.
    const std::u16string prompt =
        app ? app->GetLanguageString(u"ml_SpeakerEQ_ProfileName_Prompt") : std::u16string();
    // The file keeps at most kMaxNameLength code units of a name.
    if (name.empty() || name == prompt || name.size() > eq_profile::kMaxNameLength ||
        name.find_first_of(u"/\\:*?\"<>|") != std::u16string::npos) {
        ShowBox(u"ml_DialogMsgBox_Error", prefix + u"ProfileName_Invalid", 16);
        return 0;
    }
    // Runs over the twelve built-in presets only, so the caption of the thirteenth, user-defined
    // button is not compared.
    for (int p = 0; p < kPresetCount; ++p) {
        CxSkinCtrl* button = FindControl(kPresetButtons[p]);
        if (button && TranslateText(app, button->GetText()) == name) {
            ShowBox(u"ml_DialogMsgBox_Error", prefix + u"ProfileName_NameSameAsPreset", 16);
            return 0;
        }
    }
    // The name is already copied, so the box can be emptied here; it stays empty if a later step
    // refuses the save.
    box->SetText(u"", 0);
    boxControl->OnKillFocus(nullptr);
    // A stored curve with all bands near the current ones blocks the save under any name, its own
    // included.
    for (const auto& [stored, curve] : m_profiles) {
        if (IsCurveNear(curve, m_bands)) {
            ShowBox(u"ml_DialogMsgBox_Error", u"ml_PanelProfile_HasTheSameSettingInProfileList",
                    16);
            return 0;
        }
    }
    // Taken before the erase below, so a failed write can bring back a replaced curve as well as
    // drop a new one.
    const EQProfileMap before = m_profiles;
    const int selectedBefore = m_nSelectedProfile;
    if (m_profiles.count(name)) {
        int answer = 0;
        ShowBox(u"ml_DialogMsgBox_Warning", prefix + u"HasTheSameUserDefineName", 68, &answer);
        if (answer != IDYES)
            return 1;
        // emplace would not overwrite the old entry, so it has to go first.
        m_profiles.erase(name);
    }
    auto inserted = m_profiles.emplace(name, m_bands);
    if (!inserted.second) {
        ShowBox(u"ml_DialogMsgBox_Error", prefix + u"ProfileName_SaveError", 16);
        return 0;
    }
    auto* list = Find<IxSkinComboBox>(u"EQProfileList");
    if (list) {
        // The index is the entry's position in the map: with one entry before it, 1.
        m_nSelectedProfile = int(std::distance(m_profiles.begin(), inserted.first));
        list->ResetContent();
    }
    UpdateControls(0, 0, 1);
    InvalidatePanel();
    if (!SaveProfileFile()) {
        // The file still holds the profiles as they were: so does the list.
        m_profiles = before;
        m_nSelectedProfile = selectedBefore;
        if (list)
            list->ResetContent();
        UpdateControls(0, 0, 1);
        InvalidatePanel();
        // SaveProfileFile has already stored the new index, so the restored one must be written
        // over it.
        StoreSelectedIndex();
        ShowBox(u"ml_DialogMsgBox_Error", prefix + u"ProfileName_SaveError", 16);
        return 0;
    }
    return 1;
}

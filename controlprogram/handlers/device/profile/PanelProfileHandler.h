// The profile panel's handler: the loaded profiles with their stored values, the rules that
// decide which profile the device currently matches, applying a profile or the factory default
// to the device, and the main handler's change test on the profile properties.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/PanelHandlerServices.h"
#include "controlprogram/handlers/device/profile/ProfilePropertyTable.h"
#include "controlprogram/skin/markup/ProfileControl.h"

class CUIDialog;
class CxSkinCtrl;
class IxSkinObject;

// One stored value of a profile.
struct ProfilePropertyValue {
    int32_t valueType = 0;
    std::u16string value;  // the "Value" text as stored
    int32_t kind = 0;
    int32_t included = 1;  // 0: left out of every comparison
};

// One loaded ".profile".
struct ProfileRecord {
    IXmlObject* document = nullptr;  // owned
    // "Kind.Name" -> value.
    std::map<std::u16string, std::unique_ptr<ProfilePropertyValue>> values;
    int available = 1;
    int source = 0;  // 1 shipped, 0 user
    int kindMask = 0;
    int visible = 1;

    ProfileRecord() = default;
    ProfileRecord(const ProfileRecord&) = delete;
    ProfileRecord& operator=(const ProfileRecord&) = delete;
    ~ProfileRecord() { Clear(); }
    // Releases the document and drops every value.
    void Clear();
};

class CPanelProfileHandler : public CBaseHandler,
                             public IPanelProfileHandler,
                             public IProfileControllerListener {
public:
    enum WalkMode { kWalkLoad = 0, kWalkApply = 1 };
    // The key of the user-defined state and of the user-defined entry.
    static constexpr const WCHAR* kUserDefinedName = u"P_UD";
    static constexpr const WCHAR* kUserDefineKey = u"UserDefine$";
    // Posted to the panel's host window after a default device was written.
    static constexpr UINT kDefaultDeviceChangedMessage = 1129;

    CPanelProfileHandler();
    ~CPanelProfileHandler() override;

    // The main handler's change test: 1 with the key ("Kind.Name") of the first profile property
    // whose live value differs from the driver link's stored copy.
    int FindChangedProperty(std::u16string* changed) override;

    // IPanelProfileHandler (the main handler's side).
    void ClearCurrentProfileName() override { m_strCurrentProfile.clear(); }
    void ResetCurrentProfile() override;
    int OnProfilePropertyChanged(const std::u16string& key) override;
    void UpdateProfileSelection(int redraw) override;
    void MarkForRematch() override { m_nAvailabilityFlag = 1; }
    int ApplyFactoryDefault() override;

    // Applies the profile of the key to the default render device; 1 when the key has a record.
    int SelectProfile(const std::u16string& key);

    // The strip of entries (shipped profiles, user profiles of the kind, the user-defined entry).
    void LoadProfileList(IxSkinObject* parent, const RECT& rect) override;
    void AddProfileItems(const std::u16string& pattern, IxSkinObject* parent, const RECT& rect,
                         int isProfile, int source);
    void LayoutProfileItems();
    void PlaceProfileItem(CxSkinCtrl* control, int bit, int* index, int step, int scroll);
    int IsProfileItem(const WCHAR* name);
    int OnAddProfile();
    int OnDeleteProfile();
    void RunAddProfileDialog(const std::u16string& layoutPath);
    // Scrolls the strip by whole steps until the entry shows whole (as far as the range goes).
    void ScrollEntryIntoView(CxSkinCtrl* control);
    void RunDeleteProfileDialog(const std::u16string& layoutPath);
    // Appends the keys of the user profiles (of the default render device's kind only).
    void ListProfileKeys(std::list<std::u16string>& out, int onlyCurrentKind);
    // Deletes the files of every user profile and removes their entries; 0 when a layout file
    // could not be deleted (its entry stays) or the strip is missing.
    virtual int DeleteAllUserProfiles(int refresh);
    int IsListLoaded() const { return m_nListLoaded; }

    // IHandler and the listeners.
    void Refresh() override;
    int IsControlEnabled(const WCHAR* name) override;
    void OnPanelChanged(int axis, int position) override;
    int OnButtonClicked(const WCHAR* name) override;

    // IProfileControllerListener.
    void OnLoaded(IXmlObject* root) override;
    void OnError(std::u16string) override {}

    // Loading and matching.
    int LoadProfile(const std::u16string& path, int source);
    int WalkProfileXml(IXmlObject* node, int mode, ProfileRecord* record);
    void AddProfileProperty(ProfileRecord* record);
    int IsPropertyIncluded(ProfileRecord* record, const std::u16string& kindName,
                           const std::u16string& name);
    void CompleteProfile(ProfileRecord* record);
    int CheckProfileSupported(IXmlObject* node, const std::u16string& key);
    void RefreshProfileAvailability();
    int MatchesProfile(ProfileRecord* record);
    std::u16string FindMatchingProfile();
    int HasNoMatchingProfile();
    int GetPropertyValueType(const std::u16string& name) const;
    int FindPropertyRow(const std::u16string& name) const;

    // Applying.
    void ResetEnableSwitches(int mask);
    int ApplyProfileProperty();
    void ApplyDeviceFormat(int kind);

    static int IsDefaultProfileKey(const std::u16string& key) {
        return key.find(u'*') != std::u16string::npos ? 1 : 0;
    }
    int IsCurrentUserDefined() const { return m_strCurrentProfile == kUserDefinedName ? 1 : 0; }

    // For the strip and the tests.
    std::map<std::u16string, std::unique_ptr<ProfileRecord>>& GetProfiles() { return m_profiles; }
    std::map<std::u16string, CxSkinCtrl*>& GetEntries() { return m_entries; }
    const std::u16string& GetCurrentProfileName() const { return m_strCurrentProfile; }
    void SetCurrentProfileName(const std::u16string& name) { m_strCurrentProfile = name; }
    const std::vector<int>& GetDefaultDeviceKinds() const { return m_defaultDeviceKinds; }

    // The endpoint kind of a "Name"/"DataFlow" pair (`none` when no row has it), and of the first
    // endpoint name contained in `text` (0 when none is).
    static int ExactEndpointKind(const std::u16string& name, const std::u16string& flow, int none);
    static int ContainedEndpointKind(const std::u16string& text);

protected:
    // Runs the profile dialog modally; its end code.
    virtual INT_PTR RunProfileDialog(CUIDialog& dialog);

private:
    // Takes the entry of the key out of the strip and the maps ("P_UD" when it was current).
    void RemoveProfileEntry(const std::u16string& key);
    // A pending format property: written by the apply (flag 1) or found equal (flag 0); `known`
    // says whether the profile held it at all.
    struct PendingFormatValue {
        int flag = 0;
        int32_t value = 0;
        int known = 0;
    };
    enum PropertyAttribute {
        kAttrName,
        kAttrValue,
        kAttrUIName,
        kAttrValueType,
        kAttrArgs,
        kAttrArgsType,
        kAttrCount
    };

    void BuildPropertyInfo();
    void ClearWalkProperty();
    void ClearPendingFormat();
    void ApplyDocument(IXmlObject* root);
    // Whether the stored text matches the live value of the kind's property (a failed read
    // matches, except an enable switch stored as 1).
    int StoredValueMatches(int kind, const std::u16string& name, const ProfilePropertyValue& v);
    void PostToHost(UINT message);

    std::map<std::u16string, CxSkinCtrl*> m_entries;
    std::map<std::u16string, std::unique_ptr<ProfileRecord>> m_profiles;
    std::u16string m_strLoadingKey;
    int m_nAvailabilityFlag = 1;
    std::u16string m_strProperty[kAttrCount];
    std::u16string m_strEndpointName;
    std::u16string m_strEndpointFlow;
    std::map<std::u16string, ProfilePropertyRow> m_propertyInfo;
    std::u16string m_strCurrentProfile;
    int m_nFactoryDefault = 0;
    std::vector<int> m_defaultDeviceKinds;
    int m_nLoadingSource = 0;
    PendingFormatValue m_channels;
    PendingFormatValue m_sampleRate;
    PendingFormatValue m_bitDepth;
    int m_nListLoaded = 0;
    IxSkinObject* m_pDeferredParent = nullptr;
    RECT m_rcDeferred{0, 0, 0, 0};
};

// Number parsing of stored profile texts: a decimal integer (leading blanks and a sign, up to
// the first non-digit, 0 without digits, clamped to 32 bits) and a decimal float (0 when none).
int32_t ParseProfileInteger(const std::u16string& text);
float ParseProfileFloat(const std::u16string& text);

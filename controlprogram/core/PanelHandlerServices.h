// What the core calls on panel handlers that live in the handler libraries, which it does not
// link: each of those handler classes derives from CBaseHandler and from the interface here
// that it serves, and the core reaches it from the panel's handler by a run-time cast.
#pragma once

#include <string>

#include <windows.h>

class IxSkinObject;

// The device-list panel ("PanelDeviceList").
class IPanelDeviceListHandler {
public:
    virtual void MarkCurrentDevice() = 0;
    virtual void MarkDefaultDevices(int redraw) = 0;
    virtual void UpdateDeviceToolTips() = 0;
    // Closes and deletes the list's open pop-up.
    virtual void ReleaseChild() = 0;

protected:
    ~IPanelDeviceListHandler() = default;
};

// The status panel ("PanelStatus").
class IPanelStatusHandler {
public:
    virtual void OnPropertyChanged(const WCHAR* device, const WCHAR* property) = 0;
    virtual void RefreshControls() = 0;

protected:
    ~IPanelStatusHandler() = default;
};

// The profile panel ("PanelProfile").
class IPanelProfileHandler {
public:
    // Nonzero when a profile property of the device differs from its stored copy; `changed`
    // names it ("Kind.Name").
    virtual int FindChangedProperty(std::u16string* changed) = 0;
    virtual void ClearCurrentProfileName() = 0;
    // Clears the name and refreshes.
    virtual void ResetCurrentProfile() = 0;
    // Key: kind name, ".", property name. Nonzero when the selection must be updated.
    virtual int OnProfilePropertyChanged(const std::u16string& key) = 0;
    virtual void UpdateProfileSelection(int redraw) = 0;
    // The next selection update matches the profiles again.
    virtual void MarkForRematch() = 0;
    // 0 when "FactoryDefault.xml" could not be applied.
    virtual int ApplyFactoryDefault() = 0;
    // Fills the strip into `parent` at `rect` (the layout's embedded profile list).
    virtual void LoadProfileList(IxSkinObject* parent, const RECT& rect) {
        (void)parent;
        (void)rect;
    }

protected:
    ~IPanelProfileHandler() = default;
};

// The virtual-speaker handlers with their room ("PanelVSRoom").
class IVirtualRoomHandler {
public:
    // Ends an automatic rotation of the room; throughHandler 1 also remembers the manual mode.
    virtual void StopRotation(int throughHandler) = 0;

protected:
    ~IVirtualRoomHandler() = default;
};

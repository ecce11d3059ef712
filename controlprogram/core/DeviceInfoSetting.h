// The program's own per-endpoint settings (the properties whose names begin with "__"): the
// built-in tables that hold their values, a model of endpoints, effects and properties built from
// them, and "Profile.xml" in the data folder that stores the model.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "controlprogram/skin/markup/ProfileControl.h"

struct DeviceInfoProperty {
    std::u16string strName;
    std::u16string strValue;
    std::u16string strUIName;
    std::u16string strValueType;
    std::u16string strArgs;
    std::u16string strArgsType;
};

struct DeviceInfoEffect {
    std::u16string strName;
    std::vector<DeviceInfoProperty> properties;
};

struct DeviceInfoEndpoint {
    std::u16string strName;
    std::u16string strDataFlow;
    std::vector<DeviceInfoEffect> effects;
};

class CDeviceInfoSetting : public IProfileControllerListener {
public:
    CDeviceInfoSetting();
    virtual ~CDeviceInfoSetting();

    // Non-zero when "Profile.xml" was read into the tables.
    int Load();
    // Moves a "Profile.xml" that could not be read to "Profile.xml.bad" beside it, before the
    // defaults are written over it, so that what it held can still be recovered.
    void KeepUnreadable();
    // The controller's save result; 0 without the controller.
    int Save();
    void Rebuild();
    void OnLoaded(IXmlObject* root) override;
    void OnError(std::u16string text) override {}

    // A get copies the value's characters (at most 511) into the zero-filled 1024-byte buffer;
    // a set takes the value from it by type. 0, or -1 for a name the kind's rows do not hold.
    int AccessProperty(int kind, const std::u16string& name, BYTE* value, int type, int size,
                       int set);

    const std::u16string& GetModelName() const { return m_strName; }
    std::vector<DeviceInfoEndpoint> GetEndpoints();

    // Puts every built-in value back to its default (the tables are process-wide).
    static void ResetTables();

private:
    std::u16string ProfilePath() const;
    int SaveLocked();

    std::u16string m_strName;
    std::vector<DeviceInfoEndpoint> m_endpoints;
    std::recursive_mutex m_lock;
};

// The settings client every plug-in process vends over Distributed Objects (and the control
// application keeps as its own "local_cache"): setting writes go to its local bank and then to
// every bank listed, VU levels are read back from them. Values from other processes are checked
// against the settings' traits before anything is written.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <Foundation/NSArray.h>
#include <Foundation/NSString.h>
#include <Foundation/NSValue.h>

#include "mac/settings/HvSetStreamBank.h"

class CHvSetClient : public NSObject {
    NS_CLASS(CHvSetClient, NSObject)
public:
    CHvSetClient() = default;

    // Called in the vending process only.
    void InitHalvionLocalSettings(CHvSetStreamBank* bank);
    void AddHalvionSettings(CHvSetStreamBank* bank);
    void DeleteHalvionSettings(CHvSetStreamBank* bank);

    // The vended operations.
    bool isAlive();
    int32_t SetSetting_withBoolValue(int32_t id, bool value);
    int32_t SetSetting_withLongValue(int32_t id, long value);
    int32_t SetSetting_withFloatValue(int32_t id, float value);
    // The TcharArray's nCount characters and the NUL that ends them (nCount + 1 bytes).
    int32_t SetSetting_withStringValue(int32_t id, NSByteRun value);
    int32_t getVuMeterChannel_energy(int32_t id, float* energy);
    NSRef<NSArray> getVuMeterArray(NSArray* ids);
    int32_t Load3DBase(NSByteRun data);
    void SetApplicationName(NSString* name);

    NSString* ApplicationName() const { return m_pstrappName.get(); }
    size_t BankCount() const;

private:
    // Checks a value from another process: the id, its type and (for numbers) its range.
    EResult CheckIncoming(int32_t id, EHalvionSettingType type, double value, bool ranged);
    template <class T>
    int32_t WriteEverywhere(int32_t id, T value);

    // A setting received since the client started, with the value last written.
    struct SReceived {
        EHalvionSetting id;
        EHalvionSettingType type;
        bool b = false;
        long l = 0;
        float f = 0;
        std::string text;
    };
    SReceived& Remember(EHalvionSetting id, EHalvionSettingType type);
    static void Apply(CHvSetStreamBank* bank, SReceived& setting);

    CHvSetStreamBank* m_plocalHalvionSettings = nullptr;
    std::vector<CHvSetStreamBank*> m_apSettingsList;
    NSRef<NSString> m_pstrappName;
    // The settings written through this client since it started, in the order first seen. A
    // bank added later takes them on top of the shared file (which holds the last save). They
    // are kept here rather than read back from the local bank, whose reads would take the
    // modified marks the audio thread is waiting for.
    std::vector<SReceived> m_received;
    mutable std::recursive_mutex m_lock;
};

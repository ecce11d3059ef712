/*
 * Front end of the control application's settings: it owns the local bank and passes each change
 * to the distributed server, the Bonjour server and, by notification, to other instances.
 * RegisterWithPrefix creates all three parts, and until then reads return null and writes an
 * error. SetServerMUID switches on the exchange with other instances. A change that arrives from
 * one of them is checked against the bank's range and then takes the same write path, but without
 * being announced again.
 */
#include "mac/settings/link/HvSetServer.h"

#include <cmath>

#include <Foundation/NSDistributedNotificationCenter.h>

#include "mac/common/Log.h"
#include "mac/settings/HvSetStream.h"

namespace {

// The selector string must match the one SetServerMUID registers, since the notification is
// dispatched by that name.
const NSMethod kHvSetServerMethods[] = {
    NSMethodRow<&CHvSetServer::UpdateSettingsNotification>("UpdateSettingsNotification:"),
};

// GetSettingType's answer for an id without a type. It matches none of the type comparisons, so
// callers fall through to their null or error case.
constexpr uint32_t kNoSettingType = 0xFFFFFFFFu;

// Used both to observe and to post, so the instances listen on exactly the name they send.
NSString* UpdateNotificationName() {
    return NSSTR("HvSetServerUpdateNotification");
}

}  // namespace

NS_DEFINE_CLASS_METHODS(CHvSetServer, NSObject, "CHvSetServer", kHvSetServerMethods)

CHvSetServer::~CHvSetServer() {
    if (m_bobserving) {
        NSDistributedNotificationCenter::defaultCenter()->removeObserver(this);
    }
}

// May be called again to change the id: the observer is added once, so a notification is not
// delivered twice. Before the first call nothing is announced and nothing is received. A null id
// becomes an empty string, which still counts as set.
void CHvSetServer::SetServerMUID(NSString* uid) {
    m_serverUID = uid ? NSString::stringWithString(uid) : NSString::string();
    if (!m_bobserving) {
        NSDistributedNotificationCenter::defaultCenter()->addObserver_selector_name_object(
            this, NS_SELECTOR("UpdateSettingsNotification:"), UpdateNotificationName(), nullptr);
        m_bobserving = true;
    }
}

// The bank is created first because both servers are initialised with a raw pointer to it. The
// distributed server's Register comes last, as it already looks for clients and contacts them.
int32_t CHvSetServer::RegisterWithPrefix(NSString* prefix) {
    m_plocalHalvionSettings = std::make_unique<CHvSetStreamBank>();
    m_pdistributedServer = NSNew<CHvSetDistributedServer>();
    m_pdistributedServer->initWithLocalHvSet(m_plocalHalvionSettings.get());
    m_pbonjourServer = NSNew<CHvSetBonjourServer>();
    m_pbonjourServer->initWithLocalHvSet_andPrefix(m_plocalHalvionSettings.get(), prefix);
    if (m_pdistributedServer->Register(prefix) != 0) {
        return Common::NewError(
            "-[CHvSetServer RegisterWithPrefix:]", static_cast<EResult>(25),
            "HvSetServer can't be registered :: Unable to create HvSetBonjour Server.");
    }
    return 0;
}

// The result is that of the distributed server's final save, or 0 when nothing was registered.
int32_t CHvSetServer::Unregister() {
    if (m_pbonjourServer) {
        m_pbonjourServer->Unregister();
    }
    return m_pdistributedServer ? m_pdistributedServer->Unregister() : 0;
}

void CHvSetServer::setPresetSettingsPath(NSString* path) {
    if (m_pdistributedServer) {
        m_pdistributedServer->setPresetSettingsPath(path);
    }
}

// The range is checked before the cast, so the bank is never asked about an id outside 0 to
// kHvSet_Count - 1. The check for a missing bank also covers the getters below: they touch the
// bank only after a real type came back.
uint32_t CHvSetServer::GetSettingType(int32_t id) {
    EHalvionSettingType type = eHvTypeBool;
    if (!m_plocalHalvionSettings || id < 0 || id >= static_cast<int32_t>(kHvSet_Count) ||
        m_plocalHalvionSettings->ReadSettingType(static_cast<EHalvionSetting>(id), type) !=
            eResult_NoError) {
        return kNoSettingType;
    }
    return type;
}

// The type picks the overload of ReadSetting, and the number is boxed in that same type. Unknown
// ids, other types such as text and a missing bank give null.
NSRef<NSNumber> CHvSetServer::GetSettingValue(int32_t id) {
    const uint32_t type = GetSettingType(id);
    const EHalvionSetting setting = static_cast<EHalvionSetting>(id);
    if (type == eHvTypeBool) {
        bool v = false;
        m_plocalHalvionSettings->ReadSetting(setting, v);
        return NSNumber::numberWithBool(v);
    }
    if (type == eHvTypeLong) {
        long v = 0;
        m_plocalHalvionSettings->ReadSetting(setting, v);
        return NSNumber::numberWithLongLong(v);
    }
    if (type == eHvTypeFloat) {
        float v = 0;
        m_plocalHalvionSettings->ReadSetting(setting, v);
        return NSNumber::numberWithFloat(v);
    }
    return nullptr;
}

NSRef<NSNumber> CHvSetServer::GetSettingDefault(int32_t id) {
    const uint32_t type = GetSettingType(id);
    const EHalvionSetting setting = static_cast<EHalvionSetting>(id);
    if (type == eHvTypeBool) {
        bool v = false;
        m_plocalHalvionSettings->ReadDefaultSetting(setting, v);
        return NSNumber::numberWithBool(v);
    }
    if (type == eHvTypeLong) {
        long v = 0;
        m_plocalHalvionSettings->ReadDefaultSetting(setting, v);
        return NSNumber::numberWithLongLong(v);
    }
    if (type == eHvTypeFloat) {
        float v = 0;
        m_plocalHalvionSettings->ReadDefaultSetting(setting, v);
        return NSNumber::numberWithFloat(v);
    }
    return nullptr;
}

// A bool has no minimum, so it gives null just like an unknown id; callers have to handle both
// alike.
NSRef<NSNumber> CHvSetServer::GetSettingMin(int32_t id) {
    const uint32_t type = GetSettingType(id);
    const EHalvionSetting setting = static_cast<EHalvionSetting>(id);
    if (type == eHvTypeLong) {
        long v = 0;
        m_plocalHalvionSettings->ReadMinSetting(setting, v);
        return NSNumber::numberWithLongLong(v);
    }
    if (type == eHvTypeFloat) {
        float v = 0;
        m_plocalHalvionSettings->ReadMinSetting(setting, v);
        return NSNumber::numberWithFloat(v);
    }
    return nullptr;
}

// Follows the same rule as the minimum: null for anything that is not a long or a float.
NSRef<NSNumber> CHvSetServer::GetSettingMax(int32_t id) {
    const uint32_t type = GetSettingType(id);
    const EHalvionSetting setting = static_cast<EHalvionSetting>(id);
    if (type == eHvTypeLong) {
        long v = 0;
        m_plocalHalvionSettings->ReadMaxSetting(setting, v);
        return NSNumber::numberWithLongLong(v);
    }
    if (type == eHvTypeFloat) {
        float v = 0;
        m_plocalHalvionSettings->ReadMaxSetting(setting, v);
        return NSNumber::numberWithFloat(v);
    }
    return nullptr;
}

// The single write path behind all the setters. The type stored in the bank decides the
// conversion, not the type of the number: 3.7 written to a long setting is sent as 3. A null value
// or a missing distributed server is treated as an invalid type.
int32_t CHvSetServer::SetSetting_withValue_callNotification(int32_t id, NSNumber* value,
                                                            bool notify) {
    const uint32_t type = value && m_pdistributedServer ? GetSettingType(id) : kNoSettingType;
    int32_t result = 0;
    if (type == eHvTypeFloat) {
        result = m_pdistributedServer->SetSetting_withFloatValue(id, value->floatValue());
    } else if (type == eHvTypeLong) {
        result = m_pdistributedServer->SetSetting_withLongValue(
            id, static_cast<long>(value->longLongValue()));
    } else if (type == eHvTypeBool) {
        result = m_pdistributedServer->SetSetting_withBoolValue(id, value->boolValue());
    } else {
        result = Common::NewError("-[CHvSetServer SetSetting:withValue:callNotification:]",
                                  eResult_InvalidParameter, "Invalid Parameter type");
    }
    if (m_pbonjourServer && value) {
        m_pbonjourServer->SetSetting_withValue(id, value);
    }
    // Skipped for changes that came in by notification. Without that, two instances would keep
    // sending the same change back and forth.
    if (notify && m_serverUID) {
        SendNotificationWithSetting_AndValue(id, value);
    }
    return result;
}

int32_t CHvSetServer::SetSetting_withValue(int32_t id, NSNumber* value) {
    return SetSetting_withValue_callNotification(id, value, true);
}

// The typed setters box their value and let the shared path unbox it by the setting's own type, so
// calling one that does not match the setting converts the value instead of failing.
int32_t CHvSetServer::SetSetting_withBoolValue(int32_t id, bool value) {
    return SetSetting_withValue_callNotification(id, NSNumber::numberWithBool(value), true);
}

int32_t CHvSetServer::SetSetting_withLongValue(int32_t id, long value) {
    return SetSetting_withValue_callNotification(id, NSNumber::numberWithLongLong(value), true);
}

int32_t CHvSetServer::SetSetting_withFloatValue(int32_t id, float value) {
    return SetSetting_withValue_callNotification(id, NSNumber::numberWithFloat(value), true);
}

// Reads the file into a stream of its own and then replays it through the normal setters, so each
// loaded value reaches the clients, Bonjour and the other instances like a change made by the
// user. If the file cannot be read, no setting is touched.
int32_t CHvSetServer::LoadHsx(NSString* path) {
    CHvSetStream stream;
    if (!path || !m_pdistributedServer ||
        stream.ImportSettings(path->UTF8String()) != eResult_NoError) {
        return Common::NewError("-[CHvSetServer LoadHsx:]", eResult_CannotRead, nullptr);
    }
    int32_t result = 0;
    const SettingsMask& mask = m_pdistributedServer->HsxMask();
    for (uint32_t n = 0; n < kHvSet_Count; ++n) {
        // Only profile settings are taken from the file, in ascending order of id; whatever else
        // it holds is ignored.
        if (!mask.test(n)) {
            continue;
        }
        const EHalvionSetting id = static_cast<EHalvionSetting>(n);
        EHalvionSettingType type = eHvTypeBool;
        // A setting whose type the stream cannot give is passed over and keeps its current value.
        if (stream.ReadSettingType(id, type) != eResult_NoError) {
            continue;
        }
        if (type == eHvTypeBool) {
            bool v = false;
            if (stream.ReadSetting(id, v) == eResult_NoError) {
                SetSetting_withBoolValue(static_cast<int32_t>(n), v);
            }
        } else if (type == eHvTypeLong) {
            long v = 0;
            if (stream.ReadSetting(id, v) == eResult_NoError) {
                SetSetting_withLongValue(static_cast<int32_t>(n), v);
            }
        } else if (type == eHvTypeFloat) {
            float v = 0;
            if (stream.ReadSetting(id, v) == eResult_NoError) {
                SetSetting_withFloatValue(static_cast<int32_t>(n), v);
            }
        } else {
            // An unsupported type is remembered as the result, but the loop goes on and the
            // remaining settings are still loaded.
            result = Common::NewError("-[CHvSetServer LoadHsx:]", eResult_NotSupported, nullptr);
        }
    }
    return result;
}

int32_t CHvSetServer::Load3DBase(ByteArray data) {
    return m_pdistributedServer ? m_pdistributedServer->Load3DBase(data) : 0;
}

// Without both servers the caller's buffer is left as it was.
int32_t CHvSetServer::getVuMeterArray_settingsList(float* levels, NSArray* settings) {
    if (!m_pdistributedServer || !m_pbonjourServer) {
        return 0;
    }
    m_pbonjourServer->GetVuMeters();
    // Has to run before the Bonjour call below: it first fills the whole buffer with the baseline
    // and would wipe out any levels already written there.
    m_pdistributedServer->getVuMeterArray_settingsList(levels, settings);
    return m_pbonjourServer->getVuMeterArray_settingsList(levels, settings);
}

void CHvSetServer::SendNotificationWithSetting_AndValue(int32_t id, NSNumber* value) {
    if (!value) {
        return;
    }
    // UpdateSettingsNotification in the receiving instance reads these three keys, so names and
    // value types must stay in step with it. The sender's id lets an instance recognise its own
    // posts.
    NSRef<NSDictionary> info = NSDictionary::dictionaryWithEntries({
        {NSSTR("SettingId"), NSNumber::numberWithInt(id)},
        {NSSTR("Value"), value},
        {NSSTR("ServerMUID"), m_serverUID ? static_cast<NSObject*>(m_serverUID.get()) : NSSTR("")},
    });
    // Immediate delivery reaches observers whose delivery is suspended too, as it can be for an
    // application in the background.
    NSDistributedNotificationCenter::defaultCenter()
        ->postNotificationName_object_userInfo_deliverImmediately(UpdateNotificationName(), nullptr,
                                                                  info, YES);
}

// A minimum above the maximum means that the setting has no range. With 0 and 10, a value of 12 is
// refused; with 1 and 0, any finite value passes. NaN and infinity are refused for floats and
// longs in either case, and a bool needs no more than a known id.
bool CHvSetServer::AcceptsForeignValue(int32_t id, const NSNumber* value) {
    const uint32_t type = GetSettingType(id);
    if (!value || type == kNoSettingType) {
        return false;
    }
    const EHalvionSetting setting = static_cast<EHalvionSetting>(id);
    if (type == eHvTypeFloat) {
        const double v = value->doubleValue();
        float lo = 0, hi = 0;
        m_plocalHalvionSettings->ReadMinSetting(setting, lo);
        m_plocalHalvionSettings->ReadMaxSetting(setting, hi);
        return std::isfinite(v) && (lo > hi || (v >= lo && v <= hi));
    }
    if (type == eHvTypeLong) {
        // Compared as a double, so that a fraction or a huge number is judged before it is cut
        // down to a long.
        const double v = value->doubleValue();
        long lo = 0, hi = 0;
        m_plocalHalvionSettings->ReadMinSetting(setting, lo);
        m_plocalHalvionSettings->ReadMaxSetting(setting, hi);
        return std::isfinite(v) &&
               (lo > hi || (v >= static_cast<double>(lo) && v <= static_cast<double>(hi)));
    }
    return true;
}

// Handles a change announced by another instance: drop its own posts, check the entries' classes,
// check the range, then write and tell the delegate.
void CHvSetServer::UpdateSettingsNotification(NSNotification* notification) {
    NSDictionary* info = notification ? notification->userInfo() : nullptr;
    if (!info) {
        return;
    }
    // A notification without a sender id is treated as coming from elsewhere and goes through the
    // same checks.
    const NSString* sender = NSDynamicCast<NSString>(info->objectForKey(NSSTR("ServerMUID")));
    if (sender && m_serverUID && sender->isEqualToString(m_serverUID)) {
        return;  // this server's own change, or an instance of the same id
    }
    const NSNumber* idNumber = NSDynamicCast<NSNumber>(info->objectForKey(NSSTR("SettingId")));
    NSNumber* value = NSDynamicCast<NSNumber>(info->objectForKey(NSSTR("Value")));
    if (!idNumber || !value) {
        return;
    }
    const int32_t id = static_cast<int32_t>(idNumber->longLongValue());
    if (!AcceptsForeignValue(id, value)) {
        Common::NewError("-[CHvSetServer UpdateSettingsNotification:]", eResult_OutOfBounds,
                         "Update of setting %d refused", id);
        return;
    }
    // Holds the number until the delegate has been told, since the write in between calls into
    // other processes and the value otherwise belongs to the notification.
    NSRef<NSNumber> keep(value);
    SetSetting_withValue_callNotification(id, value, false);
    if (m_delegate) {
        m_delegate->UpdateSetting_WithValue(id, value);
    }
}

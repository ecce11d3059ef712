/*
 * Keeps a list of settings clients, the local one first and then one for each running application
 * that answers under prefix plus name, and sends every setting write down that list.
 * initWithLocalHvSet comes first because it supplies the bank and the profile mask; Register then
 * creates the local client and fills the list. Launches, quits, dead connections and refresh
 * requests rebuild the list from scratch. The meter poll walks the same list but asks just the
 * entries marked alive and keeps the highest level per setting. Saves write the bank to file
 * through the mask.
 */
#include "mac/settings/link/HvSetDistributedServer.h"

#include <atomic>

#include <Foundation/NSDistributedNotificationCenter.h>
#include <Foundation/NSWorkspace.h>

#include "mac/common/Log.h"

namespace {

// clang-format off
const NSMethod kDistributedServerMethods[] = {
    NSMethodRow<&CHvSetDistributedServer::AnAppIsOpening>("AnAppIsOpening:"),
    NSMethodRow<&CHvSetDistributedServer::AnAppIsClosing>("AnAppIsClosing:"),
    NSMethodRow<&CHvSetDistributedServer::connectionDidDie>("connectionDidDie:"),
    NSMethodRow<&CHvSetDistributedServer::RefreshCallback>("RefreshCallback:"),
};
// clang-format on

// Long enough that a live process always answers, short enough that a hung one costs the
// application's main thread about a second per poll or change.
std::atomic<double> g_messageTimeout{0.5};

// The level a meter shows when no client reports more. It is also the floor of a poll: an answer
// of -95 leaves the slot at -80.
constexpr float kVuBaseline = -80.0f;

// The liveness answer says whether an output buffer was processed since the previous question,
// and refreshes come in bursts (a launch's will-launch and did-launch, every process that
// starts or quits, a connection's death): a refresh that lands between two buffers of a
// playing plug-in would leave it out of the meter polls until the next refresh. A yes counts
// for this long (a plug-in that has stopped keeps its last levels, which a meter lets fall).
std::atomic<double> g_aliveHold{5.0};

}  // namespace

// Binds the selector strings in the table to the methods. The strings must match the NS_SELECTOR
// names given to the notification centres, since a callback is found by that string.
NS_DEFINE_CLASS_METHODS(CHvSetDistributedServer, NSObject, "CHvSetDistributedServer",
                        kDistributedServerMethods)

const EHalvionSetting kProfileSettingIds[37] = {
    static_cast<EHalvionSetting>(11),  static_cast<EHalvionSetting>(10),
    static_cast<EHalvionSetting>(181), static_cast<EHalvionSetting>(182),
    static_cast<EHalvionSetting>(190), static_cast<EHalvionSetting>(192),
    static_cast<EHalvionSetting>(78),  static_cast<EHalvionSetting>(79),
    static_cast<EHalvionSetting>(18),  static_cast<EHalvionSetting>(19),
    static_cast<EHalvionSetting>(56),  static_cast<EHalvionSetting>(57),
    static_cast<EHalvionSetting>(86),  static_cast<EHalvionSetting>(87),
    static_cast<EHalvionSetting>(110), static_cast<EHalvionSetting>(111),
    static_cast<EHalvionSetting>(103), static_cast<EHalvionSetting>(106),
    static_cast<EHalvionSetting>(95),  static_cast<EHalvionSetting>(96),
    static_cast<EHalvionSetting>(97),  static_cast<EHalvionSetting>(98),
    static_cast<EHalvionSetting>(99),  static_cast<EHalvionSetting>(100),
    static_cast<EHalvionSetting>(101), static_cast<EHalvionSetting>(102),
    static_cast<EHalvionSetting>(92),  static_cast<EHalvionSetting>(70),
    static_cast<EHalvionSetting>(71),  static_cast<EHalvionSetting>(72),
    static_cast<EHalvionSetting>(73),  static_cast<EHalvionSetting>(74),
    static_cast<EHalvionSetting>(75),  static_cast<EHalvionSetting>(76),
    static_cast<EHalvionSetting>(77),  static_cast<EHalvionSetting>(12),
    static_cast<EHalvionSetting>(220),
};

// A new value reaches a connection at the next RefreshClientList, which is where the time-outs are
// set; entries already listed keep the one they were given.
void CHvSetDistributedServer::SetMessageTimeout(NSTimeInterval seconds) {
    g_messageTimeout = seconds;
}

NSTimeInterval CHvSetDistributedServer::MessageTimeout() {
    return g_messageTimeout;
}

void CHvSetDistributedServer::SetAliveHold(NSTimeInterval seconds) {
    g_aliveHold = seconds;
}

// The centres hold this object as an observer, so every registration has to go before the memory
// does. One flag covers both the distributed and the workspace centre, because removeObserver
// drops whatever is registered there for this object.
CHvSetDistributedServer::~CHvSetDistributedServer() {
    StopObservingConnections();
    if (m_bobserving) {
        NSDistributedNotificationCenter::defaultCenter()->removeObserver(this);
        NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(this);
    }
}

// Must run before Register, which hands the bank stored here to the local client. The bank is held
// as a raw pointer and has to outlive this object.
CHvSetDistributedServer* CHvSetDistributedServer::initWithLocalHvSet(CHvSetStreamBank* bank) {
    m_plocalHalvionSettingsCache = bank;
    for (EHalvionSetting id : kProfileSettingIds) {
        m_hsxMask.set(id);
    }
    // Refresh requests can arrive from here on, even before Register. The list then holds just a
    // local entry with a null proxy, for which Send returns false.
    NSDistributedNotificationCenter::defaultCenter()->addObserver_selector_name_object(
        this, NS_SELECTOR("RefreshCallback:"), NSSTR("tvlaudio.identifier"), nullptr);
    m_bobserving = true;
    return this;
}

// The order matters: the local client and the prefix must both be set before RefreshClientList,
// which puts the one at the head of the list and builds connection names from the other.
int32_t CHvSetDistributedServer::Register(NSString* prefix) {
    m_plocalSettingsClient = NSNew<CHvSetClient>();
    m_plocalSettingsClient->InitHalvionLocalSettings(m_plocalHalvionSettingsCache);
    NSNotificationCenter* workspace = NSWorkspace::sharedWorkspace()->notificationCenter();
    workspace->addObserver_selector_name_object(this, NS_SELECTOR("AnAppIsClosing:"),
                                                NSWorkspaceDidTerminateApplicationNotification,
                                                nullptr);
    workspace->addObserver_selector_name_object(
        this, NS_SELECTOR("AnAppIsOpening:"), NSWorkspaceDidLaunchApplicationNotification, nullptr);
    workspace->addObserver_selector_name_object(this, NS_SELECTOR("AnAppIsOpening:"),
                                                NSWorkspaceWillLaunchApplicationNotification,
                                                nullptr);
    m_bobserving = true;
    // A null prefix becomes an empty string, which is not the same as no prefix: with an empty one
    // the applications are looked up under their bare names, while an unset one stops the refresh
    // after the local entry.
    m_pconnectionPrefix = prefix ? NSString::stringWithString(prefix) : NSString::string();
    RefreshClientList();
    return 0;
}

// The final save. The observers stay registered until the destructor runs.
int32_t CHvSetDistributedServer::Unregister() {
    return saveSettings();
}

// Removes the registrations by name and object, one for each connection recorded in the last
// refresh, so other registrations in the default centre are left alone. It has to run before new
// connections are observed, or one death would be reported more than once.
void CHvSetDistributedServer::StopObservingConnections() {
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    for (const auto& connection : m_observedConnections) {
        center->removeObserver_name_object(this, NSConnectionDidDieNotification, connection);
    }
    m_observedConnections.clear();
}

// Builds the list anew instead of patching it: an application that has quit or does not answer
// simply fails to get back in.
int32_t CHvSetDistributedServer::RefreshClientList() {
    m_aClientList.clear();
    StopObservingConnections();
    // The local entry is never marked alive. Broadcast ignores that flag and still writes to it,
    // but the meter poll passes it over.
    m_aClientList.push_back({NSRef<NSObject>(m_plocalSettingsClient.get()),
                             NSString::stringWithUTF8String("local_cache"), false});
    if (!m_pconnectionPrefix) {
        return 0;
    }
    NSRef<NSArray> applications = NSWorkspace::sharedWorkspace()->runningApplications();
    const NSUInteger count = applications ? applications->count() : 0;
    for (NSUInteger i = 0; i < count; ++i) {
        const NSRunningApplication* app =
            NSDynamicCast<NSRunningApplication>(applications->objectAtIndex(i));
        NSString* name = app ? app->localizedName() : nullptr;
        if (!name || name->length() == 0) {
            continue;
        }
        // With prefix "Link." and an application called "Player", the name looked up is
        // "Link.Player". The localized name is used, so the vending process has to register under
        // that same name.
        NSRef<NSString> connectionName =
            NSString::stringWithFormat(NSSTR("%@%@"), m_pconnectionPrefix.get(), name);
        NSRef<NSDistantObject> proxy =
            NSConnection::rootProxyForConnectionWithRegisteredName_host(connectionName, nullptr);
        if (!proxy || !proxy->connectionForProxy()) {
            continue;
        }
        NSConnection* connection = proxy->connectionForProxy();
        // Set before the first question is sent, so that isAlive below is already bounded by the
        // time-outs.
        connection->setRequestTimeout(g_messageTimeout);
        connection->setReplyTimeout(g_messageTimeout);
        HvSetClientRef entry{NSRef<NSObject>(proxy.get()), NSString::stringWithString(name), false};
        NSValueSlot answer;
        if (!Send(entry, NS_SELECTOR("isAlive"), {}, &answer, nullptr) ||
            answer.kind != NSValueKind::Bool) {
            // A proxy that fails now leaves its application out until the next refresh.
            continue;
        }
        // An answer of no still earns a place in the list: such a client receives setting writes
        // but is not asked for levels.
        entry.alive = AliveWithHold(name->UTF8String(), answer.b);
        m_aClientList.push_back(entry);
        // Only connections that made it into the list are observed, and each is recorded so that
        // StopObservingConnections can undo exactly this registration.
        NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
            this, NS_SELECTOR("connectionDidDie:"), NSConnectionDidDieNotification, connection);
        m_observedConnections.emplace_back(connection);
    }
    return 0;
}

// Turns the raw answer into the alive flag. With a hold of 5 seconds, a yes at 100 makes a no at
// 103 count as alive and a no at 106 not. A no leaves the stored time untouched, so repeated
// questions cannot stretch the hold.
bool CHvSetDistributedServer::AliveWithHold(const std::string& name, bool answer) {
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    for (auto& [known, last] : m_lastAlive) {
        if (known == name) {
            if (answer) {
                last = now;
            }
            // The wall clock can be set back. A stored time that lies in the future ends the hold
            // instead of stretching it.
            return answer || (now >= last && now - last < g_aliveHold);
        }
    }
    // Names are those of running applications: the list stays as short as the workspace's.
    if (answer && m_lastAlive.size() < 256) {
        // Reached for a name that has never said yes. Once 256 names are stored, a new one gets no
        // hold and its plain answer is used.
        m_lastAlive.emplace_back(name, now);
    }
    return answer;
}

// Saves before refreshing, because the refresh may wait on several processes and the file should
// be up to date by then. Both the will-launch and the did-launch notification end up here.
void CHvSetDistributedServer::AnAppIsOpening(NSNotification*) {
    saveSettings();
    RefreshClientList();
}

void CHvSetDistributedServer::AnAppIsClosing(NSNotification*) {
    saveSettings();
    RefreshClientList();
}

// Can be triggered while a message is being sent, so the list may change in the middle of a call;
// loops that send therefore work on a copy.
void CHvSetDistributedServer::connectionDidDie(NSNotification*) {
    RefreshClientList();
}

void CHvSetDistributedServer::RefreshCallback(NSNotification*) {
    RefreshClientList();
}

// The preset file is written only when a path is set, and the shared settings file each time. The
// returned code is that of the shared file.
int32_t CHvSetDistributedServer::saveSettings() {
    if (!m_plocalHalvionSettingsCache) {
        return eResult_InvalidOperation;
    }
    if (m_pPresetSettingsPath) {
        m_plocalHalvionSettingsCache->ExportPreset(m_pPresetSettingsPath->UTF8String(), m_hsxMask);
    }
    return m_plocalHalvionSettingsCache->ExportSettings(m_hsxMask);
}

// Saves while the old path is still in place, so that changes made under the old preset land in
// its file and not in the new one. A null path turns preset saving off.
void CHvSetDistributedServer::setPresetSettingsPath(NSString* path) {
    if (m_pPresetSettingsPath) {
        saveSettings();
    }
    m_pPresetSettingsPath = path ? NSString::stringWithString(path) : nullptr;
}

// Hides the difference between the two kinds of client: a distant object sends the message over
// its connection, the local client runs the selector directly.
bool CHvSetDistributedServer::Send(const HvSetClientRef& client, SEL sel,
                                   std::span<const NSValueSlot> args, NSValueSlot* result,
                                   NSRef<NSObject>* resultObject) {
    if (NSDistantObject* proxy = NSDynamicCast<NSDistantObject>(client.proxy.get())) {
        return proxy->Send(sel, args, result, resultObject);
    }
    if (!client.proxy) {
        return false;
    }
    NSValueSlot local;
    if (!client.proxy->performSelector(sel, args, result ? result : &local)) {
        return false;
    }
    // A locally returned object travels in the result slot, so a caller that wants the object must
    // pass a slot as well.
    if (resultObject && result) {
        *resultObject = result->held;
    }
    return true;
}

// Clients that fail or answer with another type are skipped, and the last valid code wins. If the
// local client answers 0, the next one 5 and a third times out, the result is 5; with no valid
// answer it is 0.
int32_t CHvSetDistributedServer::Broadcast(SEL sel, std::span<const NSValueSlot> args) {
    int32_t code = 0;
    // A refresh (a connection's death noticed during a call) may rebuild the list: go over a copy.
    const std::vector<HvSetClientRef> clients = m_aClientList;
    for (const HvSetClientRef& client : clients) {
        NSValueSlot answer;
        if (Send(client, sel, args, &answer, nullptr) && answer.kind == NSValueKind::Int32) {
            code = answer.i32;
        }
    }
    return code;
}

int32_t CHvSetDistributedServer::SetSetting_withBoolValue(int32_t id, bool value) {
    const NSValueSlot args[] = {NSArg(id), NSArg(value)};
    return Broadcast(NS_SELECTOR("SetSetting:withBoolValue:"), args);
}

int32_t CHvSetDistributedServer::SetSetting_withLongValue(int32_t id, long value) {
    const NSValueSlot args[] = {NSArg(id), NSArg(value)};
    return Broadcast(NS_SELECTOR("SetSetting:withLongValue:"), args);
}

int32_t CHvSetDistributedServer::SetSetting_withFloatValue(int32_t id, float value) {
    const NSValueSlot args[] = {NSArg(id), NSArg(value)};
    return Broadcast(NS_SELECTOR("SetSetting:withFloatValue:"), args);
}

int32_t CHvSetDistributedServer::Load3DBase(ByteArray) {
    return 0;
}

// Merges the meters of all live clients by taking the maximum per position. Answers of -30, -50
// and -40, -20 give -30, -20. The caller must provide room for as many floats as there are ids in
// settings.
int32_t CHvSetDistributedServer::getVuMeterArray_settingsList(float* levels, NSArray* settings) {
    const NSUInteger count = settings ? settings->count() : 0;
    if (!levels) {
        return 0;
    }
    // Resets the buffer first, so old levels from an earlier poll cannot win the comparison below.
    for (NSUInteger i = 0; i < count; ++i) {
        levels[i] = kVuBaseline;
    }
    const std::vector<HvSetClientRef> clients = m_aClientList;
    for (const HvSetClientRef& client : clients) {
        if (!client.alive) {
            continue;
        }
        const NSValueSlot args[] = {NSArg(static_cast<NSObject*>(settings))};
        NSValueSlot answer;
        NSRef<NSObject> object;
        if (!Send(client, NS_SELECTOR("getVuMeterArray:"), args, &answer, &object)) {
            continue;
        }
        // The answer is the peer's: only the numbers it holds count, whatever its length.
        const NSArray* array = NSDynamicCast<NSArray>(object.get());
        if (!array) {
            continue;
        }
        const NSUInteger n = std::min(count, array->count());
        for (NSUInteger i = 0; i < n; ++i) {
            const NSNumber* level = NSDynamicCast<NSNumber>(array->objectAtIndex(i));
            if (!level) {
                continue;
            }
            const float f = level->floatValue();
            // The comparison is false for NaN, so such a level from a peer never gets into the
            // result.
            if (f > levels[i]) {
                levels[i] = f;
            }
        }
    }
    return 0;
}

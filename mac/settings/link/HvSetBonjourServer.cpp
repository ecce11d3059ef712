/*
 * Carries settings from the control application to the connected plug-ins and brings their VU
 * levels back. Initialisation starts a CHBServer with this object as delegate; each connection it
 * hands over is retained in a list and reports back here too. Setting changes and VU requests go
 * to the whole list as dictionary packets. Replies arrive later and overwrite one shared level
 * array, which getVuMeterArray_settingsList merges into the caller's levels without waiting.
 * Nothing here locks, so calls belong on the run loop thread that serves the connections.
 */
#include "mac/settings/link/HvSetBonjourServer.h"

#include <cmath>

#include <Foundation/NSString.h>

#include "mac/common/Log.h"

NS_DEFINE_CLASS(CHvSetBonjourServer, NSObject, "CHvSetBonjourServer")

namespace {

// The text goes in as an argument, so a percent sign in it is not read as a format.
void BonjourLog(NSString* text) {
    Common::MacLog(Common::eMacLog_Info, NSSTR("%@"), text);
}

}  // namespace

// Delegates are cleared before Close so that no callback can reach RemoveConnection and change the
// list during this loop. The server's delegate goes too, in case someone else still holds the
// server.
CHvSetBonjourServer::~CHvSetBonjourServer() {
    for (auto& connection : m_apconnectionArray) {
        connection->setDelegate(nullptr);
        connection->Close();
    }
    m_apconnectionArray.clear();
    if (m_pserver) {
        m_pserver->setDelegate(nullptr);
    }
}

// A prefix of "abc" gives the type "_abcsrvr._tcp." and a null one "_srvr._tcp.". Errors are only
// logged and the object is returned either way. Without a bank each level starts at -60.
CHvSetBonjourServer* CHvSetBonjourServer::initWithLocalHvSet_andPrefix(CHvSetStreamBank* bank,
                                                                       NSString* prefix) {
    m_plocalHalvionSettingsCache = bank;
    m_pserver = NSNew<CHBServer>();
    m_pserver->setDelegate(this);
    NSRef<NSString> type = NSString::stringWithFormat(
        NSSTR("_%@srvr._tcp."), prefix ? static_cast<NSObject*>(prefix) : NSSTR(""));
    BonjourLog(type);
    if (m_pserver->CreateServer() != eResult_NoError) {
        BonjourLog(NSSTR("Error at Create Server"));
    } else if (m_pserver->PublishServiceWithType_AndName(type, NSSTR("unknow")) !=
               eResult_NoError) {
        BonjourLog(NSSTR("Error at Publish Server"));
    }
    for (size_t k = 0; k < HvSetBonjour::kVuMeterCount; ++k) {
        float level = -60.0f;
        if (bank) {
            bank->ReadMinSetting(HvSetBonjour::aVuMeterArray[k], level);
        }
        afbonjourVuMeterEnergy[k] = level;
    }
    m_apconnectionArray.clear();
    return this;
}

// Stops new connections only; those already in the list stay open and still receive packets.
EResult CHvSetBonjourServer::Unregister() {
    if (m_pserver) {
        m_pserver->TerminateServer();
        m_pserver->UnpublishService();
    }
    return eResult_NoError;
}

void CHvSetBonjourServer::SendToAll(NSDictionary* packet) {
    // A send that fails removes its connection from the list: go over a copy.
    const std::vector<NSRef<CHBConnection>> connections = m_apconnectionArray;
    // The copied references also keep a connection alive if its own send removes it from the list.
    for (const auto& connection : connections) {
        connection->SendNetworkPacket(packet);
    }
}

// A null value is dropped because a dictionary cannot hold one. The value's type is not checked
// against the setting here.
void CHvSetBonjourServer::SetSetting_withValue(int32_t id, NSNumber* value) {
    if (!value) {
        return;
    }
    NSRef<NSDictionary> packet = NSDictionary::dictionaryWithEntries({
        {NSSTR("Command"), NSNumber::numberWithInt(HvSetBonjour::kCommandSetSetting)},
        {NSSTR("SettingId"), NSNumber::numberWithInt(id)},
        {NSSTR("Value"), value},
    });
    SendToAll(packet);
}

// Only sends the request. The answers come in through ReceivedNetworkPacket_ViaConnection, so a
// read straight after this still sees the earlier levels.
void CHvSetBonjourServer::GetVuMeters() {
    NSRef<NSDictionary> packet = NSDictionary::dictionaryWithEntries(
        {{NSSTR("Command"), NSNumber::numberWithInt(HvSetBonjour::kCommandVuMeters)}});
    SendToAll(packet);
}

// Raises levels and never lowers them, so the caller fills the array first, with one slot per
// entry of settings. Entries that are not numbers or not VU settings leave their slot as it was.
EResult CHvSetBonjourServer::getVuMeterArray_settingsList(float* levels, NSArray* settings) {
    if (!levels || !settings) {
        return eResult_NoError;
    }
    const NSUInteger count = settings->count();
    for (NSUInteger n = 0; n < count; ++n) {
        const NSNumber* element = NSDynamicCast<NSNumber>(settings->objectAtIndex(n));
        if (!element) {
            continue;
        }
        const unsigned id = element->unsignedIntValue();
        for (size_t k = 0; k < HvSetBonjour::kVuMeterCount; ++k) {
            if (id != static_cast<unsigned>(HvSetBonjour::aVuMeterArray[k])) {
                continue;
            }
            // A repeated id counts towards its first slot. With ids {A, A}, levels {-30, -40} and
            // a stored -12, slot 0 becomes -12 and slot 1 stays at -40.
            NSUInteger first = n;
            for (NSUInteger j = 0; j < n; ++j) {
                const NSNumber* earlier = NSDynamicCast<NSNumber>(settings->objectAtIndex(j));
                if (earlier && earlier->unsignedIntValue() == id) {
                    first = j;
                    break;
                }
            }
            if (afbonjourVuMeterEnergy[k] > levels[first]) {
                levels[first] = afbonjourVuMeterEnergy[k];
            }
        }
    }
    return eResult_NoError;
}

void CHvSetBonjourServer::HandleNewConnection(CHBConnection* connection) {
    BonjourLog(NSSTR("HandleNewConnection"));
    if (!connection) {
        return;
    }
    connection->setDelegate(this);
    m_apconnectionArray.emplace_back(connection);
}

// The server has already closed its socket and withdrawn its service by now; existing connections
// are left alone.
void CHvSetBonjourServer::ServerFailed(CHBServer*) {
    BonjourLog(NSSTR("ServerFailed"));
}

void CHvSetBonjourServer::RemoveConnection(CHBConnection* connection) {
    for (auto it = m_apconnectionArray.begin(); it != m_apconnectionArray.end(); ++it) {
        if (it->get() == connection) {
            // Holds the connection past the erase, so it is not destroyed while the vector is
            // moving its elements. An unlisted connection is ignored.
            NSRef<CHBConnection> keep = *it;
            m_apconnectionArray.erase(it);
            return;
        }
    }
}

void CHvSetBonjourServer::ConnectionAttemptFailed(CHBConnection* connection) {
    BonjourLog(NSSTR("ConnectionAttemptFailed"));
    RemoveConnection(connection);
}

void CHvSetBonjourServer::ConnectionTerminated(CHBConnection* connection) {
    BonjourLog(NSSTR("ConnectionTerminated"));
    RemoveConnection(connection);
}

void CHvSetBonjourServer::ReceivedNetworkPacket_ViaConnection(NSDictionary* packet,
                                                              CHBConnection*) {
    if (!packet) {
        return;
    }
    const NSNumber* command = NSDynamicCast<NSNumber>(packet->objectForKey(NSSTR("Command")));
    if (!command || command->intValue() != HvSetBonjour::kCommandVuMeters) {
        return;
    }
    // A reply replaces the whole array, whichever connection sent it: the latest one wins, and a
    // meter missing from it becomes 0. Keys are matched by number value, so a freshly made
    // NSNumber finds its entry.
    for (size_t k = 0; k < HvSetBonjour::kVuMeterCount; ++k) {
        NSRef<NSNumber> key =
            NSNumber::numberWithInt(static_cast<int>(HvSetBonjour::aVuMeterArray[k]));
        const NSNumber* entry = NSDynamicCast<NSNumber>(packet->objectForKey(key));
        const float level = entry ? entry->floatValue() : 0.0f;
        // A level that is not a number would win or lose every comparison of the VU merge.
        afbonjourVuMeterEnergy[k] = std::isfinite(level) ? level : 0.0f;
    }
}

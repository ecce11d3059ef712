/*
 * Finds network services of a given type, connects to those that resolve to this machine, and
 * carries out the setting and meter commands that arrive over the connections. The browser
 * collects services and calls UpdateServerList on its delegate after a batch, and the client then
 * rebuilds its connections from that list. A connection checks the resolved host name before it
 * goes on, and reports failure to the client otherwise. Packets have no effect until
 * InitHalvionLocalSettings has been given a bank.
 */
#include "mac/plugin/Source/APO_PlugIn/BonjourClient.h"

#include <Foundation/NSDictionary.h>
#include <Foundation/NSValue.h>
#include <Foundation/NSProcessInfo.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mac/common/Log.h"
#include "mac/settings/link/HvSetNetworkPacket.h"

NS_DEFINE_CLASS(TervelAudioPlugin_CHvSetBonjourClient, CHvSetClient,
                "TervelAudioPlugin_CHvSetBonjourClient")
NS_DEFINE_CLASS(TervelAudioPlugin_CHBServerBrowser, NSObject, "TervelAudioPlugin_CHBServerBrowser")

namespace bonjour_client_detail {

// Compares family and address bytes only, so ports play no part. The null test is needed because
// an interface entry can come without an address.
bool SameAddress(const sockaddr* a, const addrinfo* b) {
    if (a == nullptr || a->sa_family != b->ai_family)
        return false;
    if (a->sa_family == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(b->ai_addr)->sin_addr,
                           sizeof(in_addr)) == 0;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b->ai_addr)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    return false;
}

// For IPv4 the whole 127 block counts, not just 127.0.0.1. The value is converted to host order
// first so that the shift yields the leading byte: 0x7F000001 >> 24 is 127.
bool IsLoopback(const addrinfo* info) {
    if (info->ai_family == AF_INET) {
        const uint32_t a =
            ntohl(reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr.s_addr);
        return (a >> 24) == 127;
    }
    if (info->ai_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(
            &reinterpret_cast<const sockaddr_in6*>(info->ai_addr)->sin6_addr);
    return false;
}

}  // namespace bonjour_client_detail

// A connection that goes on only when the service resolves to this machine.
class TervelAudioPlugin_CHBLocalConnection : public CHBConnection {
    NS_CLASS(TervelAudioPlugin_CHBLocalConnection, CHBConnection)
public:
    // Stands between resolving and connecting: the base class continues only if the host name
    // belongs to this machine. A missing service or host name is treated like a remote one.
    void netServiceDidResolveAddress(NSNetService* service) override {
        NSString* host = service ? service->hostName() : nullptr;
        if (host == nullptr || !HostIsLocalMachine(host->UTF8String())) {
            // ConnectionAttemptFailed takes this connection out of the client's array, which may
            // drop the last other reference, so one is held until the function returns.
            NSRef<CHBConnection> keep(this);
            if (service)
                service->setDelegate(nullptr);
            Close();
            if (CHBConnectionDelegate* d = delegate())
                d->ConnectionAttemptFailed(this);
            return;
        }
        CHBConnection::netServiceDidResolveAddress(service);
    }
};

NS_DEFINE_CLASS(TervelAudioPlugin_CHBLocalConnection, CHBConnection,
                "TervelAudioPlugin_CHBLocalConnection")

bool HostIsLocalMachine(const char* host) {
    using namespace bonjour_client_detail;
    if (host == nullptr || *host == 0)
        return false;
    std::string name = host;
    // Resolved names are often fully qualified with a final dot, as in "studio.local.", while
    // gethostname returns none; without trimming, the comparisons below would miss.
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name == "localhost")
        return true;
    // One byte less is passed than the buffer has, so the last one stays zero and ends the string
    // even if the name is cut off.
    char own[256] = {};
    if (gethostname(own, sizeof(own) - 1) == 0 && name == own)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Tries the text as a literal address first, which needs no name lookup. Only if that fails
    // does the second call resolve it as a name, which can block on the network.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
        hints.ai_flags = 0;  // a name: what it resolves to
        if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
            return false;
    }
    bool local = false;
    ifaddrs* interfaces = nullptr;
    // If the interfaces can't be listed, the loop still runs, but then only a loopback address
    // counts as local.
    const bool haveInterfaces = getifaddrs(&interfaces) == 0;
    // One matching address is enough, either loopback or equal to that of any interface of this
    // machine.
    for (addrinfo* a = found; a && !local; a = a->ai_next) {
        if (IsLoopback(a)) {
            local = true;
            break;
        }
        for (ifaddrs* i = haveInterfaces ? interfaces : nullptr; i && !local; i = i->ifa_next)
            local = SameAddress(i->ifa_addr, a);
    }
    if (haveInterfaces)
        freeifaddrs(interfaces);
    freeaddrinfo(found);
    return local;
}

// Delegates are cleared before closing or stopping, so nothing calls back into an object being
// destroyed. A ConnectionTerminated call here would also remove entries from the array while it is
// being walked.
TervelAudioPlugin_CHvSetBonjourClient::~TervelAudioPlugin_CHvSetBonjourClient() {
    if (m_apconnectionArray) {
        for (const auto& o : *m_apconnectionArray) {
            if (auto* c = NSDynamicCast<CHBConnection>(o.get())) {
                c->setDelegate(nullptr);
                c->Close();
            }
        }
    }
    if (m_pserverBrowser) {
        m_pserverBrowser->setDelegate(nullptr);
        m_pserverBrowser->Stop();
    }
}

void TervelAudioPlugin_CHvSetBonjourClient::InitHalvionLocalSettings(CHvSetStreamBank* bank) {
    CHvSetClient::InitHalvionLocalSettings(bank);
    // Only the presence of a bank is remembered; a later call with null makes incoming packets be
    // ignored again.
    m_hasLocalBank = bank != nullptr;
}

void TervelAudioPlugin_CHvSetBonjourClient::RegisterWithType(NSString* type) {
    m_pserverBrowser = NSNew<TervelAudioPlugin_CHBServerBrowser>();
    // The delegate is set before the search starts, so the first services found are reported.
    // Connections are not made here but in UpdateServerList.
    m_pserverBrowser->setDelegate(this);
    m_pserverBrowser->StartBrowsingServersWithType(type);
    m_apconnectionArray = NSMutableArray::array();
}

// Rebuilds the connections from scratch instead of comparing lists: if three services were known
// and a fourth appears, three connections are closed and four are opened.
void TervelAudioPlugin_CHvSetBonjourClient::UpdateServerList() {
    ++m_updates;
    NSArray* found = m_pserverBrowser ? m_pserverBrowser->Servers() : nullptr;
    Common::MacLog(Common::eMacLog_Info, NSSTR("%i servers finded"),
                   int(found ? found->count() : 0));
    if (!m_apconnectionArray)
        m_apconnectionArray = NSMutableArray::array();
    // The copy keeps the old connections alive after the live array is emptied, so they can still
    // be detached and closed.
    NSRef<NSArray> old = m_apconnectionArray->copy();
    m_apconnectionArray->removeAllObjects();
    for (const auto& o : *old) {
        if (auto* c = NSDynamicCast<CHBConnection>(o.get())) {
            // Detached first, so closing an outdated connection is not reported to the client as a
            // termination.
            c->setDelegate(nullptr);
            c->Close();
        }
    }
    NSArray* servers = m_pserverBrowser ? m_pserverBrowser->Servers() : nullptr;
    if (servers == nullptr)
        return;
    for (const auto& o : *servers) {
        auto* service = NSDynamicCast<NSNetService>(o.get());
        if (service == nullptr)
            continue;
        NSRef<TervelAudioPlugin_CHBLocalConnection> connection =
            NSNew<TervelAudioPlugin_CHBLocalConnection>();
        connection->InitWithNetService(service);
        connection->setDelegate(this);
        // Entered before Connect, so a failure reported during that call finds the entry to
        // remove, and the array holds the connection while it resolves.
        m_apconnectionArray->addObject(connection.get());
        if (connection->Connect() != eResult_NoError)
            Common::MacLog(Common::eMacLog_Info, NSSTR("Bonjour connection failed"));
    }
}

// Removing the entry may release the connection, so a caller that still uses it afterwards must
// hold its own reference.
void TervelAudioPlugin_CHvSetBonjourClient::ConnectionAttemptFailed(CHBConnection* connection) {
    Common::MacLog(Common::eMacLog_Info, NSSTR("connectionAttemptFailed"));
    if (m_apconnectionArray)
        m_apconnectionArray->removeObject(connection);
}

void TervelAudioPlugin_CHvSetBonjourClient::ConnectionTerminated(CHBConnection* connection) {
    Common::MacLog(Common::eMacLog_Info, NSSTR("connectionTerminated"));
    if (m_apconnectionArray)
        m_apconnectionArray->removeObject(connection);
}

// Handles two commands: writing one setting, and returning the meter values. A packet is dropped
// without an answer if a field it needs is missing or not a number, or if the command is another
// one.
void TervelAudioPlugin_CHvSetBonjourClient::ReceivedNetworkPacket_ViaConnection(
    NSDictionary* packet, CHBConnection* connection) {
    if (packet == nullptr || !m_hasLocalBank)
        return;
    // A temporary bank that serves only to look up the type of a setting id; the bank in use is
    // not touched.
    CHvSetStreamBank probe;
    const NSNumber* command = NSDynamicCast<NSNumber>(packet->objectForKey(NSSTR("Command")));
    if (command == nullptr)
        return;
    if (command->intValue() == HvSetBonjour::kCommandSetSetting) {
        const NSNumber* id = NSDynamicCast<NSNumber>(packet->objectForKey(NSSTR("SettingId")));
        const NSNumber* value = NSDynamicCast<NSNumber>(packet->objectForKey(NSSTR("Value")));
        if (id == nullptr || value == nullptr)
            return;
        // The type comes from the setting's definition and not from the packet, so an integer sent
        // for a float setting is written through floatValue. An unknown id ends here, and a type
        // other than these three writes nothing.
        EHalvionSettingType type = eHvTypeBool;
        if (probe.ReadSettingType(EHalvionSetting(id->intValue()), type) != eResult_NoError)
            return;
        // The inherited checked writes: the id, type and range are tested there.
        if (type == eHvTypeBool)
            SetSetting_withBoolValue(id->intValue(), value->boolValue());
        else if (type == eHvTypeLong)
            SetSetting_withLongValue(id->intValue(), long(value->longLongValue()));
        else if (type == eHvTypeFloat)
            SetSetting_withFloatValue(id->intValue(), value->floatValue());
    } else if (command->intValue() == HvSetBonjour::kCommandVuMeters && connection != nullptr) {
        // The reply repeats the command under its text key and stores each meter under its numeric
        // setting id, so the two kinds of key can't collide. It goes only to the connection that
        // asked.
        NSRef<NSMutableDictionary> reply = NSMutableDictionary::dictionary();
        reply->setObject_forKey(NSNumber::numberWithInt(HvSetBonjour::kCommandVuMeters),
                                NSSTR("Command"));
        for (EHalvionSetting vu : HvSetBonjour::aVuMeterArray) {
            // Starts at 0 so that a meter whose read writes nothing is sent as 0 and not as an
            // undefined value.
            float energy = 0;
            getVuMeterChannel_energy(int32_t(vu), &energy);
            reply->setObject_forKey(NSNumber::numberWithFloat(energy),
                                    NSNumber::numberWithInt(int(vu)));
        }
        connection->SendNetworkPacket(reply);
    }
}

TervelAudioPlugin_CHBServerBrowser::TervelAudioPlugin_CHBServerBrowser() {
    // Created once and kept for the browser's lifetime, because Stop and the service callbacks use
    // the list without a null test.
    m_aservers = NSMutableArray::array();
}

TervelAudioPlugin_CHBServerBrowser::~TervelAudioPlugin_CHBServerBrowser() {
    Stop();
}

EResult TervelAudioPlugin_CHBServerBrowser::StartBrowsingServersWithType(NSString* type) {
    // A repeated start ends the running search first, which also empties the list, so services of
    // the former type don't mix with the new ones.
    if (m_pnetServiceBrowser)
        Stop();
    m_pnetServiceBrowser = NSNew<NSNetServiceBrowser>();
    if (!m_pnetServiceBrowser)
        return Common::NewError(
            "-[TervelAudioPlugin_CHBServerBrowser StartBrowsingServersWithType:]", EResult(25),
            "Connection is invalid");
    m_pnetServiceBrowser->setDelegate(this);
    m_pnetServiceBrowser->searchForServicesOfType_inDomain(type, NSSTR(""));
    return eResult_NoError;
}

// Does nothing when no search is running, so it may be called repeatedly, as the destructor does
// after an explicit stop. The delegate is cleared before stopping to keep late callbacks out. The
// list is emptied without notifying the client.
void TervelAudioPlugin_CHBServerBrowser::Stop() {
    if (!m_pnetServiceBrowser)
        return;
    m_pnetServiceBrowser->setDelegate(nullptr);
    m_pnetServiceBrowser->stop();
    m_pnetServiceBrowser.reset();
    m_aservers->removeAllObjects();
}

// The client is told only at the end of a batch: three services arriving with moreComing set, set
// and clear cause one update that sees all three. This matters because an update closes and
// reopens the client's connections. A service already listed is not added twice.
void TervelAudioPlugin_CHBServerBrowser::netServiceBrowser_didFindService_moreComing(
    NSNetServiceBrowser*, NSNetService* service, BOOL moreComing) {
    if (service != nullptr && !m_aservers->containsObject(service))
        m_aservers->addObject(service);
    if (!moreComing && m_delegate)
        m_delegate->UpdateServerList();
}

// Removals are batched in the same way, and the update that follows closes the connection to the
// vanished service.
void TervelAudioPlugin_CHBServerBrowser::netServiceBrowser_didRemoveService_moreComing(
    NSNetServiceBrowser*, NSNetService* service, BOOL moreComing) {
    if (service != nullptr)
        m_aservers->removeObject(service);
    if (!moreComing && m_delegate)
        m_delegate->UpdateServerList();
}

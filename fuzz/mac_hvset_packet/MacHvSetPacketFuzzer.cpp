// The settings link's receive path over fuzzed bytes: the bytes go, in chunks whose sizes the
// input also chooses, into a connection's incoming buffer, and every packet it delivers goes to
// the Bonjour settings server's packet handler. The connection either carries on or ends as a
// failed read (a length above the limit); the stored levels stay numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <Foundation/Foundation.h>

#include "mac/settings/link/HBConnection.h"
#include "mac/settings/link/HvSetBonjourServer.h"

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

class FuzzDelegate : public CHBConnectionDelegate {
public:
    explicit FuzzDelegate(CHvSetBonjourServer* server) : m_server(server) {}
    void ConnectionAttemptFailed(CHBConnection*) override { ++attemptsFailed; }
    void ConnectionTerminated(CHBConnection*) override { ++terminated; }
    void ReceivedNetworkPacket_ViaConnection(NSDictionary* packet,
                                             CHBConnection* connection) override {
        Require(packet != nullptr, "a packet without a dictionary");
        ++packets;
        m_server->ReceivedNetworkPacket_ViaConnection(packet, connection);
    }
    int attemptsFailed = 0;
    int terminated = 0;
    int packets = 0;

private:
    CHvSetBonjourServer* m_server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    NSRef<CHvSetBonjourServer> server = NSNew<CHvSetBonjourServer>();
    FuzzDelegate delegate(server);
    NSRef<CHBConnection> connection = NSNew<CHBConnection>();
    connection->setDelegate(&delegate);
    // The first byte seeds the chunk sizes: 1 to 64 bytes, or everything at once.
    uint32_t pattern = data[0];
    size_t at = 1;
    while (at < size && delegate.terminated == 0) {
        size_t chunk = pattern == 0 ? size - at : 1 + (pattern & 63);
        pattern = pattern * 1103515245u + 12345u;
        pattern = (pattern >> 8) & 0xFF;
        if (chunk > size - at) {
            chunk = size - at;
        }
        connection->ReceiveBytes(data + at, chunk);
        at += chunk;
    }
    Require(delegate.attemptsFailed == 0, "a receive failed an attempt");
    Require(delegate.terminated <= 1, "the delegate was told twice");
    for (size_t k = 0; k < HvSetBonjour::kVuMeterCount; ++k) {
        Require(std::isfinite(server->StoredLevel(k)), "a stored level that is not a number");
    }
    return 0;
}

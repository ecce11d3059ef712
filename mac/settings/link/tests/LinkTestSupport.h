// What the settings-link tests share: the session broker of one simulated Mac running in the
// test process, the run-loop waits and a recording connection delegate.
#pragma once

#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mac/settings/link/HBConnection.h"
#include "platform/mac/corefoundation/tests/RunLoopWait.h"
#include "platform/mac/launchd/SessionBroker.h"

class LinkBrokerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/hx-link-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        const std::string socket = m_dir + "/launchd.sock";
        setenv("HX_MAC_BROKER", socket.c_str(), 1);
        const std::string root = m_dir + "/root";
        const std::string folders =
            "mkdir -p '" + root +
            "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources' '" + root +
            "/Library/Presets'";
        ASSERT_EQ(std::system(folders.c_str()), 0);
        setenv("HX_MAC_ROOT", root.c_str(), 1);
        ASSERT_TRUE(m_broker.Listen(socket));
        m_thread = std::thread([this] { m_broker.Run(); });
        NSRunningApplication::RegisterWithBroker();
    }
    void TearDown() override {
        m_broker.Stop();
        m_thread.join();
        const std::string command = "rm -rf '" + m_dir + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }

    static std::string Root() { return std::getenv("HX_MAC_ROOT"); }

private:
    std::string m_dir;
    MacLaunchd::CSessionBroker m_broker;
    std::thread m_thread;
};

// Runs this thread's run loop until the condition holds (failing only if it never does).
inline bool PumpUntil(const std::function<bool()>& done) {
    return HxRunLoopUntil(done);
}

// For checks that something did not happen: runs this thread's run loop until a notification
// it posts now has come back through the broker, twice, so that every distributed notification
// this process posted before has been delivered here, and so has whatever their observers
// posted in answer. A process of the test posts its own fence (see the peer's "fence").
bool PumpUntilDelivered();
// Turns the run loop until this process has received the fence "HvSetLinkTestFence" posted
// with that object by another process; it listens for fences from its first
// PumpUntilDelivered() on.
bool PumpUntilFence(const std::string& object);

class RecordingConnectionDelegate : public CHBConnectionDelegate {
public:
    void ConnectionAttemptFailed(CHBConnection*) override { ++attemptsFailed; }
    void ConnectionTerminated(CHBConnection*) override { ++terminated; }
    void ReceivedNetworkPacket_ViaConnection(NSDictionary* packet, CHBConnection*) override {
        packets.emplace_back(packet);
        if (onPacket) {
            onPacket(packet);
        }
    }

    int attemptsFailed = 0;
    int terminated = 0;
    std::vector<NSRef<NSDictionary>> packets;
    std::function<void(NSDictionary*)> onPacket;
};

inline int IntEntry(NSDictionary* d, const char* key) {
    const NSNumber* n =
        NSDynamicCast<NSNumber>(d ? d->objectForKey(NSString::stringWithUTF8String(key)) : nullptr);
    return n ? n->intValue() : -1;
}

/*
 * Follows settings between an application and two plug-in objects: the first takes the named
 * connection, and the second, finding the name in use, falls back to a Bonjour client. Values then
 * travel from the server to the plug-in's banks, and levels travel back. The exchange is written
 * as a disabled test that RunsInAFreshProcess starts in a new copy of this program, since it sets
 * up its own broker, environment and plug-in objects. A separate test checks which host names
 * count as this machine.
 */
#include <Foundation/Foundation.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "mac/plugin/Source/APO_PlugIn/BonjourClient.h"
#include "mac/plugin/tests/PlugInTestSupport.h"
#include "mac/settings/link/HvSetBonjourServer.h"
#include "platform/mac/corefoundation/tests/RunLoopWait.h"
#include "platform/mac/launchd/SessionBroker.h"

using namespace plugin_test_support;

namespace {

bool Pump(const std::function<bool()>& done) {
    return HxRunLoopUntil(done);
}

// The start value of -100 differs from the gain the test waits for, so a setting that was not read
// cannot pass for one that arrived.
float FloatIn(CHvSetStreamBank* bank, EHalvionSetting id) {
    float v = -100;
    bank->ReadSetting(id, v);
    return v;
}

}  // namespace

// One Mac in this process: its broker, the application's Bonjour server, and two plug-in
// objects of an application named "Music Player".
TEST(DISABLED_SettingsLinkChild, TheNamedClientThenBonjourForTheSecondInstance) {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/hx-plugin-link-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string socket = dir + "/launchd.sock";
    setenv("HX_MAC_BROKER", socket.c_str(), 1);
    const std::string root = dir + "/root";
    ASSERT_EQ(std::system(("mkdir -p '" + root +
                           "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/"
                           "Resources'")
                              .c_str()),
              0);
    setenv("HX_MAC_ROOT", root.c_str(), 1);
    MacLaunchd::CSessionBroker broker;
    ASSERT_TRUE(broker.Listen(socket));
    // The broker serves on its own thread, leaving this one free to make requests to it and run
    // the run loop.
    std::thread serving([&broker] { broker.Run(); });
    NSRunningApplication::RegisterWithBroker();

    New_PlugIn(nullptr, HalType());
    TervelAudioPlugin* first = plugin.load();
    ASSERT_NE(first, nullptr);
    // The first object must connect before the second exists: this is what takes the name and
    // forces the second onto Bonjour.
    first->EnsureProcess();
    EXPECT_TRUE(first->hasProcess);
    EXPECT_FALSE(first->m_bonjourSettings);
    // The name is taken: the prefix and the application's name with nothing between.
    NSRef<NSConnection> probe = NSNew<NSConnection>();
    EXPECT_FALSE(probe->registerName(NSSTR("tervelaudioMusic Player")));

    // The application's Bonjour server, then a second instance of the player.
    CHvSetStreamBank serverBank;
    NSRef<CHvSetBonjourServer> server = NSNew<CHvSetBonjourServer>();
    server->initWithLocalHvSet_andPrefix(&serverBank, NSSTR("tervelaudio"));
    New_PlugIn(nullptr, HalType());
    TervelAudioPlugin* second = plugin.load();
    ASSERT_NE(second, first);
    second->EnsureProcess();
    ASSERT_TRUE(second->m_bonjourSettings);
    EXPECT_EQ(second->SettingsClient(), second->m_bonjourSettings.get());
    ASSERT_TRUE(Pump([&] { return server->ConnectionCount() == 1; }));

    // A wrapper's bank joins the client; a Command 0 packet reaches it and the local bank.
    auto* w = new CIOProcData(nullptr, nullptr, 9, 0x0701, 0x2F70, nullptr, false, false);
    second->InitIOProcDataObject(w);
    // 0.5 is exact in binary floating point, so the banks can be compared with ==.
    server->SetSetting_withValue(int32_t(kHvSet_MasterOutputGainDB),
                                 NSNumber::numberWithFloat(0.5f));
    EXPECT_TRUE(Pump([&] {
        return FloatIn(second->m_pSettings, kHvSet_MasterOutputGainDB) == 0.5f &&
               FloatIn(w->GetHalvionSettings(), kHvSet_MasterOutputGainDB) == 0.5f;
    }));
    // A Command 1 packet is answered with the levels of the banks.
    w->GetHalvionSettings()->WriteSetting(HvSetBonjour::aVuMeterArray[0], 0.25f);
    // The level of 0.25 was written only to the wrapper's bank, so its arrival at the server shows
    // that the reply covers joined banks.
    server->GetVuMeters();
    EXPECT_TRUE(Pump([&] { return server->StoredLevel(0) == 0.25f; }));
    second->UninitIOProcDataObject(w);

    // A burst of found services refreshes the connections once, at its last event.
    TervelAudioPlugin_CHvSetBonjourClient* client = second->m_bonjourSettings.get();
    const unsigned long updates = client->UpdateCount();
    NSRef<NSNetService> a = NSNetService::initWithDomain_type_name(
        NSSTR(""), NSSTR("_tervelaudiosrvr._tcp."), NSSTR("a"));
    NSRef<NSNetService> b = NSNetService::initWithDomain_type_name(
        NSSTR(""), NSSTR("_tervelaudiosrvr._tcp."), NSSTR("b"));
    client->Browser()->netServiceBrowser_didFindService_moreComing(nullptr, a.get(), true);
    client->Browser()->netServiceBrowser_didFindService_moreComing(nullptr, b.get(), true);
    EXPECT_EQ(client->UpdateCount(), updates);
    // The first two events announce more to come and leave the count alone; this one ends the
    // burst and raises it by exactly one.
    client->Browser()->netServiceBrowser_didFindService_moreComing(nullptr, a.get(), false);
    EXPECT_EQ(client->UpdateCount(), updates + 1);

    server->Unregister();
    // Run has to return before the thread can be joined, so the broker is stopped first.
    broker.Stop();
    serving.join();
    std::system(("rm -rf '" + dir + "'").c_str());
    // Leaves at once, without running static destructors or returning to Google Test, so the exit
    // status is worked out here from the recorded failures.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SettingsLink, RunsInAFreshProcess) {
    if (InChild())
        GTEST_SKIP();
    // The second argument becomes the child's application name, which the named connection is
    // built from. A status of 0 means that the child started, ran to its end and recorded no
    // failure.
    EXPECT_EQ(RunChild("DISABLED_SettingsLinkChild.*", "Music Player"), 0);
}

TEST(SettingsLink, OnlyThisMachinesServicesAreConnected) {
    EXPECT_TRUE(HostIsLocalMachine("localhost"));
    EXPECT_TRUE(HostIsLocalMachine("127.0.0.1"));
    EXPECT_TRUE(HostIsLocalMachine("::1"));
    EXPECT_FALSE(HostIsLocalMachine("192.0.2.10"));  // a documentation address
    // An empty or null host name counts as not local, so a service that gives no host is not
    // connected.
    EXPECT_FALSE(HostIsLocalMachine(""));
    EXPECT_FALSE(HostIsLocalMachine(nullptr));
}

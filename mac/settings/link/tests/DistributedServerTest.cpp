// The Distributed-Objects server with the application's own client and with plug-in processes
// (the peer program) vending theirs.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include "mac/settings/link/HvSetDistributedServer.h"
#include "mac/settings/link/HvSetServer.h"
#include "mac/settings/link/tests/LinkTestSupport.h"

namespace {

class CPeer {
public:
    explicit CPeer(const std::string& appName, bool bonjourOnly = false) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            setenv("HX_MAC_APP_NAME", appName.c_str(), 1);
            if (bonjourOnly) {
                setenv("HX_LINK_PEER_BONJOUR_ONLY", "1", 1);
            }
            execl(HX_LINK_PEER, HX_LINK_PEER, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        m_ready = Line() == "ready";
    }
    ~CPeer() {
        if (m_pid > 0) {
            kill(m_pid, SIGCONT);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_in);
        close(m_out);
    }
    bool Ready() const { return m_ready; }
    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return "";
        }
        return Line();
    }
    // The values of the setting in the peer's local bank, then its listed banks.
    std::vector<std::string> Values(int id) {
        std::istringstream in(Ask("get " + std::to_string(id)));
        std::vector<std::string> out;
        std::string word;
        in >> word;  // the id
        while (in >> word) {
            out.push_back(word);
        }
        return out;
    }
    void Kill() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    void Stop() { kill(m_pid, SIGSTOP); }
    void Continue() { kill(m_pid, SIGCONT); }

private:
    std::string Line() {
        for (;;) {
            const size_t nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, kHxWaitLimitMs) <= 0) {
                return "";
            }
            char buf[512];
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) {
                return "";
            }
            m_buf.append(buf, static_cast<size_t>(n));
        }
    }
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buf;
    bool m_ready = false;
};

constexpr int kReverbGain = 192;   // float, -12 to 12
constexpr int kReverbState = 190;  // bool
constexpr int kVuFL = 221;

class DistributedServerTest : public ::testing::Test {
protected:
    // Without a hold, each refresh takes the liveness answer as it is. The time-outs are long
    // enough that a live peer answers within them on a loaded machine; a hung one costs them.
    void SetUp() override {
        CHvSetDistributedServer::SetMessageTimeout(3.0);
        CHvSetDistributedServer::SetAliveHold(0);
    }
    void TearDown() override {
        CHvSetDistributedServer::SetMessageTimeout(0.5);
        CHvSetDistributedServer::SetAliveHold(5.0);
    }

    NSRef<CHvSetDistributedServer> MakeServer(const char* prefix) {
        NSRef<CHvSetDistributedServer> server = NSNew<CHvSetDistributedServer>();
        server->initWithLocalHvSet(&bank);
        EXPECT_EQ(server->Register(NSString::stringWithUTF8String(prefix)), 0);
        return server;
    }
    std::vector<std::string> Names(CHvSetDistributedServer* server) {
        std::vector<std::string> names;
        for (const auto& entry : server->ClientList()) {
            names.emplace_back(entry.applicationName->UTF8String());
        }
        return names;
    }
    CHvSetStreamBank bank;
};

NSRef<NSArray> Ids(std::initializer_list<int> ids) {
    NSRef<NSMutableArray> list = NSMutableArray::array();
    for (int id : ids) {
        list->addObject(NSNumber::numberWithInt(id));
    }
    return list;
}

TEST_F(DistributedServerTest, WithOnlyTheLocalCacheAChangeWritesTheApplicationsBank) {
    NSRef<CHvSetDistributedServer> server = MakeServer("nobodyvends");
    ASSERT_EQ(Names(server), std::vector<std::string>{"local_cache"});
    EXPECT_FALSE(server->ClientList()[0].alive);
    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, 4.5f), 0);
    float v = 0;
    bank.ReadSetting(static_cast<EHalvionSetting>(kReverbGain), v);
    EXPECT_FLOAT_EQ(v, 4.5f);
    EXPECT_EQ(server->SetSetting_withBoolValue(kReverbState, true), 0);
    float levels[3] = {5, 5, 5};
    EXPECT_EQ(server->getVuMeterArray_settingsList(levels, Ids({kVuFL, 10, 225})), 0);
    for (float l : levels) {
        EXPECT_FLOAT_EQ(l, -80.0f);
    }
    // The mask holds the 37 profile ids.
    EXPECT_EQ(server->HsxMask().count(), 37u);
    EXPECT_TRUE(server->HsxMask().test(220));
    EXPECT_TRUE(server->HsxMask().test(11));
}

TEST_F(DistributedServerTest, ChangesReachEveryPeersBanksAndDeadOrHungPeersAreSkipped) {
    CPeer a("LinkPeerA"), b("LinkPeerB");
    ASSERT_TRUE(a.Ready() && b.Ready());
    NSRef<CHvSetDistributedServer> server = MakeServer("tervelaudio");
    const auto names = Names(server);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "local_cache");
    EXPECT_EQ(std::count(names.begin(), names.end(), "LinkPeerA"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "LinkPeerB"), 1);

    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, -3.5f), 0);
    EXPECT_EQ(server->SetSetting_withBoolValue(kReverbState, true), 0);
    for (CPeer* p : {&a, &b}) {
        EXPECT_EQ(p->Values(kReverbGain), (std::vector<std::string>{"-3.5", "-3.5", "-3.5"}));
        EXPECT_EQ(p->Values(kReverbState), (std::vector<std::string>{"1", "1", "1"}));
    }

    // The mended checks: a value that is not a number, or out of range, is refused with 10 and
    // changes nothing; the application's own bank refuses it too.
    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, std::nanf("")), 10);
    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, 40.0f), 10);
    EXPECT_EQ(server->SetSetting_withFloatValue(400, 1.0f), 10);
    EXPECT_EQ(server->SetSetting_withLongValue(kReverbGain, 1), 10);  // not a long setting
    EXPECT_EQ(a.Values(kReverbGain), (std::vector<std::string>{"-3.5", "-3.5", "-3.5"}));
    float own = 0;
    bank.ReadSetting(static_cast<EHalvionSetting>(kReverbGain), own);
    EXPECT_FLOAT_EQ(own, -3.5f);

    // A bank added after the change starts from the shared file, then takes what was received.
    EXPECT_EQ(a.Ask("add"), "ok");
    EXPECT_EQ(a.Values(kReverbGain), (std::vector<std::string>{"-3.5", "-3.5", "-3.5", "-3.5"}));

    // A hung peer costs the time-outs, not the application's main thread for ever.
    b.Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, 2.0f), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHxWaitLimit);
    EXPECT_EQ(a.Values(kReverbGain)[0], "2");
    b.Continue();

    // A killed peer is skipped; the next change still reaches the others.
    b.Kill();
    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, 1.5f), 0);
    EXPECT_EQ(a.Values(kReverbGain)[0], "1.5");
    ASSERT_TRUE(PumpUntil([&] {
        server->RefreshClientList();
        const auto now = Names(server);
        return std::count(now.begin(), now.end(), "LinkPeerB") == 0;
    }));
    const auto after = Names(server);
    EXPECT_EQ(std::count(after.begin(), after.end(), "LinkPeerB"), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), "LinkPeerA"), 1);
}

TEST_F(DistributedServerTest, OnlyPeersAliveAtTheLastRefreshArePolledAndTheHighestLevelWins) {
    CPeer a("LinkPeerC"), b("LinkPeerD");
    ASSERT_TRUE(a.Ready() && b.Ready());
    EXPECT_EQ(a.Ask("vu 221 -20"), "ok");
    EXPECT_EQ(b.Ask("vu 221 -35"), "ok");
    EXPECT_EQ(b.Ask("vu 225 -10"), "ok");
    NSRef<CHvSetDistributedServer> server = MakeServer("tervelaudio");
    // The first refresh took the marks the banks were made with.
    EXPECT_EQ(a.Ask("process"), "ok");
    server->RefreshClientList();
    auto aliveOf = [&](const char* name) {
        for (const auto& e : server->ClientList()) {
            if (std::string(e.applicationName->UTF8String()) == name) {
                return e.alive ? 1 : 0;
            }
        }
        return -1;
    };
    EXPECT_EQ(aliveOf("LinkPeerC"), 1);
    EXPECT_EQ(aliveOf("LinkPeerD"), 0);
    // D starts processing after the refresh: it is not polled until the next one.
    EXPECT_EQ(b.Ask("process"), "ok");
    float levels[3];
    server->getVuMeterArray_settingsList(levels, Ids({kVuFL, kReverbGain, 225}));
    EXPECT_FLOAT_EQ(levels[0], -20.0f);
    // Any id is read: this one holds what the shared settings file gave the peer's banks.
    EXPECT_FLOAT_EQ(levels[1], std::stof(a.Values(kReverbGain)[0]));
    EXPECT_FLOAT_EQ(levels[2], -60.0f);  // C's banks hold the minimum
    server->RefreshClientList();
    EXPECT_EQ(aliveOf("LinkPeerC"), 0);  // true once after processing, then false
    EXPECT_EQ(aliveOf("LinkPeerD"), 1);
    server->getVuMeterArray_settingsList(levels, Ids({kVuFL, kReverbGain, 225}));
    EXPECT_FLOAT_EQ(levels[0], -35.0f);
    EXPECT_FLOAT_EQ(levels[2], -10.0f);
}

TEST_F(DistributedServerTest, APlayingPeerStaysPolledThroughABurstOfRefreshes) {
    CPeer a("LinkPeerG");
    ASSERT_TRUE(a.Ready());
    EXPECT_EQ(a.Ask("vu 221 -18"), "ok");
    CHvSetDistributedServer::SetAliveHold(30);
    NSRef<CHvSetDistributedServer> server = MakeServer("tervelaudio");
    EXPECT_EQ(a.Ask("process"), "ok");
    server->RefreshClientList();
    float first[1], second[1];
    server->getVuMeterArray_settingsList(first, Ids({kVuFL}));
    // A launch refreshes twice before the peer's next buffer: the two polls read alike.
    server->RefreshClientList();
    server->RefreshClientList();
    server->getVuMeterArray_settingsList(second, Ids({kVuFL}));
    EXPECT_FLOAT_EQ(first[0], -18.0f);
    EXPECT_FLOAT_EQ(second[0], first[0]);
    // No buffer for longer than the hold: the peer is left out again.
    CHvSetDistributedServer::SetAliveHold(0);
    server->RefreshClientList();
    server->getVuMeterArray_settingsList(second, Ids({kVuFL}));
    EXPECT_FLOAT_EQ(second[0], -80.0f);
}

TEST_F(DistributedServerTest, SavesOnASecondPresetPathAndOnUnregister) {
    NSRef<CHvSetDistributedServer> server = MakeServer("nobodyvends");
    const std::string root = LinkBrokerEnvironment::Root();
    const std::string first = "/Library/Presets/First.hsx", second = "/Library/Presets/Second.hsx";
    struct stat st {};
    unlink((root + first).c_str());
    unlink((root + second).c_str());
    server->setPresetSettingsPath(NSString::stringWithUTF8String(first.c_str()));
    EXPECT_NE(stat((root + first).c_str(), &st), 0);  // the first path saves nothing
    server->SetSetting_withFloatValue(kReverbGain, 6.0f);
    server->setPresetSettingsPath(NSString::stringWithUTF8String(second.c_str()));
    EXPECT_EQ(stat((root + first).c_str(), &st), 0);
    EXPECT_NE(stat((root + second).c_str(), &st), 0);
    const std::string shared = root +
                               "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/"
                               "Resources/current_settings.hsx";
    unlink(shared.c_str());
    EXPECT_EQ(server->Unregister(), 0);
    EXPECT_EQ(stat((root + second).c_str(), &st), 0);
    EXPECT_EQ(stat(shared.c_str(), &st), 0);
}

TEST(HvSetClientTest, DeleteRemovesTheLaterDuplicateAndStringsNeedTheirNul) {
    CHvSetStreamBank local, one, two;
    NSRef<CHvSetClient> client = NSNew<CHvSetClient>();
    client->InitHalvionLocalSettings(&local);
    client->AddHalvionSettings(&one);
    client->AddHalvionSettings(&two);
    client->AddHalvionSettings(&one);
    client->DeleteHalvionSettings(&one);
    EXPECT_EQ(client->BankCount(), 2u);
    // A write now reaches local, one and two once each; the later "one" is gone.
    EXPECT_EQ(client->SetSetting_withFloatValue(kReverbGain, 3.0f), 0);
    client->DeleteHalvionSettings(&one);
    EXPECT_EQ(client->BankCount(), 1u);
    client->DeleteHalvionSettings(&one);  // not listed: nothing
    EXPECT_EQ(client->BankCount(), 1u);
    float v = 0;
    two.ReadSetting(static_cast<EHalvionSetting>(kReverbGain), v);
    EXPECT_FLOAT_EQ(v, 3.0f);

    // Find a string setting in the table for the NUL check.
    int stringId = -1;
    for (int id = 0; id < static_cast<int>(kHvSet_Count) && stringId < 0; ++id) {
        EHalvionSettingType type = eHvTypeBool;
        if (local.ReadSettingType(static_cast<EHalvionSetting>(id), type) == eResult_NoError &&
            type == eHvTypeTcharArray) {
            stringId = id;
        }
    }
    if (stringId >= 0) {
        const char withNul[] = "abc";
        EXPECT_EQ(client->SetSetting_withStringValue(stringId, NSByteRun{withNul, 4}), 0);
        EXPECT_EQ(client->SetSetting_withStringValue(stringId, NSByteRun{withNul, 3}), 10);
        EXPECT_EQ(client->SetSetting_withStringValue(stringId, NSByteRun{withNul, 0}), 10);
    }
    // getVuMeterChannel:energy: keeps the largest over the banks.
    one.WriteSetting(static_cast<EHalvionSetting>(kVuFL), -5.0f);
    two.WriteSetting(static_cast<EHalvionSetting>(kVuFL), -7.0f);
    float energy = 0;
    client->getVuMeterChannel_energy(kVuFL, &energy);
    EXPECT_FLOAT_EQ(energy, -7.0f);  // "one" is no longer listed
    NSRef<NSArray> levels = client->getVuMeterArray(Ids({kVuFL, 222}));
    ASSERT_EQ(levels->count(), 2u);
    EXPECT_FLOAT_EQ(NSDynamicCast<NSNumber>(levels->objectAtIndex(0))->floatValue(), -7.0f);
    EXPECT_EQ(client->Load3DBase(NSByteRun{"x", 1}), 0);

    // A bank added now takes the settings received so far, the string one included.
    CHvSetStreamBank three;
    client->AddHalvionSettings(&three);
    float later = 0;
    three.ReadSetting(static_cast<EHalvionSetting>(kReverbGain), later);
    EXPECT_FLOAT_EQ(later, 3.0f);
    if (stringId >= 0) {
        char text[16] = {};
        TcharArray array{text, sizeof text - 1};
        EXPECT_EQ(three.ReadSetting(static_cast<EHalvionSetting>(stringId), array), 0);
        EXPECT_STREQ(text, "abc");
    }
}

TEST_F(DistributedServerTest,
       AChangeThroughTheFacadeReachesAPeerOnEachTransportAndTheHighestLevelWins) {
    CPeer objects("LinkPeerE"), bonjour("LinkPeerF", true);
    ASSERT_TRUE(objects.Ready() && bonjour.Ready());
    NSRef<CHvSetServer> server = NSNew<CHvSetServer>();
    ASSERT_EQ(server->RegisterWithPrefix(NSSTR("tervelaudio")), 0);
    ASSERT_TRUE(PumpUntil([&] { return server->BonjourServer()->Server()->IsPublished(); }));
    // The Bonjour peer connects while this process's run loop turns.
    std::string answer;
    std::thread asker([&] { answer = bonjour.Ask("bonjour"); });
    ASSERT_TRUE(PumpUntil([&] { return server->BonjourServer()->ConnectionCount() == 1; }));
    asker.join();
    ASSERT_EQ(answer, "ok");

    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, -7.5f), 0);
    EXPECT_EQ(objects.Values(kReverbGain), (std::vector<std::string>{"-7.5", "-7.5", "-7.5"}));
    ASSERT_TRUE(PumpUntil([&] { return bonjour.Values(kReverbGain)[0] == "-7.5"; }));
    EXPECT_EQ(bonjour.Values(kReverbGain), (std::vector<std::string>{"-7.5", "-7.5", "-7.5"}));

    // Levels: the Distributed-Objects peer reports -30 on 221, the Bonjour peer -18 on 221 and
    // -25 on 222; the merge keeps the highest of each.
    EXPECT_EQ(objects.Ask("vu 221 -30"), "ok");
    EXPECT_EQ(objects.Ask("vu 222 -20"), "ok");
    EXPECT_EQ(bonjour.Ask("vu 221 -18"), "ok");
    EXPECT_EQ(bonjour.Ask("vu 222 -25"), "ok");
    EXPECT_EQ(objects.Ask("process"), "ok");
    server->DistributedServer()->RefreshClientList();
    server->DistributedServer()
        ->RefreshClientList();  // the marks the banks were made with are gone
    EXPECT_EQ(objects.Ask("process"), "ok");
    server->DistributedServer()->RefreshClientList();
    NSRef<NSArray> ids = Ids({221, 222});
    float levels[2];
    server->getVuMeterArray_settingsList(levels, ids);  // asks the Bonjour peer
    ASSERT_TRUE(PumpUntil([&] { return server->BonjourServer()->StoredLevel(0) == -18.0f; }));
    server->getVuMeterArray_settingsList(levels, ids);
    EXPECT_FLOAT_EQ(levels[0], -18.0f);
    EXPECT_FLOAT_EQ(levels[1], -20.0f);
    server->Unregister();
}

// A client of another make, vended by this test process under its own application name: it is
// always alive and answers VU polls with fewer levels than asked for, some not numbers.
class CShortAnswerClient : public NSObject {
    NS_CLASS(CShortAnswerClient, NSObject)
public:
    bool isAlive() { return true; }
    NSRef<NSArray> getVuMeterArray(NSArray*) {
        return NSArray::arrayWithObjects({NSNumber::numberWithFloat(-15.0f), NSSTR("loud")});
    }
    int32_t SetSetting_withFloatValue(int32_t, float) { return 0; }
};
const NSMethod kShortAnswerMethods[] = {
    NSMethodRow<&CShortAnswerClient::isAlive>("isAlive"),
    NSMethodRow<&CShortAnswerClient::getVuMeterArray>("getVuMeterArray:"),
    NSMethodRow<&CShortAnswerClient::SetSetting_withFloatValue>("SetSetting:withFloatValue:"),
};
NS_DEFINE_CLASS_METHODS(CShortAnswerClient, NSObject, "CShortAnswerClient", kShortAnswerMethods)

TEST_F(DistributedServerTest, AVuAnswerShorterThanTheRequestCountsOnlyItsNumbers) {
    // A running application (the peer, vending nothing itself) whose name this process vends
    // the short-answer client under; this test process has no name and is never looked up,
    // though an object is vended under the bare prefix.
    CPeer named("LinkPeerH", true);
    ASSERT_TRUE(named.Ready());
    EXPECT_EQ(NSRunningApplication::currentApplication()->localizedName(), nullptr);
    NSRef<CShortAnswerClient> fake = NSNew<CShortAnswerClient>(),
                              unnamed = NSNew<CShortAnswerClient>();
    NSRef<NSConnection> vending = NSNew<NSConnection>(), bare = NSNew<NSConnection>();
    vending->setRootObject(fake);
    bare->setRootObject(unnamed);
    // A prefix of its own for each run (a withdrawn name may still be taken for a moment).
    static int run = 0;
    const std::string prefix = "shortanswer" + std::to_string(++run);
    ASSERT_TRUE(
        vending->registerName(NSString::stringWithUTF8String((prefix + "LinkPeerH").c_str())));
    ASSERT_TRUE(bare->registerName(NSString::stringWithUTF8String(prefix.c_str())));
    vending->runInNewThread();
    bare->runInNewThread();
    NSRef<CHvSetDistributedServer> server = MakeServer(prefix.c_str());
    ASSERT_EQ(server->ClientList().size(), 2u);
    EXPECT_TRUE(server->ClientList()[1].alive);
    float levels[4] = {};
    EXPECT_EQ(server->getVuMeterArray_settingsList(levels, Ids({kVuFL, 222, 223, 224})), 0);
    EXPECT_FLOAT_EQ(levels[0], -15.0f);
    EXPECT_FLOAT_EQ(levels[1], -80.0f);  // a string in the answer counts for nothing
    EXPECT_FLOAT_EQ(levels[2], -80.0f);  // beyond the answer
    EXPECT_FLOAT_EQ(levels[3], -80.0f);
    // A message the client has no method for fails and is skipped; the code is the last answer's.
    EXPECT_EQ(server->SetSetting_withBoolValue(kReverbState, true), 0);
    vending->invalidate();
    bare->invalidate();
}

TEST_F(DistributedServerTest, LaunchesAndTerminationsSaveAndRefresh) {
    NSRef<CHvSetDistributedServer> server = MakeServer("tervelaudio");
    const std::string shared =
        LinkBrokerEnvironment::Root() +
        "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/"
        "current_settings.hsx";
    struct stat st {};
    unlink(shared.c_str());
    auto listed = [&](const char* name) {
        const auto names = Names(server);
        return std::count(names.begin(), names.end(), name) == 1;
    };
    {
        CPeer late("LinkPeerG");
        ASSERT_TRUE(late.Ready());
        ASSERT_TRUE(
            PumpUntil([&] { return stat(shared.c_str(), &st) == 0 && listed("LinkPeerG"); }));
        unlink(shared.c_str());
    }
    ASSERT_TRUE(PumpUntil([&] { return stat(shared.c_str(), &st) == 0 && !listed("LinkPeerG"); }));
}

// Every "HvSetServerUpdateNotification" this process receives.
class CUpdateCounter : public NSObject {
    NS_CLASS(CUpdateCounter, NSObject)
public:
    void Updated(NSNotification*) { ++count; }
    int count = 0;
};
const NSMethod kUpdateCounterMethods[] = {NSMethodRow<&CUpdateCounter::Updated>("Updated:")};
NS_DEFINE_CLASS_METHODS(CUpdateCounter, NSObject, "CUpdateCounter", kUpdateCounterMethods)

TEST_F(DistributedServerTest, TwoFacadesInTwoProcessesApplyEachOthersChangesOnce) {
    CPeer other("LinkPeerI", true);
    ASSERT_TRUE(other.Ready());
    ASSERT_EQ(other.Ask("facade PeerUI"), "ok");
    NSRef<CUpdateCounter> counter = NSNew<CUpdateCounter>();
    NSDistributedNotificationCenter::defaultCenter()->addObserver_selector_name_object(
        counter, NS_SELECTOR("Updated:"), NSSTR("HvSetServerUpdateNotification"), nullptr);
    NSRef<CHvSetServer> facade = NSNew<CHvSetServer>();
    ASSERT_EQ(facade->RegisterWithPrefix(NSSTR("nobodyvends")), 0);
    facade->SetServerMUID(NSSTR("TervelUI"));

    EXPECT_EQ(facade->SetSetting_withFloatValue(kReverbGain, 3.0f), 0);
    ASSERT_TRUE(PumpUntil([&] { return other.Ask("fget 192") == "3"; }));
    // Had the other facade posted our change again, that post would come before its fence
    // (which this process listens for once its own fences have come back).
    ASSERT_TRUE(PumpUntilDelivered());
    ASSERT_EQ(other.Ask("fence LinkPeerI-1"), "ok");
    ASSERT_TRUE(PumpUntilFence("LinkPeerI-1"));
    EXPECT_EQ(counter->count, 1);
    EXPECT_EQ(other.Ask("fset 192 -2"), "0");
    ASSERT_TRUE(PumpUntil([&] {
        float v = 0;
        facade->Bank()->ReadSetting(static_cast<EHalvionSetting>(kReverbGain), v);
        return v == -2.0f;
    }));
    ASSERT_TRUE(PumpUntilDelivered());
    EXPECT_EQ(counter->count, 2);  // one post each, no echo
    EXPECT_EQ(other.Ask("fget 192"), "-2");
    NSDistributedNotificationCenter::defaultCenter()->removeObserver(counter);
}

}  // namespace

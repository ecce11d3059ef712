// The application's Bonjour settings server with one and two plug-in ends in this process.
#include <cmath>

#include "mac/settings/link/HvSetBonjourServer.h"
#include "mac/settings/link/tests/LinkTestSupport.h"

namespace hv_set_bonjour_server_test {

// A plug-in's end: a connection to the server's port, or to its published service.
struct Peer {
    RecordingConnectionDelegate delegate;
    // Declared after the delegate, so it is released first. The connection holds the delegate's
    // address, and members are destroyed in reverse order.
    NSRef<CHBConnection> connection = NSNew<CHBConnection>();

    explicit Peer(int port) {
        connection->InitWithHostAddress_andPort(NSSTR("localhost"), port);
        connection->setDelegate(&delegate);
        connected = connection->Connect() == eResult_NoError;
    }
    explicit Peer(NSNetService* service) {
        connection->InitWithNetService(service);
        connection->setDelegate(&delegate);
        connected = connection->Connect() == eResult_NoError;
    }
    // The command sits under a string key and each level under its id as a number key, so {221,
    // -30} becomes the entry 221 to -30. The call only sends; a test has to pump until StoredLevel
    // shows the new value.
    void ReplyLevels(const std::vector<std::pair<int, float>>& levels) {
        NSRef<NSMutableDictionary> reply = NSMutableDictionary::dictionary();
        reply->setObject_forKey(NSNumber::numberWithInt(1), NSSTR("Command"));
        for (const auto& [id, level] : levels) {
            reply->setObject_forKey(NSNumber::numberWithFloat(level), NSNumber::numberWithInt(id));
        }
        connection->SendNetworkPacket(reply);
    }
    // Tells only that Connect() returned no error, not that the link is up. For a service the
    // result comes before resolution has finished, so tests wait for IsOpen() or for the
    // delegate's counters.
    bool connected = false;
};

class BonjourServerTest : public ::testing::Test {
protected:
    // The assertions are fatal, and a fatal failure in SetUp keeps the test body from running, so
    // each test may rely on a listening server, a valid port and a published service.
    void SetUp() override {
        server = NSNew<CHvSetBonjourServer>();
        server->initWithLocalHvSet_andPrefix(&bank, NSSTR("tervelaudio"));
        ASSERT_TRUE(server->Server()->IsListening());
        port = server->Server()->Port();
        ASSERT_GT(port, 0);
        // Publication completes while the run loop is pumped. The test that looks the service up
        // by name needs it finished.
        ASSERT_TRUE(PumpUntil([&] { return server->Server()->IsPublished(); }));
    }
    // Waits for exactly this count, so it serves both for peers being accepted and for the list
    // shrinking after one has gone. It speaks for the server's list only; a peer's own end may
    // still be opening.
    bool Connected(size_t count) {
        return PumpUntil([&] { return server->ConnectionCount() == count; });
    }
    // Declared before the server, which is given its address, so the bank outlives the fixture's
    // reference to the server.
    CHvSetStreamBank bank;
    NSRef<CHvSetBonjourServer> server;
    int port = 0;
};

// Every VU id, in the reply's order, with a level of its own.
std::vector<std::pair<int, float>> AllLevels(float base) {
    std::vector<std::pair<int, float>> out;
    for (size_t k = 0; k < HvSetBonjour::kVuMeterCount; ++k) {
        // Levels one apart reveal a value stored in the wrong slot: with base -30, slot 0 gets -30
        // and slot 3 gets -27.
        out.emplace_back(static_cast<int>(HvSetBonjour::aVuMeterArray[k]),
                         base + static_cast<float>(k));
    }
    return out;
}

// Order and repeats are kept, because an id's position in the list is also the position of its
// level in the caller's array.
NSRef<NSArray> IdList(std::initializer_list<int> ids) {
    NSRef<NSMutableArray> list = NSMutableArray::array();
    for (int id : ids) {
        list->addObject(NSNumber::numberWithInt(id));
    }
    return list;
}

TEST_F(BonjourServerTest, SetPacketsReachEveryConnectionInOrder) {
    Peer one(port), two(port);
    ASSERT_TRUE(one.connected && two.connected);
    // Both connections must be in the server's list before the first setting, since each end is
    // expected to receive all three packets.
    ASSERT_TRUE(Connected(2));
    server->SetSetting_withValue(45, NSNumber::numberWithFloat(-6.5f));
    server->SetSetting_withValue(3, NSNumber::numberWithBool(YES));
    server->SetSetting_withValue(7, NSNumber::numberWithLongLong(2));
    for (Peer* p : {&one, &two}) {
        ASSERT_TRUE(PumpUntil([&] { return p->delegate.packets.size() == 3; }));
        NSDictionary* first = p->delegate.packets[0];
        EXPECT_EQ(IntEntry(first, "Command"), 0);
        EXPECT_EQ(IntEntry(first, "SettingId"), 45);
        const NSNumber* v = NSDynamicCast<NSNumber>(first->objectForKey(NSSTR("Value")));
        ASSERT_NE(v, nullptr);
        EXPECT_FLOAT_EQ(v->floatValue(), -6.5f);
        // The number must keep its kind across the connection: a float still reports "f" here, and
        // the bool in the next packet must not come back as a plain integer.
        EXPECT_STREQ(v->objCType(), "f");
        const NSNumber* b =
            NSDynamicCast<NSNumber>(p->delegate.packets[1]->objectForKey(NSSTR("Value")));
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->IsBool());
        EXPECT_EQ(IntEntry(p->delegate.packets[2], "SettingId"), 7);
        EXPECT_EQ(IntEntry(p->delegate.packets[2], "Value"), 2);
    }
    server->GetVuMeters();
    for (Peer* p : {&one, &two}) {
        ASSERT_TRUE(PumpUntil([&] { return p->delegate.packets.size() == 4; }));
        EXPECT_EQ(IntEntry(p->delegate.packets[3], "Command"), 1);
        // The level request carries the command and nothing else; the peer answers with a packet
        // of the same command number that adds the levels.
        EXPECT_EQ(p->delegate.packets[3]->count(), 1u);
    }
}

TEST_F(BonjourServerTest, LevelsAreTheLastReplysInPacketOrder) {
    // Before any reply every VU slot is raised to the minimum, -60; other slots stay.
    float levels[5] = {-100.0f, -100.0f, -100.0f, -100.0f, -100.0f};
    NSRef<NSArray> ids = IdList({221, 5, 228, 225, 221});
    EXPECT_EQ(server->getVuMeterArray_settingsList(levels, ids), eResult_NoError);
    EXPECT_FLOAT_EQ(levels[0], -60.0f);
    EXPECT_FLOAT_EQ(levels[1], -100.0f);
    EXPECT_FLOAT_EQ(levels[2], -60.0f);
    EXPECT_FLOAT_EQ(levels[3], -60.0f);
    EXPECT_FLOAT_EQ(levels[4], -100.0f);  // a repeated id raises its first slot only

    Peer one(port), two(port);
    ASSERT_TRUE(Connected(2));
    // Connected() covers the server's side; the peers send next, so their own ends must be open
    // too.
    ASSERT_TRUE(PumpUntil([&] { return one.connection->IsOpen() && two.connection->IsOpen(); }));
    auto replyOne = AllLevels(-30.0f);
    replyOne.erase(replyOne.begin() + 3);  // 228 missing
    one.ReplyLevels(replyOne);
    // Slot 0 serves as the signal that the reply has been taken in. The exact comparison works
    // because -30 has an exact float value.
    ASSERT_TRUE(PumpUntil([&] { return server->StoredLevel(0) == -30.0f; }));
    for (size_t k = 0; k < HvSetBonjour::kVuMeterCount; ++k) {
        // An id missing from a reply is stored as 0, not as the minimum of -60. The slots after it
        // are unaffected, since levels are found by id: slot 4 holds -26.
        EXPECT_FLOAT_EQ(server->StoredLevel(k), k == 3 ? 0.0f : -30.0f + static_cast<float>(k))
            << k;
    }
    // The second reply is lower throughout, apart from nothing being kept of the first: slot 0
    // falls from -30 to -50, so a reply replaces the stored levels, whichever connection sent it,
    // and is not merged by maximum.
    two.ReplyLevels(AllLevels(-50.0f));
    ASSERT_TRUE(PumpUntil([&] { return server->StoredLevel(0) == -50.0f; }));
    for (size_t k = 0; k < HvSetBonjour::kVuMeterCount; ++k) {
        EXPECT_FLOAT_EQ(server->StoredLevel(k), -50.0f + static_cast<float>(k)) << k;
    }
    // Reading does merge by maximum: a slot changes only if the stored level is higher. For 225
    // that is -50 + 7 = -43, which beats -90, while 7 is no VU id and its slot stays.
    float merged[3] = {-45.0f, 0.0f, -90.0f};
    server->getVuMeterArray_settingsList(merged, IdList({221, 7, 225}));
    EXPECT_FLOAT_EQ(merged[0], -45.0f);  // already above the stored -50
    EXPECT_FLOAT_EQ(merged[1], 0.0f);
    EXPECT_FLOAT_EQ(merged[2], -43.0f);  // 225 is the eighth id

    // Other commands, and levels that are not numbers, change nothing or count as 0.
    NSRef<NSDictionary> other = NSDictionary::dictionaryWithEntries(
        {{NSSTR("Command"), NSNumber::numberWithInt(0)},
         {NSNumber::numberWithInt(221), NSNumber::numberWithFloat(5.0f)}});
    one.connection->SendNetworkPacket(other);
    auto bad = AllLevels(-20.0f);
    // A NaN and an infinity are stored as 0 without spoiling the rest of the reply: slot 3 still
    // gets -20 + 3 = -17.
    bad[1].second = std::nanf("");
    bad[2].second = INFINITY;
    one.ReplyLevels(bad);
    ASSERT_TRUE(PumpUntil([&] { return server->StoredLevel(0) == -20.0f; }));
    EXPECT_FLOAT_EQ(server->StoredLevel(1), 0.0f);
    EXPECT_FLOAT_EQ(server->StoredLevel(2), 0.0f);
    EXPECT_FLOAT_EQ(server->StoredLevel(3), -17.0f);
}

TEST_F(BonjourServerTest, EndedConnectionsLeaveTheListAndTheirLevelsStay) {
    // Allocated on the heap so that the test can end this peer halfway while the other stays
    // connected.
    auto* one = new Peer(port);
    Peer two(port);
    ASSERT_TRUE(Connected(2));
    ASSERT_TRUE(PumpUntil([&] { return one->connection->IsOpen(); }));
    one->ReplyLevels(AllLevels(-10.0f));
    // The level has to be stored before the peer is deleted, so that the check afterwards is about
    // what ending a connection does, not about whether the reply arrived.
    ASSERT_TRUE(PumpUntil([&] { return server->StoredLevel(0) == -10.0f; }));
    delete one;  // closes its end
    ASSERT_TRUE(Connected(1));
    EXPECT_FLOAT_EQ(server->StoredLevel(0), -10.0f);
    // The remaining peer must still be served after the list has lost an entry.
    server->SetSetting_withValue(12, NSNumber::numberWithInt(1));
    ASSERT_TRUE(PumpUntil([&] { return two.delegate.packets.size() == 1; }));
}

TEST_F(BonjourServerTest, AfterUnregisterNoNewConnectionButOpenOnesStillReceive) {
    Peer stillOpen(port);
    ASSERT_TRUE(Connected(1));
    EXPECT_EQ(server->Unregister(), eResult_NoError);
    EXPECT_FALSE(server->Server()->IsListening());
    EXPECT_EQ(server->Server()->Service(), nullptr);
    Peer late(port);
    // The refusal may show at once as an error from Connect(), or later as a failed attempt or a
    // termination. Any of these will do.
    if (late.connected) {
        ASSERT_TRUE(
            PumpUntil([&] { return late.delegate.attemptsFailed + late.delegate.terminated > 0; }));
    }
    EXPECT_EQ(server->ConnectionCount(), 1u);
    server->SetSetting_withValue(20, NSNumber::numberWithFloat(1.0f));
    // Unregister() ends listening and drops the service, but the connection accepted earlier stays
    // in the list and still gets packets.
    ASSERT_TRUE(PumpUntil([&] { return stillOpen.delegate.packets.size() == 1; }));
    EXPECT_EQ(IntEntry(stillOpen.delegate.packets[0], "SettingId"), 20);
}

TEST_F(BonjourServerTest, APlugInFindsThePublishedServiceAndConnects) {
    // Type and name must match what the server publishes, exactly as spelled. SetUp supplies only
    // the prefix "tervelaudio", which appears within the type.
    NSRef<NSNetService> found = NSNetService::initWithDomain_type_name(
        NSSTR(""), NSSTR("_tervelaudiosrvr._tcp."), NSSTR("unknow"));
    ASSERT_TRUE(found);
    Peer peer(found.get());
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(Connected(1));
    server->SetSetting_withValue(30, NSNumber::numberWithInt(4));
    ASSERT_TRUE(PumpUntil([&] { return peer.delegate.packets.size() == 1; }));
    EXPECT_EQ(peer.delegate.attemptsFailed, 0);
}

TEST_F(BonjourServerTest, AServiceThatDoesNotResolveFailsTheAttempt) {
    NSRef<NSNetService> missing = NSNetService::initWithDomain_type_name(
        NSSTR(""), NSSTR("_nobodysrvr._tcp."), NSSTR("nobody"));
    ASSERT_TRUE(missing);
    Peer peer(missing.get());
    ASSERT_TRUE(peer.connected);  // resolution goes on
    ASSERT_TRUE(PumpUntil([&] { return peer.delegate.attemptsFailed > 0; }));
    // An attempt that never opened is reported as failed, not as terminated, so the two counters
    // stay distinct.
    EXPECT_EQ(peer.delegate.terminated, 0);
    EXPECT_FALSE(peer.connection->IsOpen());
}

}  // namespace hv_set_bonjour_server_test

// The settings server facade: its change path over both transports and the update
// notification, foreign updates, the getters, profile loading and the VU merge.
#include <cmath>
#include <fstream>

#include "mac/settings/link/HvSetServer.h"
#include "mac/settings/link/tests/LinkTestSupport.h"

namespace hv_set_server_test {

constexpr int kReverbState = 190;  // bool
constexpr int kReverbGain = 192;   // float, -12 to 12
constexpr int kBassGain = 57;      // float
// The first VU id, so its level is the one StoredLevel(0) returns.
constexpr int kVuFL = 221;

// Every "HvSetServerUpdateNotification" this process receives.
class CUpdateRecorder : public NSObject {
    NS_CLASS(CUpdateRecorder, NSObject)
public:
    void Updated(NSNotification* n) { seen.emplace_back(n->userInfo()); }
    // In order of arrival, and regardless of sender: posts by the servers and by PostForeign both
    // land here.
    std::vector<NSRef<NSDictionary>> seen;
};
// Delivery goes by selector, so this string must equal the one SetUp passes to NS_SELECTOR.
const NSMethod kUpdateRecorderMethods[] = {NSMethodRow<&CUpdateRecorder::Updated>("Updated:")};
NS_DEFINE_CLASS_METHODS(CUpdateRecorder, NSObject, "CUpdateRecorder", kUpdateRecorderMethods)

class RecordingServerDelegate : public CHvSetServerDelegate {
public:
    void UpdateSetting_WithValue(int32_t id, NSNumber* value) override {
        // Kept as a double, which drops the number's original kind; tests can compare the value
        // but not whether it was a bool or a float.
        updates.emplace_back(id, value->doubleValue());
    }
    std::vector<std::pair<int32_t, double>> updates;
};

// Connect()'s result is not kept here. Tests instead wait until the server counts the connection
// and this end is open, because a reply can be sent only then.
struct BonjourPeer {
    RecordingConnectionDelegate delegate;
    NSRef<CHBConnection> connection = NSNew<CHBConnection>();
    explicit BonjourPeer(int port) {
        connection->InitWithHostAddress_andPort(NSSTR("localhost"), port);
        connection->setDelegate(&delegate);
        connection->Connect();
    }
};

class HvSetServerTest : public ::testing::Test {
protected:
    // The recorder is registered before the server exists, so it cannot miss a post the server
    // makes.
    void SetUp() override {
        recorder = NSNew<CUpdateRecorder>();
        NSDistributedNotificationCenter::defaultCenter()->addObserver_selector_name_object(
            recorder, NS_SELECTOR("Updated:"), NSSTR("HvSetServerUpdateNotification"), nullptr);
        server = NSNew<CHvSetServer>();
        // A prefix no peer vends under: only the application's own client.
        ASSERT_EQ(server->RegisterWithPrefix(NSSTR("facadetest")), 0);
        ASSERT_TRUE(server->BonjourServer()->Server()->IsListening());
    }
    void TearDown() override {
        // The centre is shared by the whole process; without this, posts from later tests would
        // still be addressed to this test's recorder.
        NSDistributedNotificationCenter::defaultCenter()->removeObserver(recorder);
    }

    // The read's result is not checked: if the read leaves v untouched, the caller sees 0.
    float BankFloat(int id) {
        float v = 0;
        server->Bank()->ReadSetting(static_cast<EHalvionSetting>(id), v);
        return v;
    }
    // A read that leaves v untouched shows as false, so only an expected true proves that the
    // value was stored.
    bool BankBool(int id) {
        bool v = false;
        server->Bank()->ReadSetting(static_cast<EHalvionSetting>(id), v);
        return v;
    }
    // Builds the same three entries as a server's own post. The uid alone decides how a server
    // takes it: its own id marks an echo, another id a change to apply. The post comes from this
    // process, so the recorder sees it as well.
    void PostForeign(const char* uid, int id, NSNumber* value) {
        NSRef<NSDictionary> info = NSDictionary::dictionaryWithEntries(
            {{NSSTR("SettingId"), NSNumber::numberWithInt(id)},
             {NSSTR("Value"), value},
             {NSSTR("ServerMUID"), NSString::stringWithUTF8String(uid)}});
        NSDistributedNotificationCenter::defaultCenter()
            ->postNotificationName_object_userInfo_deliverImmediately(
                NSSTR("HvSetServerUpdateNotification"), nullptr, info, YES);
    }

    NSRef<CUpdateRecorder> recorder;
    NSRef<CHvSetServer> server;
};

TEST_F(HvSetServerTest,
       ABoolGivenTwoReachesTheClientsAsTrueWhileThePacketAndTheNotificationCarryTwo) {
    BonjourPeer peer(server->BonjourServer()->Server()->Port());
    ASSERT_TRUE(PumpUntil([&] {
        return server->BonjourServer()->ConnectionCount() == 1 && peer.connection->IsOpen();
    }));
    // No post before the server has its id.
    EXPECT_EQ(server->SetSetting_withValue(kReverbState, NSNumber::numberWithInt(2)), 0);
    EXPECT_TRUE(BankBool(kReverbState));
    ASSERT_TRUE(PumpUntil([&] { return peer.delegate.packets.size() == 1; }));
    // An empty recorder proves something only once earlier posts have had time to arrive. The
    // fence travels behind them through the broker, so after it nothing can still be on its way.
    ASSERT_TRUE(PumpUntilDelivered());
    EXPECT_TRUE(recorder->seen.empty());

    server->SetServerMUID(NSSTR("TervelUI"));
    EXPECT_EQ(server->SetSetting_withValue(kReverbState, NSNumber::numberWithInt(2)), 0);
    // The packet and the notification travel separately and may arrive in either order, so both
    // are awaited.
    ASSERT_TRUE(
        PumpUntil([&] { return peer.delegate.packets.size() == 2 && recorder->seen.size() == 1; }));
    NSDictionary* packet = peer.delegate.packets[1];
    EXPECT_EQ(IntEntry(packet, "Command"), 0);
    EXPECT_EQ(IntEntry(packet, "SettingId"), kReverbState);
    // The raw 2 is passed on; the conversion to true applies to the bank only.
    EXPECT_EQ(IntEntry(packet, "Value"), 2);
    NSDictionary* info = recorder->seen[0];
    EXPECT_EQ(info->count(), 3u);
    EXPECT_EQ(IntEntry(info, "SettingId"), kReverbState);
    EXPECT_EQ(IntEntry(info, "Value"), 2);
    const NSString* uid = NSDynamicCast<NSString>(info->objectForKey(NSSTR("ServerMUID")));
    ASSERT_NE(uid, nullptr);
    EXPECT_STREQ(uid->UTF8String(), "TervelUI");

    // An id without a type gives 11 and still goes over Bonjour and out as a notification.
    EXPECT_EQ(server->SetSetting_withValue(400, NSNumber::numberWithFloat(1.0f)), 11);
    ASSERT_TRUE(
        PumpUntil([&] { return peer.delegate.packets.size() == 3 && recorder->seen.size() == 2; }));
    EXPECT_EQ(IntEntry(peer.delegate.packets[2], "SettingId"), 400);
}

TEST_F(HvSetServerTest, ForeignUpdatesAreAppliedOnceOwnOnesAndBadValuesAreNot) {
    server->SetServerMUID(NSSTR("TervelUI"));
    RecordingServerDelegate delegate;
    server->AddDelegate(&delegate);
    // The server's own change is posted, which makes the recorder's first entry, but must not come
    // back to its delegate.
    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, 1.0f), 0);
    ASSERT_TRUE(PumpUntil([&] { return recorder->seen.size() == 1; }));

    PostForeign("TervelUI", kReverbGain, NSNumber::numberWithFloat(5.0f));  // same id: echo
    PostForeign("OtherUI", kReverbGain, NSNumber::numberWithFloat(std::nanf("")));
    // Beyond the range of -12 to 12, so it is dropped and not clamped to 12; a clamped value would
    // give the delegate a second update.
    PostForeign("OtherUI", kReverbGain, NSNumber::numberWithFloat(50.0f));
    PostForeign("OtherUI", 999, NSNumber::numberWithFloat(1.0f));
    // The one acceptable update goes last, so its arrival also shows that the rejected ones before
    // it have been dealt with.
    PostForeign("OtherUI", kReverbGain, NSNumber::numberWithFloat(-4.0f));
    // Six is one post of the server's own plus the five foreign ones. The recorder counts them
    // all, whether or not the server applies them.
    ASSERT_TRUE(PumpUntil([&] { return recorder->seen.size() == 6 && !delegate.updates.empty(); }));
    // Leaves time for an unwanted extra update or a repeated post to arrive before the exact
    // counts are checked.
    ASSERT_TRUE(PumpUntilDelivered());
    ASSERT_EQ(delegate.updates.size(), 1u);
    EXPECT_EQ(delegate.updates[0].first, kReverbGain);
    EXPECT_DOUBLE_EQ(delegate.updates[0].second, -4.0);
    EXPECT_FLOAT_EQ(BankFloat(kReverbGain), -4.0f);
    EXPECT_EQ(recorder->seen.size(), 6u);  // applied without posting again

    // RemoveDelegate: of another object clears the delegate all the same.
    RecordingServerDelegate other;
    server->RemoveDelegate(&other);
    EXPECT_EQ(server->delegate(), nullptr);
}

TEST_F(HvSetServerTest, TwoServersWithDifferentIdsApplyEachOthersChangesWithoutEcho) {
    server->SetServerMUID(NSSTR("TervelUI"));
    // Both servers live in this process and receive every notification, so the different ids are
    // all that separates an own change from a foreign one.
    NSRef<CHvSetServer> second = NSNew<CHvSetServer>();
    ASSERT_EQ(second->RegisterWithPrefix(NSSTR("facadetest")), 0);
    second->SetServerMUID(NSSTR("SecondUI"));
    RecordingServerDelegate one, two;
    server->AddDelegate(&one);
    second->AddDelegate(&two);
    EXPECT_EQ(server->SetSetting_withFloatValue(kReverbGain, 3.0f), 0);
    // The change is posted under "TervelUI": the second server applies it and tells its delegate,
    // while the first recognises its id and ignores it.
    ASSERT_TRUE(PumpUntil([&] { return two.updates.size() == 1; }));
    ASSERT_TRUE(PumpUntilDelivered());
    EXPECT_TRUE(one.updates.empty());
    // Still one post: applying a foreign change does not post again. Otherwise the two servers
    // would answer each other without end.
    EXPECT_EQ(recorder->seen.size(), 1u);
    float v = 0;
    // BankFloat reads the fixture's server only, so the second server's bank is read directly.
    second->Bank()->ReadSetting(static_cast<EHalvionSetting>(kReverbGain), v);
    EXPECT_FLOAT_EQ(v, 3.0f);
    EXPECT_EQ(second->SetSetting_withBoolValue(kReverbState, true), 0);
    ASSERT_TRUE(PumpUntil([&] { return one.updates.size() == 1; }));
    ASSERT_TRUE(PumpUntilDelivered());
    // Unchanged from the first half, since a server does not report its own change to its own
    // delegate.
    EXPECT_EQ(two.updates.size(), 1u);
    EXPECT_EQ(recorder->seen.size(), 2u);
    EXPECT_TRUE(BankBool(kReverbState));
    // Ends the registration while the delegate is still there: it is declared after the server, so
    // it is destroyed first at the end of the test.
    second->Unregister();
}

TEST_F(HvSetServerTest, GettersFollowTheTypes) {
    EXPECT_EQ(server->GetSettingType(kReverbGain), static_cast<uint32_t>(eHvTypeFloat));
    // An id without a type is reported as a number above 7, not as an error, so callers have to
    // check the range.
    EXPECT_GT(server->GetSettingType(1000), 7u);
    // A bool has no range, so both limits come back as null references, though it does have a
    // default.
    EXPECT_FALSE(server->GetSettingMin(kReverbState));
    EXPECT_FALSE(server->GetSettingMax(kReverbState));
    NSRef<NSNumber> def = server->GetSettingDefault(kReverbState);
    ASSERT_TRUE(def);
    EXPECT_TRUE(def->IsBool());
    NSRef<NSNumber> lo = server->GetSettingMin(kReverbGain),
                    hi = server->GetSettingMax(kReverbGain);
    ASSERT_TRUE(lo && hi);
    EXPECT_FLOAT_EQ(lo->floatValue(), -12.0f);
    EXPECT_FLOAT_EQ(hi->floatValue(), 12.0f);
    // Null for an id without a type; callers must test the reference before using it.
    EXPECT_FALSE(server->GetSettingValue(1000));
    server->SetSetting_withFloatValue(kReverbGain, 2.5f);
    EXPECT_FLOAT_EQ(server->GetSettingValue(kReverbGain)->floatValue(), 2.5f);
}

TEST_F(HvSetServerTest, LoadHsxAppliesTheMaskedSettingsAndDefaultsForWhatTheFileLacks) {
    const std::string macPath = "/Library/Presets/Partial.hsx";
    {
        // Written below the test environment's root, while LoadHsx is given the path without that
        // root. The enclosing block closes the stream, so the file is complete before it is read.
        std::ofstream file(LinkBrokerEnvironment::Root() + macPath);
        file << "<?xml version=\"1.0\" ?>\n<GenericAPOSettings>\n<Settings>\n"
                "<kHvSet_ReverbGainDB Value=\"6\"/>\n</Settings>\n</GenericAPOSettings>\n";
    }
    server->SetSetting_withFloatValue(kBassGain, 5.0f);
    float bassDefault = 0;
    server->Bank()->ReadDefaultSetting(static_cast<EHalvionSetting>(kBassGain), bassDefault);
    // The reset can be seen only if the value set above differs from the default.
    ASSERT_NE(bassDefault, 5.0f);
    EXPECT_EQ(server->LoadHsx(NSString::stringWithUTF8String(macPath.c_str())), 0);
    EXPECT_FLOAT_EQ(BankFloat(kReverbGain), 6.0f);
    // The file does not mention this setting, so loading puts it back to its default and does not
    // leave the 5.
    EXPECT_FLOAT_EQ(BankFloat(kBassGain), bassDefault);
    EXPECT_EQ(server->LoadHsx(NSSTR("/Library/Presets/Missing.hsx")), 6);
}

TEST_F(HvSetServerTest, VuLevelsMergeTheDistributedPollAndTheStoredBonjourLevels) {
    BonjourPeer peer(server->BonjourServer()->Server()->Port());
    ASSERT_TRUE(PumpUntil([&] {
        return server->BonjourServer()->ConnectionCount() == 1 && peer.connection->IsOpen();
    }));
    NSRef<NSMutableArray> ids = NSMutableArray::array();
    ids->addObject(NSNumber::numberWithInt(kVuFL));
    ids->addObject(NSNumber::numberWithInt(kReverbGain));
    // Both slots start at 0 yet end at -60 and -80, so the facade writes them afresh, unlike the
    // Bonjour server's own call, which only raises what it is given.
    float levels[2] = {};
    EXPECT_EQ(server->getVuMeterArray_settingsList(levels, ids), 0);
    EXPECT_FLOAT_EQ(levels[0], -60.0f);  // no reply yet: the stored minimum
    EXPECT_FLOAT_EQ(levels[1], -80.0f);
    // The request went out; the reply counts at the next merge.
    ASSERT_TRUE(PumpUntil([&] { return peer.delegate.packets.size() == 1; }));
    EXPECT_EQ(IntEntry(peer.delegate.packets[0], "Command"), 1);
    NSRef<NSMutableDictionary> reply = NSMutableDictionary::dictionary();
    reply->setObject_forKey(NSNumber::numberWithInt(1), NSSTR("Command"));
    reply->setObject_forKey(NSNumber::numberWithFloat(-12.0f), NSNumber::numberWithInt(kVuFL));
    peer.connection->SendNetworkPacket(reply);
    ASSERT_TRUE(PumpUntil([&] { return server->BonjourServer()->StoredLevel(0) == -12.0f; }));
    // The merge takes the higher level, so the stored -12 now wins for the VU id. The other id is
    // no VU id and has no stored level, so it stays at -80.
    server->getVuMeterArray_settingsList(levels, ids);
    EXPECT_FLOAT_EQ(levels[0], -12.0f);
    EXPECT_FLOAT_EQ(levels[1], -80.0f);
}

}  // namespace hv_set_server_test

/*
 * Exercises the driver link against the fake libraries: a test scripts endpoints, property replies
 * or missing exports, runs a body with a fresh link, and checks the link's answers and the fake's
 * record of calls. The first tests cover binding, initialisation, teardown and the shared
 * instance. The rest start from three scripted endpoints and refresh the device list first,
 * because the list stays empty until then. They follow values from the caller's pointer into the
 * library's buffers and into the program's own copies, and finally do so from several threads at
 * once.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "controlprogram/core/tests/DriverFixture.h"

namespace {

using hx::test::Narrow;

class DriverLinkTest : public DriverTest {};

TEST_F(DriverLinkTest, BindsTheFolderVariantOfTheSystemAndInitialisesWithTheGuid) {
    vf::AddEndpoint(0, 1, 1, 1);
    Usable(1);
    WithLink([&](CDriverInstance& link) {
        EXPECT_EQ(link.IsReady(), 1);
        EXPECT_EQ(link.GetDeviceCount(), 0);  // the list waits for the first refresh
    });
    // Read after WithLink has returned, so the record covers the teardown as well as the start.
    auto inits = vf::CallsTo("ConfLibInitWithGUID");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].guid, kCfglinkEnumerationGuid);
    EXPECT_TRUE(vf::CallsTo("ConfLibInit").empty());
    // Torn down in order: the library un-initialised, the buttons closed, both unloaded.
    auto order = vf::CallOrder();
    // Gives the position of the first record of f, or the size of the record when there is none,
    // so a missing call compares as later than every recorded one.
    auto at = [&](const std::string& f) {
        return std::find(order.begin(), order.end(), f) - order.begin();
    };
    EXPECT_LT(at("ConfLibUnInit"), at("Unload:Cfglink"));
    EXPECT_LT(at("CloseDevice"), at("Unload:QVHID"));
    // A position below the size means the entry exists. Together with the check above this also
    // proves that CloseDevice was recorded.
    EXPECT_LT(at("Unload:QVHID"), std::ptrdiff_t(order.size()));

    // Windows XP takes the "xp" folder; without that library nothing is bound.
    vf::Reset();
    vf::AddEndpoint(0, 1, 1, 1);
    Usable(1);
    Install("Program Files/Vistaro/Driver/x64/xp/Cfglink.dll", HX_FAKE_CFGLINK);
    std::filesystem::remove(Host("Program Files/Vistaro/Driver/x64/vista/Cfglink.dll"));
    // Stays set for the last WithLink of this test too, so that run also looks in the xp folder,
    // which has lost its library by then.
    prepare = [](CVistaroApp& app) { app.m_bVista = FALSE; };
    WithLink([&](CDriverInstance& link) { EXPECT_EQ(link.IsReady(), 1); });
    // The reset above dropped the first link's records, so the single load counted here belongs to
    // the xp run.
    EXPECT_EQ(vf::CallsTo("Load:Cfglink").size(), 1u);
    std::filesystem::remove(Host("Program Files/Vistaro/Driver/x64/xp/Cfglink.dll"));
    vf::Reset();
    WithLink([&](CDriverInstance& link) {
        EXPECT_EQ(link.IsReady(), 0);
        // With nothing bound a set answers 100, which a caller can tell from the -1 of a refused
        // size, while a get answers -1. The get must leave its output alone, so v is still 7 at
        // the end.
        EXPECT_EQ(link.SetProperty(u"MuteControl", nullptr, 0, 0, nullptr, 0, 0), 100);
        int v = 7;
        void* out = &v;
        EXPECT_EQ(link.GetProperty(u"MuteControl", &out, 0, 4, nullptr, 0, 0, 0, 0), -1);
        link.RefreshDeviceList();
        EXPECT_EQ(link.PlayChannelTestSound(u"a.wav", 0), 0);
        EXPECT_EQ(link.RegisterEventCallback(nullptr, nullptr), 0);
        link.ShowAsioPanel();
        EXPECT_EQ(link.CountUsableDevices(), 0);
        EXPECT_EQ(v, 7);
    });
    EXPECT_TRUE(vf::CallsTo("Load:Cfglink").empty());
}

// Hides one export per round, so a changed result can only come from that export.
TEST_F(DriverLinkTest, EachMissingExportIsCheckedAlone) {
    const char* exports[] = {"ConfLibInit",
                             "ConfLibInitWithGUID",
                             "GetDeviceById",
                             "PropertyControl",
                             "RegisterCallbackFunction",
                             "GetDeviceCount",
                             "CreateDeviceList",
                             "PlayTestSound",
                             "StopTestSound",
                             "CloseTestSound",
                             "ShowAsioPanel",
                             "StopListen2Device",
                             "RunListen2Device",
                             "ConfLibUnInit"};
    for (const char* hidden : exports) {
        SCOPED_TRACE(hidden);
        vf::Reset();
        // Must be in place before WithLink, because the link's readiness depends on the exports it
        // finds when it is created.
        vf::State().hidden = {hidden};
        vf::AddEndpoint(0, 1, 1, 1);
        vf::AddEndpoint(1, 2, 3, 1);
        Usable(1);
        Usable(2);
        Default(1);
        WithLink([&](CDriverInstance& link) {
            const std::string h = hidden;
            // The link is not ready without one of these five. ConfLibInit is among them although
            // the GUID form is preferred: hiding it leaves the link not ready even with
            // ConfLibInitWithGUID present, while hiding the GUID form leaves it ready.
            const bool core = h == "ConfLibInit" || h == "GetDeviceById" || h == "GetDeviceCount" ||
                              h == "CreateDeviceList" || h == "PropertyControl";
            EXPECT_EQ(link.IsReady(), core ? 0 : 1);
            // These calls run in every round, also on a link that is not ready, so each wrapper
            // has to cope with its export being absent. Their results are not compared; the record
            // of calls is checked afterwards.
            link.RefreshDeviceList();
            link.PlayChannelTestSound(u"t.wav", 1);
            link.StopChannelTestSound();
            link.CloseChannelTestSound();
            link.SetListenToDevice(3, 1);
            link.StopAllListenToDevice(0);
            link.RegisterEventCallback(nullptr, nullptr);
            int one = 1;
            link.SetProperty(u"MuteControl", &one, 1, 4, nullptr, 0, 0);
        });
        EXPECT_TRUE(vf::CallsTo(hidden).empty());
        // The init falls back to ConfLibInit only without the GUID form.
        EXPECT_EQ(vf::CallsTo("ConfLibInit").size(), std::string(hidden) == "ConfLibInitWithGUID");
    }
}

TEST_F(DriverLinkTest, ReleaseThroughNullOnlyForgetsTheInstance) {
    RunAsProgram([&] {
        CVistaroApp app;
        app.InitFolders();
        IDriverInstance* a = CDriverInstance::GetInstance();
        EXPECT_EQ(CDriverInstance::GetInstance(), a);
        // Drops the shared pointer without releasing the object behind it. The next GetInstance
        // therefore starts anew, and the test still holds `a` and has to release it itself at the
        // end.
        ReleaseDriverInstance(nullptr);
        IDriverInstance* b = CDriverInstance::GetInstance();
        ReleaseDriverInstance(b);
        ReleaseDriverInstance(a);
    });
}

// One endpoint of each flow, the speaker the current device.
class PropertyPathTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The first three arguments are the flow, the endpoint id that Usable and Default refer
        // to, and the kind. SetPropertyOnKind below uses kind 4 to reach the S/PDIF output.
        vf::AddEndpoint(0, 1, 1, 1);  // Speaker
        vf::AddEndpoint(0, 2, 4, 1);  // SPDIFOut
        vf::AddEndpoint(1, 3, 2, 1);  // MicIn
        Usable(1);
        Usable(2);
        Usable(3);
        // The speaker alone answers 1 as the default device, so the refresh makes it current and
        // copies are kept under keys that begin with "Speaker.".
        Default(1);
    }
    // All properties pass through the one PropertyControl export, so a test has to pick out its
    // own calls by property name.
    std::vector<vf::Call> Library(const std::u16string& name) {
        std::vector<vf::Call> out;
        for (auto& c : vf::CallsTo("PropertyControl"))
            if (c.name == name)
                out.push_back(c);
        return out;
    }
};

TEST_F(PropertyPathTest, SetsSendTheValueBufferAsTheContractSays) {
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        ASSERT_EQ(link.GetCurrentDeviceName(), u"Speaker");
        const int seven = 7;
        // Type 0 is an integer, and its value arrives even though the size is given as 0; type 3
        // below takes the size literally.
        EXPECT_EQ(link.SetProperty(u"MuteControl", &seven, 0, 0, nullptr, 0, 0), 0);
        auto c = Library(u"MuteControl");
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].set, 1);
        EXPECT_EQ(IntAt(c[0].value), 7);
        EXPECT_FALSE(c[0].hadArgs);

        EXPECT_EQ(link.SetProperty(u"RawControl", u"xyz", 3, 0, nullptr, 0, 0), 0);
        c = Library(u"RawControl");
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].value, std::vector<BYTE>(1024, 0));  // size 0 of type 3 copies nothing

        const int mode = 2;
        // The program's name is translated: the library sees VirtualSurroundEffectControl with
        // three ints, 4, 1 and 0, at offsets 0, 4 and 8 of the argument buffer. The copy is still
        // kept under the name the caller used.
        EXPECT_EQ(link.SetProperty(u"VirtualSurroundMode", &mode, 0, 4, nullptr, 0, 0), 0);
        c = Library(u"VirtualSurroundEffectControl");
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(IntAt(c[0].args, 0), 4);
        EXPECT_EQ(IntAt(c[0].args, 4), 1);
        EXPECT_EQ(IntAt(c[0].args, 8), 0);
        EXPECT_TRUE(PropertyCopyStore::Get().Has(u"Speaker.VirtualSurroundMode"));

        // Sizes beyond the buffers are refused before the library sees them.
        std::vector<BYTE> big(2048, 1);
        vf::ClearCalls();
        // Both buffers hold 1024 bytes. One byte more is refused for the value and for the
        // arguments alike, even when the other size is fine, and exactly 1024 for both is accepted
        // in the last call.
        EXPECT_EQ(link.SetProperty(u"Big", big.data(), 3, 1025, nullptr, 0, 0), -1);
        EXPECT_EQ(link.SetProperty(u"Big", big.data(), 3, 4, big.data(), 3, 1025), -1);
        void* out = big.data();
        void* args = big.data();
        EXPECT_EQ(link.GetProperty(u"Big", &out, 3, 4, &args, 3, 1025, 0, 0), -1);
        // Checked before the set below, which does reach the library under the same name.
        EXPECT_TRUE(Library(u"Big").empty());
        EXPECT_EQ(link.SetProperty(u"Big", big.data(), 3, 1024, big.data(), 3, 1024), 0);
    });
    EXPECT_EQ(vf::State().violations, 0);
}

TEST_F(PropertyPathTest, GetsConvertByTypeAndKeepTheirCopies) {
    vf::AddGet(1, u"Half", u"0.500000");
    vf::AddGet(1, u"Empty", u"");
    vf::AddGet(1, u"Name", u"Headset");
    vf::AddGet(1, u"Number", u"  -42xyz");
    vf::PropertyRule unterminated;
    unterminated.endpoint = 1;
    unterminated.name = u"Full";
    unterminated.rawValue.assign(1024, 0x41);  // 512 'A'-ish characters, no terminator
    vf::State().rules.push_back(unterminated);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        float f = 0;
        void* out = &f;
        // Type 2 parses the reply text as a float. 0.5 has an exact binary form, so a plain
        // equality check is enough.
        EXPECT_EQ(link.GetProperty(u"Half", &out, 2, 4, nullptr, 0, 0, 0, 0), 0);
        EXPECT_EQ(f, 0.5f);
        int v = 9;
        out = &v;
        // An empty reply converts to 0 and replaces the 9.
        EXPECT_EQ(link.GetProperty(u"Empty", &out, 0, 0, nullptr, 0, 0, 0, 0), 0);
        EXPECT_EQ(v, 0);
        // The conversion skips leading blanks and stops at the first character that is no digit,
        // so "  -42xyz" gives -42.
        EXPECT_EQ(link.GetProperty(u"Number", &out, 0, 4, nullptr, 0, 0, 0, 0), 0);
        EXPECT_EQ(v, -42);
        // A larger integer request still receives only the 4 bytes of the int.
        int wide[4] = {1, 2, 3, 4};
        out = wide;
        EXPECT_EQ(link.GetProperty(u"Number", &out, 0, 16, nullptr, 0, 0, 0, 0), 0);
        EXPECT_EQ(wide[0], -42);
        EXPECT_EQ(wide[1], 2);

        // Selector 1 of an unwritten key: 1, the output as it was.
        v = 5;
        out = &v;
        // The last argument is the selector: 0 asks the library, 1 reads the program's own copy.
        // The argument before it asks a get to record such a copy.
        EXPECT_EQ(link.GetProperty(u"Never", &out, 0, 4, nullptr, 0, 0, 0, 1), 1);
        EXPECT_EQ(v, 5);

        // A recorded string keeps an empty copy: reading it back fails with 1.
        char16_t text[600] = {};
        out = text;
        EXPECT_EQ(link.GetProperty(u"Name", &out, 3, 512, nullptr, 0, 0, 1, 0), 0);
        EXPECT_EQ(std::u16string(text), u"Headset");
        EXPECT_EQ(link.GetProperty(u"Name", &out, 3, 512, nullptr, 0, 0, 1, 1), 1);

        // A reply without terminator is cut at the buffer's last character; a 2048-byte
        // request receives the buffer's 1024.
        std::vector<char16_t> big(1024, u'z');
        out = big.data();
        EXPECT_EQ(link.GetProperty(u"Full", &out, 3, 2048, nullptr, 0, 0, 0, 0), 0);
        // The 1024 bytes are characters 0 to 511. Character 510 is the last one kept, 511 becomes
        // the terminator, and 512 still holds the caller's 'z' although 2048 bytes were asked for.
        EXPECT_EQ(big[510], char16_t(0x4141));
        EXPECT_EQ(big[511], 0);
        EXPECT_EQ(big[512], u'z');

        // "DefaultDeviceControl" set on the S/PDIF output is the render copy of every render kind.
        const int one = 1;
        const int zero = 0;
        EXPECT_EQ(link.SetPropertyOnKind(4, u"DefaultDeviceControl", &one, 1, 4, &zero, 1, 4), 0);
        v = 0;
        out = &v;
        // The current device is the speaker, which was never set itself. It still reads 1 because
        // the set on kind 4 was stored under the shared "Render." key.
        EXPECT_EQ(link.GetProperty(u"DefaultDeviceControl", &out, 1, 4, nullptr, 0, 0, 0, 1), 0);
        EXPECT_EQ(v, 1);
        EXPECT_TRUE(PropertyCopyStore::Get().Has(u"Render.DefaultDeviceControl"));

        // Volume keys carry their channel, unless it is below -1.
        const int level = 3;
        int channel = -1;
        // The channel travels in the argument buffer and becomes the last part of the key: -1
        // gives "Speaker.VolumeControl.-1", while -2 below adds nothing.
        EXPECT_EQ(link.SetProperty(u"VolumeControl", &level, 0, 4, &channel, 0, 4), 0);
        EXPECT_TRUE(PropertyCopyStore::Get().Has(u"Speaker.VolumeControl.-1"));
        channel = -2;
        EXPECT_EQ(link.SetProperty(u"VolumeControl", &level, 0, 4, &channel, 0, 4), 0);
        EXPECT_TRUE(PropertyCopyStore::Get().Has(u"Speaker.VolumeControl"));

        // Two-underscore names stay in the program.
        vf::ClearCalls();
        EXPECT_EQ(link.SetProperty(u"__Balance", &zero, 1, 4, nullptr, 0, 0),
                  -1);  // kind 1 has none
        EXPECT_EQ(link.SetProperty(u"__FrontBalance", &zero, 1, 4, nullptr, 0, 0), 0);
        v = 9;
        out = &v;
        // Reads back the 0 just set, replacing the 9. Even with recording requested, the library
        // is not called and no copy is stored.
        EXPECT_EQ(link.GetProperty(u"__FrontBalance", &out, 1, 4, nullptr, 0, 0, 1, 0), 0);
        EXPECT_EQ(v, 0);
        EXPECT_TRUE(vf::CallsTo("PropertyControl").empty());
        EXPECT_FALSE(PropertyCopyStore::Get().Has(u"Speaker.__FrontBalance"));
    });
    EXPECT_EQ(vf::State().violations, 0);
}

TEST_F(PropertyPathTest, LastSetTimeIsTakenAtEachSet) {
    // The manual clock stands still between advances, so the tick count read into `before` is the
    // very value the set must record.
    HxClockSetManual(true);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        EXPECT_EQ(link.GetLastSetTime(), 0u);
        HxClockAdvance(12345 * 10000LL);
        const DWORD before = GetTickCount();
        const int one = 1;
        link.SetProperty(u"MuteControl", &one, 1, 4, nullptr, 0, 0);
        EXPECT_EQ(link.GetLastSetTime(), before);
        // Moves the clock on, so a get that recorded its own time would show a value other than
        // `before`.
        HxClockAdvance(500 * 10000LL);
        int v = 0;
        void* out = &v;
        link.GetProperty(u"MuteControl", &out, 1, 4, nullptr, 0, 0, 0, 0);  // gets leave it
        EXPECT_EQ(link.GetLastSetTime(), before);
    });
}

TEST_F(PropertyPathTest, SubPropertyDescriptorsKeepWhatTheLibraryWroteBack) {
    vf::PropertyRule reply;
    reply.name = u"VirtualSurroundEffectControl";
    reply.text = u"{C7600B33-1AA6-4383-918D-30D848BBAD3E}";
    // Three little-endian ints, 1, 2 and 3. The descriptor takes over the last two, hence the 2
    // and 3 expected below.
    reply.argsWriteBack = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    vf::State().rules.push_back(reply);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        char16_t text[600] = {};
        void* out = text;
        EXPECT_EQ(
            link.GetProperty(u"GetVirtualSurroundEffectGUID", &out, 3, 2048, nullptr, 0, 0, 0, 0),
            0);
        const SubPropertyDescriptor* d = link.GetSubProperty(u"GetVirtualSurroundEffectGUID");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->second, 2);
        EXPECT_EQ(d->third, 3);
        // The write-back belongs to the descriptor of the name that was asked for. This one leads
        // to the same library property but keeps its 1.
        EXPECT_EQ(link.GetSubProperty(u"VirtualSurroundMode")->second, 1);
    });
}

TEST_F(PropertyPathTest, AGetAndASetFromTwoThreadsBothProceed) {
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        EXPECT_EQ(link.RegisterEventCallback([](void*, void*, int, void*) {}, &link), 0);
        auto registered = vf::CallsTo("RegisterCallbackFunction");
        ASSERT_EQ(registered.size(), 1u);
        EXPECT_FALSE(registered[0].hadArgs);  // the context is not passed on
        std::atomic<bool> stop{false};
        std::atomic<int> gets{0};
        std::thread reader([&] {
            while (!stop) {
                int v = 0;
                void* out = &v;
                // The reply is text, but the size of 4 limits the request to the int that receives
                // it.
                link.GetProperty(u"GetDeviceID", &out, 3, 4, nullptr, 0, 0, 0, 0);
                ++gets;
            }
        });
        // The event thread calls back into the link while the GUI thread rebuilds the list.
        static CDriverInstance* s_link;
        s_link = &link;
        {
            // The reader thread is already using the fake, so its state may only be changed under
            // its lock. The block ends before the events start, which gives the lock back.
            std::lock_guard hold(vf::Lock());
            vf::State().eventFunction = [](void*, void*, int, void*) {
                const int one = 1;
                s_link->SetProperty(u"MuteControl", &one, 1, 4, nullptr, 0, 0);
                s_link->IsSupported(u"SpeakerEQ");
            };
        }
        std::thread events([] { vf::FireEvents(200, 1); });
        for (int i = 0; i < 50; ++i)
            link.RefreshDeviceList();
        // Both threads use the link, so they must be joined before the body returns and WithLink
        // releases it. The reader loops until stop is set, so the flag has to come before its
        // join.
        events.join();
        stop = true;
        reader.join();
        EXPECT_GT(gets.load(), 0);
    });
    EXPECT_EQ(vf::State().violations, 0);
}

}  // namespace

// The handler factory: every row's names to the class registered for the row, the "contains"
// rows at their place, exact names case-sensitive, and null for an unknown name, an unregistered
// class or a failed allocation; the services it hands to the panel handlers.
#include <gtest/gtest.h>

#include <new>

#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/core/tests/HandlerTestSupport.h"

using handler_test::RecordingHandler;
using handler_test::ScopedRecordingHandlers;

namespace {

// One expected answer of the factory. The argument is needed because two rows can share a class:
// "DialogInfo" builds CInfoHandler with 1 and "DialogInfo_DetailWindow" builds it with 0, so the
// class name alone could not tell them apart.
struct FactoryCase {
    const char16_t* name;
    // Also the key under which the class is registered in the creation table, so the spelling has
    // to match the entry in kEveryClass exactly.
    const char* className;
    int argument;
};

// Every name of the factory's rows, in the rows' order.
const FactoryCase kEveryRowName[] = {
    {u"MainWindow", "CMainHandler", 0},
    {u"SpeakerEM", "CSpeakerEMHandler", 0},
    {u"SpeakerQuarterEM", "CSpeakerEMHandler", 0},
    {u"SpeakerSetting", "CSpeakerSettingHandler", 0},
    {u"SpeakerQuarterSetting", "CSpeakerSettingHandler", 0},
    {u"SpeakerDTSSS", "CSpeakerDTSSSHandler", 0},
    {u"SpeakerQuarterDTSSS", "CSpeakerDTSSSHandler", 0},
    {u"HeadPhoneDTSSS", "CHeadPhoneDTSSSHandler", 0},
    {u"HDMISamplingRate", "CHDMISamplingRateHandler", 0},
    {u"HeadPhoneSamplingRate", "CHeadPhoneSamplingRateHandler", 0},
    {u"LineInSamplingRate", "CLineInSamplingRateHandler", 0},
    {u"MicInSamplingRate", "CMicInSamplingRateHandler", 0},
    {u"DesktopMicSamplingRate", "CMicInSamplingRateHandler", 0},
    {u"SPDIFInSamplingRate", "CSPDIFInSamplingRateHandler", 0},
    {u"SPDIFOutSamplingRate", "CSPDIFOutSamplingRateHandler", 0},
    {u"SpeakerSamplingRate", "CSpeakerSamplingRateHandler", 0},
    {u"StereoMixSamplingRate", "CStereoMixSamplingRateHandler", 0},
    {u"SpeakerDolbyHPVS", "CSpeakerDolbyHPVSHandler", 0},
    {u"SpeakerQuarterDolbyHPVS", "CSpeakerDolbyHPVSHandler", 0},
    {u"HeadPhoneDolbyHPVS", "CHeadPhoneDolbyHPVSHandler", 0},
    {u"SpeakerDolbyHPV2", "CSpeakerDolbyHPV2Handler", 0},
    {u"SpeakerQuarterDolbyHPV2", "CSpeakerDolbyHPV2Handler", 0},
    {u"HeadPhoneDolbyHPV2", "CHeadPhoneDolbyHPV2Handler", 0},
    {u"SpeakerVirtual", "CSpeakerVirtualHandler", 0},
    {u"SpeakerQuarterVirtual", "CSpeakerQuarterVirtualHandler", 0},
    {u"HeadPhoneVirtual", "CHeadPhoneVirtualHandler", 0},
    {u"SPDIFOutVirtual", "CSPDIFOutVirtualHandler", 0},
    {u"HeadPhoneEM", "CHeadPhoneEMHandler", 0},
    {u"SPDIFOutEM", "CSPDIFOutEMHandler", 0},
    {u"MicInAEC", "CMicInAECHandler", 0},
    {u"DesktopMicAEC", "CMicInAECHandler", 0},
    {u"MicInENC", "CMicInENCHandler", 0},
    {u"DesktopMicENC", "CMicInENCHandler", 0},
    {u"MicInNoiseReduction", "CMicInNoiseReductionHandler", 0},
    {u"DesktopMicNoiseReduction", "CMicInNoiseReductionHandler", 0},
    {u"HeadPhoneSetting", "CHeadPhoneSettingHandler", 0},
    {u"SPDIFOutSetting", "CSPDIFOutSettingHandler", 0},
    {u"PanelDeviceList", "CPanelDeviceListHandler", 0},
    {u"PanelJackMenu", "CPanelJackMenuHandler", 0},
    {u"SystemTray", "CSystemTrayHandler", 0},
    {u"DialogMessageBox", "CMessageBoxHandler", 0},
    {u"Dialog_AppSetting", "CAppSettingHandler", 0},
    {u"Dialog_WelcomeMsg", "CWelcomeMsgHandler", 0},
    {u"Dialog_ENCPromptMsg", "CENCPromptMsgHandler", 0},
    {u"PanelStatus", "CPanelStatusHandler", 0},
    {u"PanelProfile", "CPanelProfileHandler", 0},
    {u"Dialog_AddProFile", "CProfileAddingDlgHandler", 0},
    {u"Dialog_DelProFile", "CProfileDeletingDlgHandler", 0},
    {u"HDMIVol", "CHDMIVolHandler", 0},
    {u"HeadPhoneVol", "CHeadPhoneVolHandler", 0},
    {u"LineInVol", "CLineInVolHandler", 0},
    {u"MicInVol", "CMicrophoneVolHandler", 0},
    {u"DesktopMicVol", "CMicrophoneVolHandler", 0},
    {u"SPDIFInVol", "CSPDIFInVolHandler", 0},
    {u"SPDIFOutVol", "CSPDIFOutVolHandler", 0},
    {u"SpeakerVol", "CSpeakerVolHandler", 0},
    {u"SpeakerQuarterVol", "CSpeakerVolHandler", 0},
    {u"StereoMixVol", "CStereoMixVolHandler", 0},
    {u"SpeakerHWEQ", "CSpeakerHWEQHandler", 0},
    {u"SpeakerQuarterHWEQ", "CSpeakerHWEQHandler", 0},
    {u"HeadPhoneHWEQ", "CSpeakerHWEQHandler", 0},
    {u"SpeakerFlexBass", "CFlexBassHandler", 0},
    {u"SpeakerEQ", "CSpeakerEQHandler", 0},
    {u"SpeakerQuarterEQ", "CSpeakerQuarterEQHandler", 0},
    {u"HeadPhoneEQ", "CHeadPhoneEQHandler", 0},
    {u"SPDIFOutEQ", "CSPDIFOutEQHandler", 0},
    {u"SpeakerKaraoke", "CSpeakerKaraokeHandler", 0},
    {u"SpeakerQuarterKaraoke", "CSpeakerKaraokeHandler", 0},
    {u"HeadPhoneAurelChorale", "CHeadPhoneKaraokeHandler", 0},
    {u"SPDIFOutKaraoke", "CSPDIFOutKaraokeHandler", 0},
    {u"MicInKaraoke", "CMicInKaraokeHandler", 0},
    {u"MicInAurelMagicVoice", "CMicInKaraokeHandler", 0},
    {u"DesktopMicKaraoke", "CMicInKaraokeHandler", 0},
    {u"DesktopMicAurelMagicVoice", "CMicInKaraokeHandler", 0},
    {u"MicInBoost", "CMicInBoostHandler", 0},
    {u"DesktopMicBoost", "CMicInBoostHandler", 0},
    {u"SpeakerAurelSurroundSpeakers", "CSpeakerAurelSurroundSpeakersHandler", 0},
    {u"SpeakerQuarterAurelSurroundSpeakers", "CSpeakerAurelSurroundSpeakersHandler", 0},
    {u"SpeakerAurelSurroundHeadPhone", "CSpeakerAurelSurroundHeadPhoneHandler", 0},
    {u"SpeakerQuarterAurelSurroundHeadPhone", "CSpeakerAurelSurroundHeadPhoneHandler", 0},
    {u"HeadPhoneAurelSurroundHeadPhone", "CHeadPhoneAurelSurroundHeadPhoneHandler", 0},
    {u"HeadPhoneAurelSurroundSpeakers", "CHeadPhoneAurelSurroundSpeakersHandler", 0},
    {u"DialogInfo", "CInfoHandler", 1},
    {u"MicInBeamForming", "CMicInBeamFormingHandler", 0},
    {u"SpeakerDolbyPLIIx", "CSpeakerDolbyPLIIxHandler", 0},
    {u"SpeakerQuarterDolbyPLIIx", "CSpeakerDolbyPLIIxHandler", 0},
    {u"SpeakerDTSNeoPC", "CSpeakerDTSNeoPCHandler", 0},
    {u"SpeakerQuarterDTSNeoPC", "CSpeakerDTSNeoPCHandler", 0},
    {u"DialogInfo_DetailWindow", "CInfoHandler", 0},
    {u"AurelSmartVolume", "CAurelSmartVolHandler", 0},
    {u"AurelDynamicBass", "CAurelDynamicBassHandler", 0},
    {u"AurelAudioBrilliant", "CAurelAudioBrilliantHandler", 0},
    {u"AurelVoiceClarity", "CAurelVoiceClarityHandler", 0},
    {u"AGC", "CAGCHandler", 0},
    {u"SpeakerSurroundMax", "CSpeakerSurroundMaxHandler", 0},
    {u"SpeakerQuarterSurroundMax", "CSpeakerSurroundMaxHandler", 0},
    {u"HeadPhoneSurroundMax", "CHeadPhoneSurroundMaxHandler", 0},
    {u"SpeakerVirtualAurelSurroundHeadPhone", "CSpeakerVirtualAurelSurroundHeadPhoneHandler", 0},
    {u"SpeakerQuarterVirtualAurelSurroundHeadPhone", "CSpeakerVirtualAurelSurroundHeadPhoneHandler",
     0},
    {u"SpeakerVirtualDolbyHPVS", "CSpeakerVirtualDolbyHPVSHandler", 0},
    {u"SpeakerQuarterVirtualDolbyHPVS", "CSpeakerVirtualDolbyHPVSHandler", 0},
    {u"SpeakerVirtualDolbyHPV2", "CSpeakerVirtualDolbyHPV2Handler", 0},
    {u"SpeakerQuarterVirtualDolbyHPV2", "CSpeakerVirtualDolbyHPV2Handler", 0},
};

// The classes the tests register before they ask for names. A row whose class is absent here has
// nothing to create it, so the factory answers null and Make gives "". A new class used in
// kEveryRowName must therefore be added here as well. Several names can share one entry, as the
// four karaoke and magic voice names of the two microphones share CMicInKaraokeHandler.
const std::vector<std::string> kEveryClass = {
    "CAGCHandler",
    "CAppSettingHandler",
    "CAurelAudioBrilliantHandler",
    "CAurelDynamicBassHandler",
    "CAurelSmartVolHandler",
    "CAurelVoiceClarityHandler",
    "CENCPromptMsgHandler",
    "CFlexBassHandler",
    "CHDMISamplingRateHandler",
    "CHDMIVolHandler",
    "CHeadPhoneAurelSurroundHeadPhoneHandler",
    "CHeadPhoneAurelSurroundSpeakersHandler",
    "CHeadPhoneDTSSSHandler",
    "CHeadPhoneDolbyHPV2Handler",
    "CHeadPhoneDolbyHPVSHandler",
    "CHeadPhoneEMHandler",
    "CHeadPhoneEQHandler",
    "CHeadPhoneKaraokeHandler",
    "CHeadPhoneSamplingRateHandler",
    "CHeadPhoneSettingHandler",
    "CHeadPhoneSurroundMaxHandler",
    "CHeadPhoneVirtualHandler",
    "CHeadPhoneVolHandler",
    "CInfoHandler",
    "CLineInSamplingRateHandler",
    "CLineInVolHandler",
    "CMainHandler",
    "CMessageBoxHandler",
    "CMicInAECHandler",
    "CMicInBeamFormingHandler",
    "CMicInBoostHandler",
    "CMicInENCHandler",
    "CMicInKaraokeHandler",
    "CMicInNoiseReductionHandler",
    "CMicInSamplingRateHandler",
    "CMicrophoneVolHandler",
    "CPanelDeviceListHandler",
    "CPanelJackMenuHandler",
    "CPanelProfileHandler",
    "CPanelStatusHandler",
    "CProfileAddingDlgHandler",
    "CProfileDeletingDlgHandler",
    "CSPDIFInSamplingRateHandler",
    "CSPDIFInVolHandler",
    "CSPDIFOutEMHandler",
    "CSPDIFOutEQHandler",
    "CSPDIFOutKaraokeHandler",
    "CSPDIFOutSamplingRateHandler",
    "CSPDIFOutSettingHandler",
    "CSPDIFOutVirtualHandler",
    "CSPDIFOutVolHandler",
    "CSpeakerAurelSurroundHeadPhoneHandler",
    "CSpeakerAurelSurroundSpeakersHandler",
    "CSpeakerDTSNeoPCHandler",
    "CSpeakerDTSSSHandler",
    "CSpeakerDolbyHPV2Handler",
    "CSpeakerDolbyHPVSHandler",
    "CSpeakerDolbyPLIIxHandler",
    "CSpeakerEMHandler",
    "CSpeakerEQHandler",
    "CSpeakerHWEQHandler",
    "CSpeakerKaraokeHandler",
    "CSpeakerQuarterEQHandler",
    "CSpeakerQuarterVirtualHandler",
    "CSpeakerSamplingRateHandler",
    "CSpeakerSettingHandler",
    "CSpeakerSurroundMaxHandler",
    "CSpeakerVirtualAurelSurroundHeadPhoneHandler",
    "CSpeakerVirtualDolbyHPV2Handler",
    "CSpeakerVirtualDolbyHPVSHandler",
    "CSpeakerVirtualHandler",
    "CSpeakerVolHandler",
    "CStereoMixSamplingRateHandler",
    "CStereoMixVolHandler",
    "CSystemTrayHandler",
    "CWelcomeMsgHandler",
};

// Creates the handler for `name` and answers its class ("" for null) and argument.
std::pair<std::string, int> Make(const std::u16string& name) {
    IHandler* handler = CMainHandler::CreateHandler(name);
    // No expected case uses -1 as its argument, so a null handler fails the comparison of the
    // argument as well as that of the class.
    if (!handler)
        return {"", -1};
    // A handler of another type casts to null and is reported as "?" with -1, so the test fails
    // with a readable value and does not read through a null pointer.
    auto* recording = dynamic_cast<RecordingHandler*>(handler);
    std::pair<std::string, int> made{recording ? recording->ClassName() : "?",
                                     recording ? recording->Argument() : -1};
    // The caller owns what the factory returns. The release comes after the class name and
    // argument are copied into the pair, because the object may be gone once it has been called.
    handler->Release();
    return made;
}

}  // namespace

TEST(HandlerFactoryTest, EveryRowNameCreatesTheRowsClass) {
    // Has to exist before the first Make: the factory finds a class only through the creation
    // table, and this object fills it with handlers that remember their class name and argument.
    ScopedRecordingHandlers handlers(kEveryClass);
    for (const FactoryCase& c : kEveryRowName) {
        const auto made = Make(c.name);
        // The names are plain ASCII, so narrowing them character by character keeps them readable
        // in the failure message.
        EXPECT_EQ(made.first, c.className)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        EXPECT_EQ(made.second, c.argument);
    }
    // Every call a new object, released by its caller.
    EXPECT_EQ(handlers.created, handlers.releases);
}

// Some rows match a text anywhere in the name while the others need the whole name. The rows are
// tried in order and the first match decides, so moving a row can change the class a name gets
// even when no row's text changes.
TEST(HandlerFactoryTest, ContainsRowsAndTheirPlace) {
    ScopedRecordingHandlers handlers(kEveryClass);
    // "MicInAGC" and "xAGCy" are no row's full name and can be matched only by the text "AGC"
    // inside them. "AGCAurelSmartVolume" holds the texts of two rows and goes to the smart volume
    // row, which stands before the AGC row.
    const FactoryCase cases[] = {
        {u"SpeakerQuarterEM", "CSpeakerEMHandler", 0},
        {u"HeadPhoneHWEQ", "CSpeakerHWEQHandler", 0},
        {u"MicInAGC", "CAGCHandler", 0},
        {u"DesktopMicAGC", "CAGCHandler", 0},
        {u"xAGCy", "CAGCHandler", 0},
        {u"AGC", "CAGCHandler", 0},
        {u"SpeakerAurelSmartVolume", "CAurelSmartVolHandler", 0},
        {u"HeadPhoneAurelSmartVolume", "CAurelSmartVolHandler", 0},
        {u"HeadPhoneAurelDynamicBass", "CAurelDynamicBassHandler", 0},
        {u"SpeakerAurelAudioBrilliant", "CAurelAudioBrilliantHandler", 0},
        {u"MicInAurelVoiceClarity", "CAurelVoiceClarityHandler", 0},
        // The first contains row wins over a later one.
        {u"AGCAurelSmartVolume", "CAurelSmartVolHandler", 0},
        // Exact rows above the contains rows come first.
        {u"DialogInfo_DetailWindow", "CInfoHandler", 0},
        {u"DialogInfo", "CInfoHandler", 1},
        // Reached only after the contains rows, holding none of their texts.
        {u"SpeakerSurroundMax", "CSpeakerSurroundMaxHandler", 0},
        {u"SpeakerQuarterVirtualDolbyHPV2", "CSpeakerVirtualDolbyHPV2Handler", 0},
    };
    for (const FactoryCase& c : cases) {
        const auto made = Make(c.name);
        EXPECT_EQ(made.first, c.className)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        EXPECT_EQ(made.second, c.argument);
    }
}

// Covers two ways to get null: no row matches the name, or a row matches but its class is not in
// the creation table. The factory treats both alike, so a caller cannot tell them apart by the
// result.
TEST(HandlerFactoryTest, UnknownNamesCaseAndUnregisteredClassesGiveNull) {
    ScopedRecordingHandlers handlers(kEveryClass);
    // Near misses of real names: other case, a blank before or after, and a cut-off end. "agc" and
    // "Speakeraurelsmartvolume" show that the contains rows compare case too, and the empty name
    // shows that it matches no row. Nothing is released here because each result has to be null.
    for (const char16_t* name :
         {u"", u"mainwindow", u"MAINWINDOW", u"speakerem", u"SpeakerEm", u"MainWindow ",
          u" SpeakerEM", u"SpeakerE", u"agc", u"Speakeraurelsmartvolume", u"Unknown"})
        EXPECT_EQ(CMainHandler::CreateHandler(name), nullptr);

    // Takes out the class alone; the factory's row for "SpeakerEQ" stays as it was.
    handlers.Remove("CSpeakerEQHandler");
    EXPECT_EQ(CMainHandler::CreateHandler(u"SpeakerEQ"), nullptr);
    // The row still holds its place: the name does not fall through to a later row.
    handlers.Remove("CAurelSmartVolHandler");
    // The name also contains "AGC" and CAGCHandler is still registered, so a search that went on
    // after the smart volume row would return a handler here.
    EXPECT_EQ(CMainHandler::CreateHandler(u"AGCAurelSmartVolume"), nullptr);
    // "SpeakerQuarterEQ" has a row and a class of its own, so the removals above do not touch it.
    // It also shows that the table still works after them.
    EXPECT_EQ(Make(u"SpeakerQuarterEQ").first, "CSpeakerQuarterEQHandler");
}

// A creation function can fail by throwing std::bad_alloc or by returning null. The factory turns
// the exception into null as well, so its callers need only the one check.
TEST(HandlerFactoryTest, AFailedAllocationGivesNull) {
    ScopedRecordingHandlers handlers(kEveryClass);
    // Comes after the recording handlers are registered, because it has to replace the entry they
    // made for this class. The int parameter is the row's argument, which is of no use here.
    GetHandlerCreationTable().Register("CSpeakerVolHandler",
                                       [](int) -> IHandler* { throw std::bad_alloc(); });
    EXPECT_EQ(CMainHandler::CreateHandler(u"SpeakerVol"), nullptr);
    // Replaces the throwing function under the same class name. The next check asks for
    // "SpeakerQuarterVol", whose row leads to the same class and so to this function.
    GetHandlerCreationTable().Register("CSpeakerVolHandler",
                                       [](int) -> IHandler* { return nullptr; });
    EXPECT_EQ(CMainHandler::CreateHandler(u"SpeakerQuarterVol"), nullptr);
}

TEST(HandlerFactoryTest, EmptyTableGivesNullForEveryName) {
    // The table is shared by the whole program, so it is emptied explicitly and nothing an earlier
    // test left there can answer. Tests that need handlers register their own and must not count
    // on entries from before.
    GetHandlerCreationTable().Clear();
    // The full list is used so that each row is shown to depend on the table; a row that built its
    // class directly would return a handler here.
    for (const FactoryCase& c : kEveryRowName)
        EXPECT_EQ(CMainHandler::CreateHandler(c.name), nullptr);
}

namespace {

// Services that answer fixed folders and nothing else.
class FixedServices final : public IProgramServices {
public:
    // Null, like the main window below, so a handler can be given these services only in tests
    // that do not make it use either of them.
    CAppSettings* GetSettings() override { return nullptr; }
    std::u16string GetLanguageString(const std::u16string&) const override { return u""; }
    int LoadLanguage(const std::u16string&) override { return 0; }
    BOOL IsVistaOrLater() const override { return TRUE; }
    // The four folder getters return a reference to the same member, so the object has to outlive
    // any reference taken from it.
    const std::u16string& GetProgramFolder() const override { return m_folder; }
    const std::u16string& GetDataFolder() const override { return m_folder; }
    const std::u16string& GetSkinFolder() const override { return m_folder; }
    const std::u16string& GetProfileFolder() const override { return m_folder; }
    // Answers 0 at once and shows no window, so a test cannot stall waiting for a user.
    int ShowMessageBox(HWND, const std::u16string&, const std::u16string&, UINT) override {
        return 0;
    }
    void ShowMissingCplMessage() override {}
    void ShowENCPromptMessage(CWnd*) override {}
    IVistaroMainWindow* GetMainWindow() const override { return nullptr; }
    void RequestDefaultDeviceUpdate() override {}

private:
    // Ends with a backslash, as the expected skin path has exactly one separator between the
    // folder and "Main.qvl".
    std::u16string m_folder = u"C:\\Fixed\\";
};

}  // namespace

// A panel handler the factory makes works with the services it was handed; without any, and
// when built by itself, with the calling program's.
TEST(HandlerFactoryTest, PanelHandlersWorkWithTheServicesHandedToTheFactory) {
    // Only this class gets a recording handler. It serves as the handler that is not derived from
    // the panel base class in the last part of the test.
    ScopedRecordingHandlers handlers({"CSpeakerEMHandler"});
    // Makes the name "MainWindow" yield a bare CBaseHandler, so the test can look at the services
    // of a panel handler without building the real main handler.
    GetHandlerCreationTable().Register("CMainHandler",
                                       [](int) -> IHandler* { return new CBaseHandler; });
    // Declared before the handlers that use it and therefore destroyed after them, as they hold
    // only a pointer to it.
    FixedServices services;
    // Pairs what is passed to the factory with what the handler must report. A null must come out
    // as the program's default services and not as null.
    struct Case {
        IProgramServices* handed;
        IProgramServices* used;
    };
    // The handed object goes in first and null second, so the second round also shows that the
    // factory does not hold on to the services of the call before.
    for (const Case& c : {Case{&services, &services}, Case{nullptr, GetDefaultProgramServices()}}) {
        IHandler* handler = CMainHandler::CreateHandler(u"MainWindow", c.handed);
        auto* panel = dynamic_cast<CBaseHandler*>(handler);
        // Fatal, because the next line reads through the pointer. A null here would mean that the
        // factory made nothing or made a handler of another class.
        ASSERT_NE(panel, nullptr);
        // Has to be read before the release, after which the handler may no longer exist.
        EXPECT_EQ(panel->GetProgramServices(), c.used);
        handler->Release();
    }
    // Built on the stack without the factory, so nobody hands it services and it has to find the
    // defaults by itself.
    CBaseHandler alone;
    EXPECT_EQ(alone.GetProgramServices(), GetDefaultProgramServices());
    // The skin folder comes from the services passed in: "C:\Fixed\" and "Main.qvl" give
    // "C:\Fixed\Main.qvl". The default services play no part in it.
    EXPECT_EQ(MakeSkinPath(&services, u"Main.qvl"), u"C:\\Fixed\\Main.qvl");
    // A handler of no panel-handler class is made as before.
    IHandler* other = CMainHandler::CreateHandler(u"SpeakerEM", &services);
    // Services were passed for this handler too, although its class has no place for them. The
    // factory must still return the object and not refuse it, and the caller still has to release
    // it.
    ASSERT_NE(other, nullptr);
    EXPECT_NE(dynamic_cast<RecordingHandler*>(other), nullptr);
    other->Release();
}

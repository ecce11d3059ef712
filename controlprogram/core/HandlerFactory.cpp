// The handler factory's table and its look-up.
#include "controlprogram/core/HandlerFactory.h"

#include <new>
#include <utility>

#include "controlprogram/core/MainHandler.h"
#include "controlprogram/skin/Handler.h"

// Turns a panel or dialog name into a new handler in two steps. A fixed list of rows maps the name
// to a class name and a constructor argument, and a creation table filled at run time maps that
// class name to the function that makes the object. The registration functions have to be set
// first, then RegisterProgramHandlers run, and only then can look-ups succeed for more than an
// empty table. The table and the registration list are function-local statics, so each is built on
// first use, whatever the order in which other globals are initialised.
HandlerCreationTable& GetHandlerCreationTable() {
    static HandlerCreationTable table;
    return table;
}

namespace handler_factory_registrations {
// Holds the list between SetProgramHandlerRegistrations and RegisterProgramHandlers. It returns a
// reference so that both work on the same vector.
std::vector<HandlerRegistration>& Registrations() {
    static std::vector<HandlerRegistration> registrations;
    return registrations;
}
}  // namespace handler_factory_registrations

// Only stores the functions and runs none of them. A list set after RegisterProgramHandlers has no
// effect on the creation table until that function runs again.
void SetProgramHandlerRegistrations(std::vector<HandlerRegistration> registrations) {
    handler_factory_registrations::Registrations() = std::move(registrations);
}

// The table is not cleared first, so a second run overwrites entries of the same class name and
// leaves the others in place.
void RegisterProgramHandlers() {
    // The lambda ignores the row's argument, because CMainHandler is built without one. This entry
    // goes in before the libraries run, so a library that registers the same class name replaces
    // it.
    GetHandlerCreationTable().Register("CMainHandler",
                                       [](int) -> IHandler* { return new CMainHandler; });
    // Null entries are skipped. The loop walks the stored vector itself, so a registration
    // function must not call SetProgramHandlerRegistrations, which would replace the vector during
    // the walk.
    for (HandlerRegistration registration : handler_factory_registrations::Registrations())
        if (registration)
            registration();
}

namespace handler_factory {
namespace handler_factory_detail {
// Each array lists the names that select one row. The number in the array's name ties it to its
// row through HX_FACTORY_ROW, so an array and its row must be added or renumbered together.
const char16_t* const kRow1[] = {u"MainWindow"};
const char16_t* const kRow2[] = {u"SpeakerEM", u"SpeakerQuarterEM"};
const char16_t* const kRow3[] = {u"SpeakerSetting", u"SpeakerQuarterSetting"};
const char16_t* const kRow4[] = {u"SpeakerDTSSS", u"SpeakerQuarterDTSSS"};
const char16_t* const kRow5[] = {u"HeadPhoneDTSSS"};
const char16_t* const kRow6[] = {u"HDMISamplingRate"};
const char16_t* const kRow7[] = {u"HeadPhoneSamplingRate"};
const char16_t* const kRow8[] = {u"LineInSamplingRate"};
const char16_t* const kRow9[] = {u"MicInSamplingRate", u"DesktopMicSamplingRate"};
const char16_t* const kRow10[] = {u"SPDIFInSamplingRate"};
const char16_t* const kRow11[] = {u"SPDIFOutSamplingRate"};
const char16_t* const kRow12[] = {u"SpeakerSamplingRate"};
const char16_t* const kRow13[] = {u"StereoMixSamplingRate"};
const char16_t* const kRow14[] = {u"SpeakerDolbyHPVS", u"SpeakerQuarterDolbyHPVS"};
const char16_t* const kRow15[] = {u"HeadPhoneDolbyHPVS"};
const char16_t* const kRow16[] = {u"SpeakerDolbyHPV2", u"SpeakerQuarterDolbyHPV2"};
const char16_t* const kRow17[] = {u"HeadPhoneDolbyHPV2"};
// The plain and the Quarter name stand in separate arrays here because each creates a class of its
// own, unlike kRow16, where both names share one class. The EQ names in kRow50 and kRow51 are
// split for the same reason.
const char16_t* const kRow18[] = {u"SpeakerVirtual"};
const char16_t* const kRow19[] = {u"SpeakerQuarterVirtual"};
const char16_t* const kRow20[] = {u"HeadPhoneVirtual"};
const char16_t* const kRow21[] = {u"SPDIFOutVirtual"};
const char16_t* const kRow22[] = {u"HeadPhoneEM"};
const char16_t* const kRow23[] = {u"SPDIFOutEM"};
const char16_t* const kRow24[] = {u"MicInAEC", u"DesktopMicAEC"};
const char16_t* const kRow25[] = {u"MicInENC", u"DesktopMicENC"};
const char16_t* const kRow26[] = {u"MicInNoiseReduction", u"DesktopMicNoiseReduction"};
const char16_t* const kRow27[] = {u"HeadPhoneSetting"};
const char16_t* const kRow28[] = {u"SPDIFOutSetting"};
const char16_t* const kRow29[] = {u"PanelDeviceList"};
const char16_t* const kRow30[] = {u"PanelJackMenu"};
const char16_t* const kRow31[] = {u"SystemTray"};
const char16_t* const kRow32[] = {u"DialogMessageBox"};
const char16_t* const kRow33[] = {u"Dialog_AppSetting"};
const char16_t* const kRow34[] = {u"Dialog_WelcomeMsg"};
const char16_t* const kRow35[] = {u"Dialog_ENCPromptMsg"};
const char16_t* const kRow36[] = {u"PanelStatus"};
const char16_t* const kRow37[] = {u"PanelProfile"};
const char16_t* const kRow38[] = {u"Dialog_AddProFile"};
const char16_t* const kRow39[] = {u"Dialog_DelProFile"};
const char16_t* const kRow40[] = {u"HDMIVol"};
const char16_t* const kRow41[] = {u"HeadPhoneVol"};
const char16_t* const kRow42[] = {u"LineInVol"};
const char16_t* const kRow43[] = {u"MicInVol", u"DesktopMicVol"};
const char16_t* const kRow44[] = {u"SPDIFInVol"};
const char16_t* const kRow45[] = {u"SPDIFOutVol"};
const char16_t* const kRow46[] = {u"SpeakerVol", u"SpeakerQuarterVol"};
const char16_t* const kRow47[] = {u"StereoMixVol"};
// All three names, the headphone one included, create the same CSpeakerHWEQHandler, so that
// handler cannot assume a speaker panel.
const char16_t* const kRow48[] = {u"SpeakerHWEQ", u"SpeakerQuarterHWEQ", u"HeadPhoneHWEQ"};
const char16_t* const kRow49[] = {u"SpeakerFlexBass"};
const char16_t* const kRow50[] = {u"SpeakerEQ"};
const char16_t* const kRow51[] = {u"SpeakerQuarterEQ"};
const char16_t* const kRow52[] = {u"HeadPhoneEQ"};
const char16_t* const kRow53[] = {u"SPDIFOutEQ"};
const char16_t* const kRow54[] = {u"SpeakerKaraoke", u"SpeakerQuarterKaraoke"};
// The name and the class need not resemble each other: this one creates CHeadPhoneKaraokeHandler.
// The link is made only by the row number.
const char16_t* const kRow55[] = {u"HeadPhoneAurelChorale"};
const char16_t* const kRow56[] = {u"SPDIFOutKaraoke"};
const char16_t* const kRow57[] = {u"MicInKaraoke", u"MicInAurelMagicVoice", u"DesktopMicKaraoke",
                                  u"DesktopMicAurelMagicVoice"};
const char16_t* const kRow58[] = {u"MicInBoost", u"DesktopMicBoost"};
const char16_t* const kRow59[] = {u"SpeakerAurelSurroundSpeakers",
                                  u"SpeakerQuarterAurelSurroundSpeakers"};
const char16_t* const kRow60[] = {u"SpeakerAurelSurroundHeadPhone",
                                  u"SpeakerQuarterAurelSurroundHeadPhone"};
const char16_t* const kRow61[] = {u"HeadPhoneAurelSurroundHeadPhone"};
const char16_t* const kRow62[] = {u"HeadPhoneAurelSurroundSpeakers"};
// Creates CInfoHandler with argument 1, while kRow67 creates the same class with argument 0. Both
// rows compare whole names, so "DialogInfo" does not catch "DialogInfo_DetailWindow", although it
// is a prefix of it.
const char16_t* const kRow63[] = {u"DialogInfo"};
const char16_t* const kRow64[] = {u"MicInBeamForming"};
const char16_t* const kRow65[] = {u"SpeakerDolbyPLIIx", u"SpeakerQuarterDolbyPLIIx"};
const char16_t* const kRow66[] = {u"SpeakerDTSNeoPC", u"SpeakerQuarterDTSNeoPC"};
const char16_t* const kRow67[] = {u"DialogInfo_DetailWindow"};
// The texts of kRow68 to kRow72 belong to the rows marked true, which look for the text anywhere
// in the name. "HeadPhoneAurelSmartVolume", for instance, is caught by this one.
const char16_t* const kRow68[] = {u"AurelSmartVolume"};
const char16_t* const kRow69[] = {u"AurelDynamicBass"};
const char16_t* const kRow70[] = {u"AurelAudioBrilliant"};
const char16_t* const kRow71[] = {u"AurelVoiceClarity"};
const char16_t* const kRow72[] = {u"AGC"};
const char16_t* const kRow73[] = {u"SpeakerSurroundMax", u"SpeakerQuarterSurroundMax"};
const char16_t* const kRow74[] = {u"HeadPhoneSurroundMax"};
const char16_t* const kRow75[] = {u"SpeakerVirtualAurelSurroundHeadPhone",
                                  u"SpeakerQuarterVirtualAurelSurroundHeadPhone"};
const char16_t* const kRow76[] = {u"SpeakerVirtualDolbyHPVS", u"SpeakerQuarterVirtualDolbyHPVS"};
const char16_t* const kRow77[] = {u"SpeakerVirtualDolbyHPV2", u"SpeakerQuarterVirtualDolbyHPV2"};

// Pastes n onto kRow and counts the array's elements, so the name count follows the array by
// itself: row 57 gets 4. This works only while kRowN is a true array, since sizeof on a pointer
// would give a wrong count.
#define HX_FACTORY_ROW(n, contains, cls, arg) \
    { kRow##n, static_cast<int>(sizeof(kRow##n) / sizeof(kRow##n[0])), contains, cls, arg }

// The order matters because the first matching row wins. A row's index is its number minus one, so
// row 63 is index 62. Rows 68 to 72 match parts of names and stand before rows 73 to 77, so a new
// exact name placed after them must not contain one of their texts, such as "AGC", or it would
// never be reached.
const FactoryRow kRows[] = {
    HX_FACTORY_ROW(1, false, "CMainHandler", 0),
    HX_FACTORY_ROW(2, false, "CSpeakerEMHandler", 0),
    HX_FACTORY_ROW(3, false, "CSpeakerSettingHandler", 0),
    HX_FACTORY_ROW(4, false, "CSpeakerDTSSSHandler", 0),
    HX_FACTORY_ROW(5, false, "CHeadPhoneDTSSSHandler", 0),
    HX_FACTORY_ROW(6, false, "CHDMISamplingRateHandler", 0),
    HX_FACTORY_ROW(7, false, "CHeadPhoneSamplingRateHandler", 0),
    HX_FACTORY_ROW(8, false, "CLineInSamplingRateHandler", 0),
    HX_FACTORY_ROW(9, false, "CMicInSamplingRateHandler", 0),
    HX_FACTORY_ROW(10, false, "CSPDIFInSamplingRateHandler", 0),
    HX_FACTORY_ROW(11, false, "CSPDIFOutSamplingRateHandler", 0),
    HX_FACTORY_ROW(12, false, "CSpeakerSamplingRateHandler", 0),
    HX_FACTORY_ROW(13, false, "CStereoMixSamplingRateHandler", 0),
    HX_FACTORY_ROW(14, false, "CSpeakerDolbyHPVSHandler", 0),
    HX_FACTORY_ROW(15, false, "CHeadPhoneDolbyHPVSHandler", 0),
    HX_FACTORY_ROW(16, false, "CSpeakerDolbyHPV2Handler", 0),
    HX_FACTORY_ROW(17, false, "CHeadPhoneDolbyHPV2Handler", 0),
    HX_FACTORY_ROW(18, false, "CSpeakerVirtualHandler", 0),
    HX_FACTORY_ROW(19, false, "CSpeakerQuarterVirtualHandler", 0),
    HX_FACTORY_ROW(20, false, "CHeadPhoneVirtualHandler", 0),
    HX_FACTORY_ROW(21, false, "CSPDIFOutVirtualHandler", 0),
    HX_FACTORY_ROW(22, false, "CHeadPhoneEMHandler", 0),
    HX_FACTORY_ROW(23, false, "CSPDIFOutEMHandler", 0),
    HX_FACTORY_ROW(24, false, "CMicInAECHandler", 0),
    HX_FACTORY_ROW(25, false, "CMicInENCHandler", 0),
    HX_FACTORY_ROW(26, false, "CMicInNoiseReductionHandler", 0),
    HX_FACTORY_ROW(27, false, "CHeadPhoneSettingHandler", 0),
    HX_FACTORY_ROW(28, false, "CSPDIFOutSettingHandler", 0),
    HX_FACTORY_ROW(29, false, "CPanelDeviceListHandler", 0),
    HX_FACTORY_ROW(30, false, "CPanelJackMenuHandler", 0),
    HX_FACTORY_ROW(31, false, "CSystemTrayHandler", 0),
    HX_FACTORY_ROW(32, false, "CMessageBoxHandler", 0),
    HX_FACTORY_ROW(33, false, "CAppSettingHandler", 0),
    HX_FACTORY_ROW(34, false, "CWelcomeMsgHandler", 0),
    HX_FACTORY_ROW(35, false, "CENCPromptMsgHandler", 0),
    HX_FACTORY_ROW(36, false, "CPanelStatusHandler", 0),
    HX_FACTORY_ROW(37, false, "CPanelProfileHandler", 0),
    HX_FACTORY_ROW(38, false, "CProfileAddingDlgHandler", 0),
    HX_FACTORY_ROW(39, false, "CProfileDeletingDlgHandler", 0),
    HX_FACTORY_ROW(40, false, "CHDMIVolHandler", 0),
    HX_FACTORY_ROW(41, false, "CHeadPhoneVolHandler", 0),
    HX_FACTORY_ROW(42, false, "CLineInVolHandler", 0),
    HX_FACTORY_ROW(43, false, "CMicrophoneVolHandler", 0),
    HX_FACTORY_ROW(44, false, "CSPDIFInVolHandler", 0),
    HX_FACTORY_ROW(45, false, "CSPDIFOutVolHandler", 0),
    HX_FACTORY_ROW(46, false, "CSpeakerVolHandler", 0),
    HX_FACTORY_ROW(47, false, "CStereoMixVolHandler", 0),
    HX_FACTORY_ROW(48, false, "CSpeakerHWEQHandler", 0),
    HX_FACTORY_ROW(49, false, "CFlexBassHandler", 0),
    HX_FACTORY_ROW(50, false, "CSpeakerEQHandler", 0),
    HX_FACTORY_ROW(51, false, "CSpeakerQuarterEQHandler", 0),
    HX_FACTORY_ROW(52, false, "CHeadPhoneEQHandler", 0),
    HX_FACTORY_ROW(53, false, "CSPDIFOutEQHandler", 0),
    HX_FACTORY_ROW(54, false, "CSpeakerKaraokeHandler", 0),
    HX_FACTORY_ROW(55, false, "CHeadPhoneKaraokeHandler", 0),
    HX_FACTORY_ROW(56, false, "CSPDIFOutKaraokeHandler", 0),
    HX_FACTORY_ROW(57, false, "CMicInKaraokeHandler", 0),
    HX_FACTORY_ROW(58, false, "CMicInBoostHandler", 0),
    HX_FACTORY_ROW(59, false, "CSpeakerAurelSurroundSpeakersHandler", 0),
    HX_FACTORY_ROW(60, false, "CSpeakerAurelSurroundHeadPhoneHandler", 0),
    HX_FACTORY_ROW(61, false, "CHeadPhoneAurelSurroundHeadPhoneHandler", 0),
    HX_FACTORY_ROW(62, false, "CHeadPhoneAurelSurroundSpeakersHandler", 0),
    HX_FACTORY_ROW(63, false, "CInfoHandler", 1),
    HX_FACTORY_ROW(64, false, "CMicInBeamFormingHandler", 0),
    HX_FACTORY_ROW(65, false, "CSpeakerDolbyPLIIxHandler", 0),
    HX_FACTORY_ROW(66, false, "CSpeakerDTSNeoPCHandler", 0),
    HX_FACTORY_ROW(67, false, "CInfoHandler", 0),
    HX_FACTORY_ROW(68, true, "CAurelSmartVolHandler", 0),
    HX_FACTORY_ROW(69, true, "CAurelDynamicBassHandler", 0),
    HX_FACTORY_ROW(70, true, "CAurelAudioBrilliantHandler", 0),
    HX_FACTORY_ROW(71, true, "CAurelVoiceClarityHandler", 0),
    HX_FACTORY_ROW(72, true, "CAGCHandler", 0),
    HX_FACTORY_ROW(73, false, "CSpeakerSurroundMaxHandler", 0),
    HX_FACTORY_ROW(74, false, "CHeadPhoneSurroundMaxHandler", 0),
    HX_FACTORY_ROW(75, false, "CSpeakerVirtualAurelSurroundHeadPhoneHandler", 0),
    HX_FACTORY_ROW(76, false, "CSpeakerVirtualDolbyHPVSHandler", 0),
    HX_FACTORY_ROW(77, false, "CSpeakerVirtualDolbyHPV2Handler", 0),
};
#undef HX_FACTORY_ROW

}  // namespace handler_factory_detail

// A caller that needs only the rows may pass null for the count. The rows have static storage, so
// the pointer stays valid and must not be freed.
const FactoryRow* GetFactoryRows(int* count) {
    if (count)
        *count = static_cast<int>(sizeof(handler_factory_detail::kRows) /
                                  sizeof(handler_factory_detail::kRows[0]));
    return handler_factory_detail::kRows;
}

// Scans the rows in order and stops at the first hit. "SpeakerQuarterEM" fails row index 0 and
// equals the second name of index 1, so the result is 1. An empty name equals no row's name and
// contains none of the texts, so it gives -1.
int FindFactoryRow(const std::u16string& name) {
    int count = 0;
    const FactoryRow* rows = GetFactoryRows(&count);
    for (int i = 0; i < count; ++i) {
        const FactoryRow& row = rows[i];
        for (int n = 0; n < row.nameCount; ++n) {
            // A view compares against the literal without building a string for every name tested.
            const std::u16string_view text(row.names[n]);
            // Both kinds of comparison are case-sensitive. "MicInAGC" matches no exact row but
            // contains "AGC", which gives index 71.
            if (row.contains ? name.find(text) != std::u16string::npos : name == text)
                return i;
        }
    }
    return -1;
}

// Joins the two steps: "DialogInfo" gives index 62, class "CInfoHandler" and argument 1, and the
// function registered for that class is called with 1. The factory keeps no pointer to the result,
// so the new object is left to the caller.
IHandler* CreateHandlerForName(const std::u16string& name, IProgramServices* services) {
    const int index = FindFactoryRow(name);
    if (index < 0)
        return nullptr;
    // The count is not needed here, because the index came from a search of these same rows.
    const FactoryRow& row = GetFactoryRows(nullptr)[index];
    const HandlerCreationTable& table = GetHandlerCreationTable();
    // Uses find rather than operator[], which would add an empty entry for each class that was
    // asked for but not registered.
    auto it = table.byClass.find(row.className);
    // An entry can exist and still hold an empty function. Calling that would throw
    // std::bad_function_call, so it is treated like a missing class.
    if (it == table.byClass.end() || !it->second)
        return nullptr;
    IHandler* handler = nullptr;
    // Only a failed allocation becomes null. Any other exception from a handler's constructor
    // passes through to the caller.
    try {
        handler = it->second(row.argument);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A handler that does not derive from CBaseHandler is returned without services. The cast also
    // gives null for a null handler, so a creation function may return null.
    if (services)
        if (auto* panelHandler = dynamic_cast<CBaseHandler*>(handler))
            panelHandler->SetProgramServices(services);
    return handler;
}

}  // namespace handler_factory

// Lets code that holds a main handler create other handlers without knowing the factory. The
// result follows the same null rules as CreateHandlerForName.
IHandler* CMainHandler::CreateHandler(const std::u16string& name, IProgramServices* services) {
    return handler_factory::CreateHandlerForName(name, services);
}

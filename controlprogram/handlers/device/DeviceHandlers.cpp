/*
 * Fills the creation table that makes handlers by class name, pairing each name with a function
 * that allocates a new object. RegisterDeviceHandlers takes the table once and passes it to Add
 * for the classes that need no constructor argument, while the information handler gets its own
 * entry because its constructor takes one. The same call also stores the default setting writer
 * under a feature key. No handler is created here, only the means to create one, so registration
 * has to run before the first lookup by name.
 */
#include "controlprogram/handlers/device/DeviceHandlers.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/handlers/device/AppSettingHandler.h"
#include "controlprogram/handlers/device/EndpointVolHandlers.h"
#include "controlprogram/handlers/device/InfoHandler.h"
#include "controlprogram/handlers/device/MessageBoxHandler.h"
#include "controlprogram/handlers/device/SamplingRateHandler.h"
#include "controlprogram/handlers/device/SettingHandler.h"
#include "controlprogram/handlers/device/PanelDeviceListHandler.h"
#include "controlprogram/handlers/device/PanelStatusHandler.h"
#include "controlprogram/handlers/device/SpeakerVolHandler.h"
#include "controlprogram/handlers/device/SystemTrayHandler.h"
#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"
#include "controlprogram/handlers/device/profile/ProfileAddingDlgHandler.h"
#include "controlprogram/handlers/device/profile/ProfileDeletingDlgHandler.h"

namespace device_handlers_detail {

template <class T>
void Add(HandlerCreationTable& table, const char* className) {
    // T is built by its default constructor and the int is dropped, so a class that needs the
    // argument can't go through Add and has to register its own lambda. The object comes from new
    // as a raw pointer; nothing in this function keeps or deletes it.
    table.Register(className, [](int) -> IHandler* { return new T; });
}

}  // namespace device_handlers_detail

void RegisterDeviceHandlers() {
    using device_handlers_detail::Add;
    HandlerCreationTable& table = GetHandlerCreationTable();
    // The compiler can't check these strings against the types beside them: a class renamed in the
    // type alone would still build, yet stay registered under its old name.
    Add<CHDMIVolHandler>(table, "CHDMIVolHandler");
    Add<CHeadPhoneVolHandler>(table, "CHeadPhoneVolHandler");
    Add<CLineInVolHandler>(table, "CLineInVolHandler");
    Add<CMicrophoneVolHandler>(table, "CMicrophoneVolHandler");
    Add<CSPDIFInVolHandler>(table, "CSPDIFInVolHandler");
    Add<CSPDIFOutVolHandler>(table, "CSPDIFOutVolHandler");
    Add<CSpeakerVolHandler>(table, "CSpeakerVolHandler");
    Add<CStereoMixVolHandler>(table, "CStereoMixVolHandler");
    Add<CMessageBoxHandler>(table, "CMessageBoxHandler");
    Add<CENCPromptMsgHandler>(table, "CENCPromptMsgHandler");
    Add<CWelcomeMsgHandler>(table, "CWelcomeMsgHandler");
    Add<CProfileAddingDlgHandler>(table, "CProfileAddingDlgHandler");
    Add<CProfileDeletingDlgHandler>(table, "CProfileDeletingDlgHandler");
    Add<CHDMISamplingRateHandler>(table, "CHDMISamplingRateHandler");
    Add<CHeadPhoneSamplingRateHandler>(table, "CHeadPhoneSamplingRateHandler");
    Add<CLineInSamplingRateHandler>(table, "CLineInSamplingRateHandler");
    Add<CMicInSamplingRateHandler>(table, "CMicInSamplingRateHandler");
    Add<CSPDIFInSamplingRateHandler>(table, "CSPDIFInSamplingRateHandler");
    Add<CSPDIFOutSamplingRateHandler>(table, "CSPDIFOutSamplingRateHandler");
    Add<CSpeakerSamplingRateHandler>(table, "CSpeakerSamplingRateHandler");
    Add<CStereoMixSamplingRateHandler>(table, "CStereoMixSamplingRateHandler");
    Add<CSpeakerSettingHandler>(table, "CSpeakerSettingHandler");
    Add<CHeadPhoneSettingHandler>(table, "CHeadPhoneSettingHandler");
    Add<CSPDIFOutSettingHandler>(table, "CSPDIFOutSettingHandler");
    // Every device whose "<kind>Setting" panel is supported gets the output defaults.
    GetDefaultSettingWriters().byFeature[u"Setting"] = &CSettingHandler::InitDefaultSettings;
    // The information dialog (1) and its detail window (0).
    table.Register("CInfoHandler", [](int main) -> IHandler* { return new CInfoHandler(main); });
    Add<CPanelProfileHandler>(table, "CPanelProfileHandler");
    Add<CPanelStatusHandler>(table, "CPanelStatusHandler");
    Add<CSystemTrayHandler>(table, "CSystemTrayHandler");
    Add<CPanelJackMenuHandler>(table, "CPanelJackMenuHandler");
    Add<CPanelDeviceListHandler>(table, "CPanelDeviceListHandler");
    Add<CAppSettingHandler>(table, "CAppSettingHandler");
}

#include "controlprogram/handlers/device/DeviceHandlers.h"

#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/handlers/device/AppSettingHandler.h"
#include "controlprogram/handlers/device/EndpointVolHandlers.h"
#include "controlprogram/handlers/device/MessageBoxHandler.h"
#include "controlprogram/handlers/device/PanelStatusHandler.h"
#include "controlprogram/handlers/device/SpeakerVolHandler.h"
#include "controlprogram/handlers/device/SystemTrayHandler.h"
#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"
#include "controlprogram/handlers/device/profile/ProfileAddingDlgHandler.h"
#include "controlprogram/handlers/device/profile/ProfileDeletingDlgHandler.h"

namespace device_handlers_detail {

template <class T>
void Add(HandlerCreationTable& table, const char* className) {
    table.Register(className, [](int) -> IHandler* { return new T; });
}

}  // namespace device_handlers_detail

void RegisterDeviceHandlers() {
    using device_handlers_detail::Add;
    HandlerCreationTable& table = GetHandlerCreationTable();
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
    Add<CPanelProfileHandler>(table, "CPanelProfileHandler");
    Add<CPanelStatusHandler>(table, "CPanelStatusHandler");
    Add<CSystemTrayHandler>(table, "CSystemTrayHandler");
    Add<CPanelJackMenuHandler>(table, "CPanelJackMenuHandler");
    Add<CAppSettingHandler>(table, "CAppSettingHandler");
}

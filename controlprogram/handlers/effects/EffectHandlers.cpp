#include "controlprogram/handlers/effects/EffectHandlers.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/handlers/effects/AGCHandler.h"
#include "controlprogram/handlers/effects/EQHandler.h"
#include "controlprogram/handlers/effects/KaraokeHandler.h"
#include "controlprogram/handlers/effects/MicInKaraokeHandler.h"

namespace effect_handlers_detail {

template <class T>
void Add(HandlerCreationTable& table, const char* className) {
    table.Register(className, [](int) -> IHandler* { return new T; });
}

}  // namespace effect_handlers_detail

void RegisterEffectHandlers() {
    using effect_handlers_detail::Add;
    HandlerCreationTable& table = GetHandlerCreationTable();
    Add<CAGCHandler>(table, "CAGCHandler");
    Add<CSpeakerEQHandler>(table, "CSpeakerEQHandler");
    Add<CSpeakerQuarterEQHandler>(table, "CSpeakerQuarterEQHandler");
    Add<CHeadPhoneEQHandler>(table, "CHeadPhoneEQHandler");
    Add<CSPDIFOutEQHandler>(table, "CSPDIFOutEQHandler");
    Add<CSpeakerKaraokeHandler>(table, "CSpeakerKaraokeHandler");
    Add<CHeadPhoneKaraokeHandler>(table, "CHeadPhoneKaraokeHandler");
    Add<CSPDIFOutKaraokeHandler>(table, "CSPDIFOutKaraokeHandler");
    Add<CMicInKaraokeHandler>(table, "CMicInKaraokeHandler");

    DefaultSettingWriters& writers = GetDefaultSettingWriters();
    writers.byFeature[u"EQ"] = &CEQHandler::InitDefaultSettings;
    writers.byFeature[u"Karaoke"] = &CKaraokeHandler::InitDefaultSettings;
    writers.micInKaraoke = &CMicInKaraokeHandler::InitDefaultSettings;
}

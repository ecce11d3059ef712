/*
 * Enters the effect handlers in two shared tables: one creates a handler object from its class
 * name, the other finds the function that writes an effect's default settings.
 * RegisterEffectHandlers fills both in one pass and has to run before either is used for an
 * effect. Creation goes by class, with separate entries for speakers, headphones or other
 * endpoints, while defaults go by feature, so several classes can share one writer.
 */
#include "controlprogram/handlers/effects/EffectHandlers.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/handlers/effects/AGCHandler.h"
#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"
#include "controlprogram/handlers/effects/AurelSurroundSpeakersHandler.h"
#include "controlprogram/handlers/effects/DTSSSHandler.h"
#include "controlprogram/handlers/effects/DolbyHPVSHandler.h"
#include "controlprogram/handlers/effects/EMHandler.h"
#include "controlprogram/handlers/effects/EQHandler.h"
#include "controlprogram/handlers/effects/EnhancerHandlers.h"
#include "controlprogram/handlers/effects/FlexBassHandler.h"
#include "controlprogram/handlers/effects/HWEQHandler.h"
#include "controlprogram/handlers/effects/KaraokeHandler.h"
#include "controlprogram/handlers/effects/MicInKaraokeHandler.h"
#include "controlprogram/handlers/effects/MicSwitchHandlers.h"
#include "controlprogram/handlers/effects/SurroundMaxHandler.h"
#include "controlprogram/handlers/effects/UpmixHandlers.h"
#include "controlprogram/handlers/effects/VirtualHandler.h"

namespace effect_handlers_detail {

// T must have a default constructor and convert to IHandler. The lambda captures nothing and
// ignores its int argument; each call makes a new object that nothing here keeps or deletes.
template <class T>
void Add(HandlerCreationTable& table, const char* className) {
    table.Register(className, [](int) -> IHandler* { return new T; });
}

}  // namespace effect_handlers_detail

void RegisterEffectHandlers() {
    using effect_handlers_detail::Add;
    // Held by reference, as a copy would be filled and then lost on return.
    HandlerCreationTable& table = GetHandlerCreationTable();
    // Type and string are given separately and the compiler does not compare them. A misspelt
    // string still compiles, but the class is then not found under its real name, so both must be
    // changed together.
    Add<CAGCHandler>(table, "CAGCHandler");
    // The four equaliser classes each get a name of their own, yet share the single "EQ" writer
    // below.
    Add<CSpeakerEQHandler>(table, "CSpeakerEQHandler");
    Add<CSpeakerQuarterEQHandler>(table, "CSpeakerQuarterEQHandler");
    Add<CHeadPhoneEQHandler>(table, "CHeadPhoneEQHandler");
    Add<CSPDIFOutEQHandler>(table, "CSPDIFOutEQHandler");
    Add<CSpeakerKaraokeHandler>(table, "CSpeakerKaraokeHandler");
    Add<CHeadPhoneKaraokeHandler>(table, "CHeadPhoneKaraokeHandler");
    Add<CSPDIFOutKaraokeHandler>(table, "CSPDIFOutKaraokeHandler");
    Add<CMicInKaraokeHandler>(table, "CMicInKaraokeHandler");
    Add<CSpeakerEMHandler>(table, "CSpeakerEMHandler");
    Add<CHeadPhoneEMHandler>(table, "CHeadPhoneEMHandler");
    Add<CSPDIFOutEMHandler>(table, "CSPDIFOutEMHandler");
    Add<CAurelAudioBrilliantHandler>(table, "CAurelAudioBrilliantHandler");
    Add<CAurelDynamicBassHandler>(table, "CAurelDynamicBassHandler");
    Add<CAurelSmartVolHandler>(table, "CAurelSmartVolHandler");
    Add<CAurelVoiceClarityHandler>(table, "CAurelVoiceClarityHandler");
    Add<CMicInAECHandler>(table, "CMicInAECHandler");
    Add<CMicInENCHandler>(table, "CMicInENCHandler");
    Add<CMicInNoiseReductionHandler>(table, "CMicInNoiseReductionHandler");
    Add<CMicInBeamFormingHandler>(table, "CMicInBeamFormingHandler");
    Add<CMicInBoostHandler>(table, "CMicInBoostHandler");
    Add<CFlexBassHandler>(table, "CFlexBassHandler");
    Add<CSpeakerHWEQHandler>(table, "CSpeakerHWEQHandler");
    Add<CSpeakerDolbyPLIIxHandler>(table, "CSpeakerDolbyPLIIxHandler");
    Add<CSpeakerDTSNeoPCHandler>(table, "CSpeakerDTSNeoPCHandler");
    // The same effect is registered once per output, here headphones, speakers and virtual
    // speakers; all three are covered by the one "AurelSurroundHeadPhone" writer further down.
    Add<CHeadPhoneAurelSurroundHeadPhoneHandler>(table, "CHeadPhoneAurelSurroundHeadPhoneHandler");
    Add<CSpeakerAurelSurroundHeadPhoneHandler>(table, "CSpeakerAurelSurroundHeadPhoneHandler");
    Add<CSpeakerVirtualAurelSurroundHeadPhoneHandler>(
        table, "CSpeakerVirtualAurelSurroundHeadPhoneHandler");
    Add<CSpeakerAurelSurroundSpeakersHandler>(table, "CSpeakerAurelSurroundSpeakersHandler");
    Add<CHeadPhoneAurelSurroundSpeakersHandler>(table, "CHeadPhoneAurelSurroundSpeakersHandler");
    Add<CHeadPhoneDolbyHPVSHandler>(table, "CHeadPhoneDolbyHPVSHandler");
    Add<CSpeakerDolbyHPVSHandler>(table, "CSpeakerDolbyHPVSHandler");
    Add<CSpeakerVirtualDolbyHPVSHandler>(table, "CSpeakerVirtualDolbyHPVSHandler");
    Add<CHeadPhoneDolbyHPV2Handler>(table, "CHeadPhoneDolbyHPV2Handler");
    Add<CSpeakerDolbyHPV2Handler>(table, "CSpeakerDolbyHPV2Handler");
    Add<CSpeakerVirtualDolbyHPV2Handler>(table, "CSpeakerVirtualDolbyHPV2Handler");
    Add<CSpeakerDTSSSHandler>(table, "CSpeakerDTSSSHandler");
    Add<CHeadPhoneDTSSSHandler>(table, "CHeadPhoneDTSSSHandler");
    Add<CSpeakerSurroundMaxHandler>(table, "CSpeakerSurroundMaxHandler");
    Add<CHeadPhoneSurroundMaxHandler>(table, "CHeadPhoneSurroundMaxHandler");
    Add<CSpeakerVirtualHandler>(table, "CSpeakerVirtualHandler");
    Add<CSpeakerQuarterVirtualHandler>(table, "CSpeakerQuarterVirtualHandler");
    Add<CHeadPhoneVirtualHandler>(table, "CHeadPhoneVirtualHandler");
    Add<CSPDIFOutVirtualHandler>(table, "CSPDIFOutVirtualHandler");

    // Not every class registered above has an entry here: CAGCHandler and CSpeakerHWEQHandler, for
    // example, have none.
    DefaultSettingWriters& writers = GetDefaultSettingWriters();
    // The writers are static members, so defaults can be written without creating a handler.
    // Assigning through the key replaces an earlier entry, so each feature has one writer and a
    // repeated run leaves the same result.
    writers.byFeature[u"EQ"] = &CEQHandler::InitDefaultSettings;
    writers.byFeature[u"Karaoke"] = &CKaraokeHandler::InitDefaultSettings;
    writers.byFeature[u"DolbyPLIIx"] = &CSpeakerDolbyPLIIxHandler::InitDefaultSettings;
    writers.byFeature[u"DTSNeoPC"] = &CSpeakerDTSNeoPCHandler::InitDefaultSettings;
    writers.byFeature[u"FlexBass"] = &CFlexBassHandler::InitDefaultSettings;
    writers.byFeature[u"EM"] = &CEMHandler::InitDefaultSettings;
    // The keys are feature names, not shortened class names: this one ends in Volume while the
    // class says Vol.
    writers.byFeature[u"AurelSmartVolume"] = &CAurelSmartVolHandler::InitDefaultSettings;
    writers.byFeature[u"AurelDynamicBass"] = &CAurelDynamicBassHandler::InitDefaultSettings;
    writers.byFeature[u"AurelAudioBrilliant"] = &CAurelAudioBrilliantHandler::InitDefaultSettings;
    writers.byFeature[u"AurelVoiceClarity"] = &CAurelVoiceClarityHandler::InitDefaultSettings;
    // The microphone effects from here to "Boost" are keyed without the MicIn of their class
    // names.
    writers.byFeature[u"AEC"] = &CMicInAECHandler::InitDefaultSettings;
    writers.byFeature[u"BeamForming"] = &CMicInBeamFormingHandler::InitDefaultSettings;
    writers.byFeature[u"ENC"] = &CMicInENCHandler::InitDefaultSettings;
    writers.byFeature[u"NoiseReduction"] = &CMicInNoiseReductionHandler::InitDefaultSettings;
    writers.byFeature[u"Boost"] = &CMicInBoostHandler::InitDefaultSettings;
    writers.byFeature[u"AurelSurroundHeadPhone"] =
        &CAurelSurroundHeadPhoneHandler::InitDefaultSettings;
    writers.byFeature[u"AurelSurroundSpeakers"] =
        &CAurelSurroundSpeakersHandler::InitDefaultSettings;
    writers.byFeature[u"DolbyHPVS"] = &CDolbyHPVSHandler::InitDefaultSettings;
    writers.byFeature[u"DTSSS"] = &CDTSSSHandler::InitDefaultSettings;
    // Kept in a field of its own, because the "Karaoke" key already belongs to CKaraokeHandler and
    // a second assignment there would replace that writer.
    writers.micInKaraoke = &CMicInKaraokeHandler::InitDefaultSettings;
    // One writer serves the four virtual handlers registered above, the quarter speakers included.
    writers.byFeature[u"Virtual"] = &CVirtualHandler::InitDefaultSettings;
}

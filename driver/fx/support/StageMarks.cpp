/*
 * Holds the one global mark routine, which a stage scope copies as it is constructed, and turns a
 * stage into its printed name.
 */
#include "driver/fx/support/StageMarks.h"

FxStageMarkRoutine g_pfnFxStageMark = nullptr;

void SetFxStageMarkRoutine(FxStageMarkRoutine routine) {
    g_pfnFxStageMark = routine;
}

const char* FxStageName(EFxStage stage) {
    // Indexed by enumerator value, so its order must follow EFxStage; a shorter list still
    // compiles, with nulls at its end.
    static const char* const kNames[int(EFxStage::Count)] = {
        "mix buses",        "voices",          "position nodes",    "3D sources",
        "global reverb",    "upmix decoders",  "44.1 -> 48 kHz",    "48 -> 44.1 kHz",
        "2x rate stages",   "voice clarity",   "brilliance",        "key shift",
        "layout and folds", "speaker shifter", "Dolby Headphone",   "equaliser",
        "Virtual Bass",     "virtual speaker", "output rate stage", "level stage",
        "dither",           "device write"};
    const int i = int(stage);
    return i >= 0 && i < int(EFxStage::Count) ? kNames[i] : "?";
}

// Factories of the enhancement engines. Each builds its engine for the rate and channel count
// (block 256, full scale 32768) and stores its effect interface in *out, or null when any part
// of the engine could not be allocated: no half-built engine is handed out. They always return
// 1; the owner tests *out, retries at its next block, and destroys an engine through the
// interface's Destroy.
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/EngineInterfaces.h"

INT CreateVoiceClarity(INT rate, INT channels, IVoiceClarity** out);
INT CreateAdaptiveVolume(INT rate, INT channels, IAdaptiveVolume** out);
INT CreateAudioBrilliant(INT rate, INT channels, IAudioBrilliant** out);
INT CreateVirtualBass(INT rate, INT channels, IVirtualBass** out);

/*
 * Builds the four enhancement engines through one template, so they share the same failure
 * handling. Create clears the caller's pointer first, constructs the engine, and publishes it only
 * after IsComplete has passed.
 */
#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include "driver/fx/engines/enhance/AdaptiveVolume.h"
#include "driver/fx/engines/enhance/AudioBrilliant.h"
#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/bass/VirtualBass.h"
#include "driver/fx/engines/enhance/VoiceClarity.h"

namespace {

using engine_constants::kEngineBlock;
using engine_constants::kEngineFullScale;

// Builds an engine and hands out its interface only when every part exists.
template <class Engine, class Interface, class... Args>
INT Create(Interface** out, Args... args) {
    if (out == nullptr) {
        return 1;
    }
    *out = nullptr;
    Engine* engine = FxNew<Engine>(args...);
    if (engine == nullptr) {
        // The result is 1 on failure too; the null already stored in *out is what tells the
        // caller.
        return 1;
    }
    // A constructor can't return an error, so a failed part shows up here, and the engine is
    // released through its own Destroy.
    if (!engine->IsComplete()) {
        engine->Destroy();
        return 1;
    }
    *out = engine;
    return 1;
}

}  // namespace

INT CreateVoiceClarity(INT rate, INT channels, IVoiceClarity** out) {
    return Create<CVoiceClarity>(out, rate, kEngineBlock, channels, channels, kEngineFullScale);
}

INT CreateAdaptiveVolume(INT rate, INT channels, IAdaptiveVolume** out) {
    return Create<CAdaptiveVolume>(out, rate, kEngineBlock, channels, channels, kEngineFullScale);
}

// The channel count goes in twice, as input and as output count.
INT CreateAudioBrilliant(INT rate, INT channels, IAudioBrilliant** out) {
    return Create<CAudioBrilliant>(out, rate, kEngineBlock, channels, channels, kEngineFullScale);
}

INT CreateVirtualBass(INT rate, INT channels, IVirtualBass** out) {
    return Create<CVirtualBass>(out, rate, channels);
}

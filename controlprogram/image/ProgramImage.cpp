// The control program's executable: its one entry gives the handler factory the program's
// panel handlers (the effect and device libraries) and runs the application.
#include <windows.h>

#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/handlers/device/DeviceHandlers.h"
#include "controlprogram/handlers/effects/EffectHandlers.h"

extern "C" __attribute__((visibility("default"))) int wWinMain(HINSTANCE, HINSTANCE, LPWSTR,
                                                                int) {
    SetProgramHandlerRegistrations({RegisterEffectHandlers, RegisterDeviceHandlers});
    return VistaroProgramMain();
}

/*
 * Export passes ExportSource a mask with every bit set, so the mask holds no setting back; the
 * form factor reported is 0.
 */
#include "mac/plugin/devices/HvSetDevice.h"

EErrorHolder CHvSetDevice::ExportSettings(const char* path) {
    SettingsMask all;
    all.set();
    return ExportSource(path, all);
}

EErrorHolder CHvSetDevice::GetId(Common::GUID&) {
    return eResult_NoError;
}

EErrorHolder CHvSetDevice::GetFormFactor(long& formFactor) {
    formFactor = 0;
    return eResult_NoError;
}

EErrorHolder CHvSetDevice::GetHWID(char*, size_t) {
    return eResult_NoError;
}

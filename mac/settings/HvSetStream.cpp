/*
 * Adds to the wrapper's store what a stream has of its own: a masked export and an alive flag,
 * raised by Open and lowered by Close and IsAlive. The other stream operations succeed and change
 * nothing.
 */
#include "mac/settings/HvSetStream.h"

EErrorHolder CHvSetStream::ExportSettings(const char* path, SettingsMask mask) {
    return ExportSource(path, mask);
}

EErrorHolder CHvSetStream::Open(unsigned int) {
    m_bAlive.store(true);
    return eResult_NoError;
}

EErrorHolder CHvSetStream::Close() {
    m_bAlive.store(false);
    return eResult_NoError;
}

EErrorHolder CHvSetStream::IsAlive(bool& alive) {
    // With a separate load and store, an Open landing between the two would be lost.
    alive = m_bAlive.exchange(false);
    return eResult_NoError;
}

EErrorHolder CHvSetStream::SetDeviceGUID(Common::GUID) {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::Create(unsigned int, EHalvionSettingDevice, char*) {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::Delete() {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::CheckVisibility() {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::ApplyProfileSettings(Common::GUID) {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::ApplyApplicationSettings() {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::ApplyGlobalSettings() {
    return eResult_NoError;
}

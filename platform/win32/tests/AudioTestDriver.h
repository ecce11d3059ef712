// A small driver for the tests: its devices register an audio device interface (KSCATEGORY_AUDIO,
// reference "Wave") when added, enable it when started and disable it when removed.
#pragma once

#include <string>

namespace audiotestdriver {

bool Register();  // once per machine (HxMachineReset forgets it)
// Root-enumerates a device served by the driver; 0 when it did not start.
unsigned Plug(const std::u16string& instanceId);
bool Unplug(unsigned device);  // surprise removal
std::u16string LastLink();     // the kernel form of the last interface registered

}  // namespace audiotestdriver

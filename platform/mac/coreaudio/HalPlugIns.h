#pragma once

#include <CoreFoundation/CoreFoundation.h>

// Loads the HAL plug-ins of the sandbox root's "/Library/Audio/Plug-Ins/HAL" (nothing without a
// root), bundles in name order.
void HalLoadPlugIns();

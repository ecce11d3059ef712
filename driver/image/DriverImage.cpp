#include "driver/image/DriverImage.h"

#include "driver/core/DriverEntry.h"
#include "driver/miniport/MiniportFactories.h"
#include "driver/uac/UacFamilyWalks.h"
#include "driver/uac/uac20/Uac20Walks.h"

namespace driver_image {

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    // Before the first device is added: its start creates the family object, whose Setup runs
    // the walks, and registers the miniports the factories make.
    InstallUac10Walks();
    InstallUac20Walks();
    InstallMiniports();
    return ::DriverEntry(DriverObject, RegistryPath);
}

}  // namespace driver_image

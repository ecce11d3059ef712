/*
 * Turns a GUID into a headset model's settings in two steps: the constructor reads the property
 * list once, and FindDevice walks its entries for a matching vendor and product, then imports the
 * ".hsx" file that entry names into a new CHvSetDevice. The list is the one piece of state, and
 * lookups do not change it. Lookup by index or form factor answers with a not-implemented error
 * and a null device.
 */
#include "mac/plugin/devices/HvSetDeviceManager.h"

#include <Foundation/NSValue.h>

#include <string>

#include "mac/common/Log.h"
#include "mac/plugin/devices/HvSetDevice.h"

namespace HalvionSettings {

namespace hv_set_device_manager_detail {

// An integer entry value: a number whose kind is an integer (not a boolean or a float).
bool IntegerValue(const NSObject* object, long long& value) {
    const NSNumber* number = NSDynamicCast<NSNumber>(object);
    if (number == nullptr)
        return false;
    // These are the Objective-C type codes for int, unsigned int and long long. Booleans and
    // floating-point numbers carry other codes, so a product written as a real 1795.0 is refused
    // rather than rounded.
    const std::string kind = number->objCType();
    if (kind != "i" && kind != "I" && kind != "q")
        return false;
    value = number->longLongValue();
    return true;
}

}  // namespace hv_set_device_manager_detail

CHvSetDeviceManager::CHvSetDeviceManager() : CHvSetDeviceManager(kDeviceListPath) {}

CHvSetDeviceManager::CHvSetDeviceManager(const char* listPath) {
    NSRef<NSString> path = NSString::stringWithUTF8String(listPath);
    // Without a path or a readable dictionary the reference stays empty, HasList is false and each
    // lookup by GUID fails.
    if (path)
        m_pDeviceList = NSDictionary::dictionaryWithContentsOfFile(path.get());
}

EErrorHolder CHvSetDeviceManager::GetDeviceCount(size_t* count) {
    *count = 1;
    return eResult_NoError;
}

EErrorHolder CHvSetDeviceManager::GetDevice(size_t, AHalvionSettingsBaseDevice** device) {
    *device = nullptr;
    return Common::NewError("GetDevice", eResult_NotImplemented,
                            "Get Device function is not implemented");
}

EErrorHolder CHvSetDeviceManager::FindDevice(EHalvionFormFactorOverride, char*,
                                             AHalvionSettingsBaseDevice** device) {
    *device = nullptr;
    return Common::NewError("FindDevice", eResult_NotImplemented,
                            "FindDevice based on form factor function is not implemented");
}

bool CHvSetDeviceManager::FindHsxPath(const Common::GUID& id, std::string& path) const {
    using hv_set_device_manager_detail::IntegerValue;
    if (!m_pDeviceList)
        return false;
    NSRef<NSString> vendorKey = NSString::stringWithUTF8String("Vendor");
    NSRef<NSString> productKey = NSString::stringWithUTF8String("Product");
    NSRef<NSString> pathKey = NSString::stringWithUTF8String("HsxPath");
    bool found = false;
    // The walk does not stop at a match, so a later match overwrites path and each one is logged.
    for (const NSDictionary::Entry& entry : m_pDeviceList->Entries()) {
        const NSDictionary* model = NSDynamicCast<NSDictionary>(entry.second.get());
        if (model == nullptr)
            continue;
        long long vendor = 0, product = 0;
        if (!IntegerValue(model->objectForKey(vendorKey.get()), vendor) ||
            !IntegerValue(model->objectForKey(productKey.get()), product)) {
            continue;
        }
        const NSString* hsx = NSDynamicCast<NSString>(model->objectForKey(pathKey.get()));
        if (hsx == nullptr)
            continue;
        // Compared as 64-bit values, so an oversized number in the list cannot match by being cut
        // down to the width of a GUID field.
        if (vendor != id.Data2 || product != static_cast<long long>(id.Data1))
            continue;
        path = hsx->UTF8String();
        found = true;
        Common::Log(Common::eLogLevel_Trace, "Oaklyn", "find device with hsx %s", path.c_str());
    }
    return found;
}

EErrorHolder CHvSetDeviceManager::FindDevice(Common::GUID id, AHalvionSettingsBaseDevice** device) {
    std::string path;
    // A failed lookup returns before anything is allocated and leaves the caller's pointer
    // untouched.
    if (!FindHsxPath(id, path)) {
        return Common::NewError("FindDevice", eResult_InvalidParameter,
                                "can't find .hsx file for this device");
    }
    CHvSetDevice* found = new CHvSetDevice();
    *device = found;
    // A file that cannot be read leaves the device with its defaults.
    (void)found->ImportSettings(path.c_str());
    // Success means that the list named a file, not that the file was read.
    return eResult_NoError;
}

}  // namespace HalvionSettings

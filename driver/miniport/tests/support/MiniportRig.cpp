/*
 * Brings up a simulated computer with the driver on it and takes it down again. Start registers an
 * entry that wraps the driver image's own and installs a recording wave factory, so the miniports
 * made later are noted per stream; FindMiniport searches those notes by name. The notes and the
 * factory choice are globals of the process, not members, so two rigs would share them. Stop
 * clears them and resets the driver's hooks, leaving nothing for the next Start to inherit.
 */
#include "driver/miniport/tests/support/MiniportRig.h"

#include <algorithm>

#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/image/DriverImage.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/MiniportFactories.h"
#include "driver/miniport/tests/support/RigTopology.h"
#include "platform/usb/include/hxusb.h"

namespace miniport_rig {

namespace {

std::u16string HardwareIdOf(USHORT product, USHORT vendor = HxUsb::kCatalogueVendorId) {
    return HxUsbDeviceId(vendor, product);
}

// The driver's wave factory, remembering what it made: the newest miniport of each stream
// engine (a subdevice registered again after a jack change replaces the one released).
std::vector<CKernelLibWaveCyclic*> g_Miniports;
// Runs parallel to g_Miniports: entry i is the stream index of miniport i, so both lists must grow
// and be cleared together.
std::vector<ULONG> g_MiniportStreams;

NTSTATUS RecordingWaveFactory(PUNKNOWN* Miniport, REFCLSID PortClassId, PUNKNOWN OuterUnknown,
                              POOL_TYPE PoolType, ULONG StreamIndex) {
    NTSTATUS status =
        CreateMiniportWaveCyclic(Miniport, PortClassId, OuterUnknown, PoolType, StreamIndex);
    if (NT_SUCCESS(status) && *Miniport) {
        PMINIPORTWAVECYCLIC typed = nullptr;
        if (NT_SUCCESS((*Miniport)->QueryInterface(IID_IMiniportWaveCyclic,
                                                   reinterpret_cast<void**>(&typed)))) {
            // The downcast relies on CreateMiniportWaveCyclic making this very class.
            auto* made = static_cast<CKernelLibWaveCyclic*>(typed);
            const auto at =
                std::find(g_MiniportStreams.begin(), g_MiniportStreams.end(), StreamIndex);
            if (at == g_MiniportStreams.end()) {
                g_Miniports.push_back(made);
                g_MiniportStreams.push_back(StreamIndex);
            } else {
                // Replacing in place keeps one entry per stream: streams 0, 1, 0 leave two
                // entries, with the first now pointing at the third miniport.
                g_Miniports[size_t(at - g_MiniportStreams.begin())] = made;
            }
            // Gives back the reference QueryInterface took, so the lists own nothing. Their
            // pointers are good only while the driver keeps the miniport, hence the clearing on
            // plug, unplug and stop.
            typed->Release();
        }
    }
    return status;
}

// The factories a test chose in place of the driver's (UseMiniportFactories).
bool g_bOwnFactories = false;
PFNCREATEINSTANCE g_pfnOwnTopology = nullptr;
PFNCREATEWAVEMINIPORT g_pfnOwnWave = nullptr;

// The driver image's entry, after which the rig watches the wave factory the image installed;
// until the driver brings its own topology miniport the rig lends one.
NTSTATUS RigDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    const NTSTATUS status = driver_image::DriverEntry(DriverObject, RegistryPath);
    // Applied at each driver load, because the image's entry has just installed its own pair over
    // whatever UseMiniportFactories set before.
    if (g_bOwnFactories)
        SetMiniportFactories(g_pfnOwnTopology, g_pfnOwnWave);
    else
        SetMiniportFactories(
            GetTopologyMiniportFactory() ? GetTopologyMiniportFactory() : CreateRigTopology,
            RecordingWaveFactory);
    return status;
}

}  // namespace

NTSTATUS CRig::Start(const char* registryFile, bool manualClock) {
    NTSTATUS status = HxRegistryOpen(registryFile);
    if (!NT_SUCCESS(status))
        return status;
    HxClockSetManual(manualClock);
#if defined(HX_WIN8)
    // The Windows 8 build runs on the Windows 8 port.
    HxPcSetVersion(kVersionWin8);
#endif
    std::vector<std::u16string> ids;
    // A model is made just to read its product id; the vendor id is the catalogue's default.
    for (const HxUsb::SCatalogueEntry& e : HxUsb::HeadsetCatalogue())
        ids.push_back(HardwareIdOf(e.make()->ProductId()));
    status = HxRegisterDriver(u"HX_70", ids, RigDriverEntry);
    if (NT_SUCCESS(status))
        status = HxUsbStartBus();
    if (!NT_SUCCESS(status)) {
        // m_bStarted is still false here, so a later Stop would return at once; the undoing has to
        // happen now.
        HxMachineReset();
        HxRegistryClose();
        return status;
    }
    m_Process = HxCreateProcess(false, u"audiosrv.exe");
    m_bStarted = true;
    return STATUS_SUCCESS;
}

void CRig::Stop() {
    // gtest calls TearDown even after a failed SetUp, and a test may stop the rig itself; both end
    // here harmlessly.
    if (!m_bStarted)
        return;
    m_bStarted = false;
    g_Miniports.clear();
    g_MiniportStreams.clear();
    HxUsbStopBus();
    HxMachineReset();
    m_Process = nullptr;
    m_Model.reset();
    HxRegistryClose();
#if defined(HX_WIN8)
    HxPcSetVersion(kVersionWinServer2003_UAAQFE);
#endif
    CUsbAudioDevice::SetAudioFunctionFactory(nullptr);
    SetMiniportFactories(nullptr, nullptr);
    g_bOwnFactories = false;
    // Clears the walks of each family from FamilyGeneric up to, but not including, FamilyNone.
    for (ULONG f = FamilyGeneric; f < FamilyNone; ++f)
        CUsbAudioFunction::SetWalks(EDeviceFamily(f), nullptr, nullptr);
}

void CRig::UseMiniportFactories(PFNCREATEINSTANCE Topology, PFNCREATEWAVEMINIPORT Wave) {
    g_bOwnFactories = true;
    g_pfnOwnTopology = Topology;
    g_pfnOwnWave = Wave;
    SetMiniportFactories(Topology, Wave);
}

ULONG CRig::Plug(const char* name, ULONG port) {
    std::shared_ptr<HxUsb::CUsbDeviceModel> model = HxUsb::MakeHeadset(name);
    // An unknown name returns before anything is cleared, so the headset plugged earlier keeps its
    // recorded miniports.
    if (!model)
        return 0;
    return Plug(std::move(model), port);
}

ULONG CRig::Plug(std::shared_ptr<HxUsb::CUsbDeviceModel> model, ULONG port) {
    // Cleared before the plug, so that miniports made during it are kept. The lists are not kept
    // per port: a second headset hides the first one's miniports.
    g_Miniports.clear();
    g_MiniportStreams.clear();
    m_Model = std::move(model);
    // The computer's owner installed the driver for whatever device is plugged in.
    if (m_Model)
        HxServeHardwareId(u"HX_70", HardwareIdOf(m_Model->ProductId(), m_Model->VendorId()));
    return HxUsbPlug(m_Model, port);
}

void CRig::Unplug(ULONG port) {
    HxUsbUnplug(port);
    g_Miniports.clear();
    g_MiniportStreams.clear();
}

CKernelLibWaveCyclic* CRig::FindMiniport(std::u16string_view suffix) {
    for (CKernelLibWaveCyclic* m : g_Miniports) {
        PWSTR name = nullptr;
        if (!NT_SUCCESS(m->GetSubdeviceName(&name)) || !name)
            continue;
        const std::u16string_view text(name);
        // The size test comes first because the unsigned subtraction would wrap for a shorter
        // name. With "Out00Wave" (9) against "HPOut00Wave" (11), the comparison starts at
        // character 2. An empty suffix matches the first miniport that gives a name.
        if (text.size() >= suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return m;
    }
    return nullptr;
}

PDEVICE_OBJECT CRig::Fdo(ULONG port) {
    PDEVICE_OBJECT pdo = HxUsbPdo(port);
    if (!pdo)
        return nullptr;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    // The reference is dropped at once, so the caller gets a borrowed pointer. With nothing
    // attached, the top of the stack is the bus's own device object, which the return below turns
    // into null.
    if (top)
        ObDereferenceObject(top);
    return top == pdo ? nullptr : top;
}

NTSTATUS CRig::Open(const std::u16string& link, HANDLE* handle) {
    return win_computer::OpenFilter(m_Process, link, handle);
}

void CRig::Close(HANDLE handle) {
    HxCloseHandle(m_Process, handle);
}

}  // namespace miniport_rig

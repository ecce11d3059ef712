// Init under low memory: every allocation Init makes fails in turn, and every allocation under
// the miniport's tags; each failure is answered with its error and leaves neither pool nor
// registry values behind.
#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/WaveFixtures.h"

namespace {

using namespace wave_fixtures;
using WaveInitRegistry = miniport_rig::MiniportComputer;

// Presence is judged by status alone: STATUS_OBJECT_NAME_NOT_FOUND means absent, and success or
// some other error counts as present. A value too long for the 64-byte buffer is therefore still
// noticed.
bool StoredValueExists(PDEVICE_OBJECT device, PCWSTR name, LONG index) {
    UCHAR buffer[64] = {};
    return RegistryIndexedValueAccess(device, 1, buffer, sizeof buffer, name, index) !=
           STATUS_OBJECT_NAME_NOT_FOUND;
}

// Every allocation in turn, with no device started (whose own threads would meet the failures
// too) and so no registry.
TEST(WaveInitFailure, EveryFailedAllocationFailsInitCleanly) {
    for (SEngineFixture (*fixture)() : {HeadphoneOut, SpdifOut, MicrophoneIn}) {
        const SEngineFixture f = fixture();
        SCOPED_TRACE(f.Name);
        ULONG failed = 0;
        // With n = 1 the first allocation already fails; a larger n moves the first failure deeper
        // into Init, until n exceeds the number of allocations.
        for (ULONG n = 1; n < 100000; ++n) {
            // A fresh rig for each n, with Init held back until RunInit so that building the rig
            // meets no injected failures. The baseline below is read after construction because
            // the miniport object may itself own a block.
            CWaveRig wave(f, nullptr, false);
            const size_t wavc = HxPoolBlocksByTag(CKernelLibWaveCyclic::kTag);
            HxPoolFailEveryNth(n);
            const NTSTATUS status = wave.RunInit();
            // The count is read while injection is still armed, and injection ends before the
            // checks, so they and the rig's teardown run on a working pool.
            const size_t injected = HxPoolFailuresInjected();
            HxPoolFailNone();
            // Nothing was injected, so n is past the last allocation: this run was an ordinary
            // Init and must succeed.
            if (injected == 0) {
                EXPECT_EQ(status, STATUS_SUCCESS);
                break;
            }
            if (NT_SUCCESS(status))
                continue;  // a tolerated failure (the second service group)
            ++failed;
            ASSERT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
            EXPECT_EQ(HxPoolBlocksByTag(CKernelLibWaveCyclic::kTag), wavc) << n;
            EXPECT_EQ(HxPoolBlocksByTag(CKernelLibWaveCyclic::kDescriptorTag), 0u) << n;
            PPCFILTER_DESCRIPTOR d = nullptr;
            EXPECT_EQ(wave.Miniport()->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
            // Starts as a non-null marker, so a GetSubdeviceName that left the pointer untouched
            // would fail the check.
            PWSTR name = reinterpret_cast<PWSTR>(1);
            wave.Miniport()->GetSubdeviceName(&name);
            EXPECT_EQ(name, nullptr);
        }
        // Without this floor the test would pass even if Init tolerated every failure.
        EXPECT_GT(failed, 5u);
    }
    // All rigs are gone here, so the count must be zero rather than the baseline; this also covers
    // the blocks of the successful runs.
    EXPECT_EQ(HxPoolBlocksByTag(CKernelLibWaveCyclic::kTag), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CKernelLibWaveCyclic::kDescriptorTag), 0u);
}

// By tag, on a started device's registry: nothing is stored on the way.
TEST_F(WaveInitRegistry, FailuresUnderTheMiniportsTagsLeaveNoRegistryValues) {
    const ULONG port = rig.Plug("uac1-generic");
    PDEVICE_OBJECT device = miniport_rig::CRig::Fdo(port);
    ASSERT_NE(device, nullptr);
    for (SEngineFixture (*fixture)() : {HeadphoneOut, SpdifOut, MicrophoneIn}) {
        const SEngineFixture f = fixture();
        SCOPED_TRACE(f.Name);
        // Fixture types lie 256 indexes apart: a Type of 2 would give 512.
        const LONG index = LONG(f.Type * 256);
        for (ULONG tag : {CKernelLibWaveCyclic::kTag, CKernelLibWaveCyclic::kDescriptorTag}) {
            for (ULONG skip = 0; skip < 20; ++skip) {
                CWaveRig wave(f, device, false);
                const size_t wavc = HxPoolBlocksByTag(CKernelLibWaveCyclic::kTag);
                // Both tags need a baseline here, since the started device may hold blocks of its
                // own under them.
                const size_t descriptors = HxPoolBlocksByTag(CKernelLibWaveCyclic::kDescriptorTag);
                // Lets skip allocations under this tag through and fails the next one, so each
                // pass reaches one allocation further.
                HxPoolFailTag(tag, skip, 1);
                const NTSTATUS status = wave.RunInit();
                const size_t injected = HxPoolFailuresInjected();
                HxPoolFailNone();
                if (injected == 0) {
                    EXPECT_EQ(status, STATUS_SUCCESS);
                    break;
                }
                if (NT_SUCCESS(status))
                    continue;
                EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << HxTagText(tag) << " " << skip;
                EXPECT_EQ(HxPoolBlocksByTag(CKernelLibWaveCyclic::kTag), wavc);
                EXPECT_EQ(HxPoolBlocksByTag(CKernelLibWaveCyclic::kDescriptorTag), descriptors);
            }
        }
        // Checked after both tags are done, so a successful Init that ended a skip loop must not
        // have stored these values either.
        EXPECT_FALSE(StoredValueExists(device, u"CurrentFormat", index));
        EXPECT_FALSE(StoredValueExists(device, u"Environment", index));
    }
    rig.Unplug(port);
}

TEST(WaveInit, ANullPortOrAnAdapterWithoutTheInterfaceIsRefused) {
    CWaveRig wave(HeadphoneOut(), nullptr, false);
    EXPECT_EQ(wave.Miniport()->Init(nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    CWaveRig other(HeadphoneOut(), nullptr, false);
    PPORT port = nullptr;
    // A real port with its real interface leaves the adapter argument as the reason for the
    // refusal below.
    ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    PPORTWAVECYCLIC wavePort = nullptr;
    ASSERT_EQ(port->QueryInterface(IID_IPortWaveCyclic, reinterpret_cast<void**>(&wavePort)),
              STATUS_SUCCESS);
    // The port's own unknown is no adapter.
    EXPECT_NE(other.Miniport()->Init(port, nullptr, wavePort), STATUS_SUCCESS);
    // QueryInterface added a reference of its own, so the interface and the port are released
    // separately.
    wavePort->Release();
    port->Release();
}

}  // namespace

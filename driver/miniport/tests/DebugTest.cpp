/*
 * Plugs two devices in turn and prints each one's streams with their formats and terminals, then
 * the wave filters present while it is plugged in. The only check is that the adapter exists; the
 * rest is output for a person to read.
 */
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/stream/StreamEngine.h"
namespace {
using Dbg = miniport_rig::MiniportComputer;
TEST_F(Dbg, Streams) {
    for (const char* name : {"uac1-generic", "spdif-out"}) {
    const ULONG port = rig.Plug(name);
    SDeviceExtension* e = GetDeviceExtension(miniport_rig::CRig::Fdo(port));
    ASSERT_TRUE(e && e->pAdapter);
    // static_cast checks nothing at run time, so this two-step downcast holds only while the
    // adapter really is a CUsbAudioDevice.
    auto* d = static_cast<CUsbAudioDevice*>(static_cast<CAudioHal*>(e->pAdapter));
    for (ULONG i = 0; i < d->GetStreamCount(); ++i) {
        IStreamEngine* s = nullptr;
        d->GetStream(i, &s);
        WCHAR n[60] = {};
        s->GetName(n);
        printf("%s dir %u type %u formats %u terms %u\n", miniport_rig::Narrow(n).c_str(), s->GetDirection(), s->GetStreamType(), s->GetFormatCount(), s->GetTerminalCount());
        for (ULONG f = 0; f < s->GetFormatCount(); ++f) { WAVEFORMATEXTENSIBLE w{}; s->GetFormat(f, &w);
          printf("  tag %x ch %u rate %u bits %u cb %u sub %08x valid %u\n", w.Format.wFormatTag, w.Format.nChannels, w.Format.nSamplesPerSec, w.Format.wBitsPerSample, w.Format.cbSize, w.SubFormat.Data1, w.Samples.wValidBitsPerSample); }
        for (ULONG t = 0; t < s->GetTerminalCount(); ++t) { PUACENTITY en = nullptr; s->GetTerminal(t, &en);
          // 99 is a marker: an entity that does not answer IID_IUacTerminal prints 99 twice, which
          // tells it apart from a real 0.
          PUACTERMINAL term = nullptr; ULONG v = 99, jacks = 99;
          if (NT_SUCCESS(en->QueryInterface(IID_IUacTerminal, (void**)&term))) { term->GetValue(&v); term->GetJackCount(&jacks, 0); term->Release(); }
          printf("  term id %u kind %d value %u jacks %u\n", en->GetId(), en->GetKind(), v, jacks); }
    }
    for (const auto& f : miniport_rig::CRig::WaveFilters()) printf("filter %s\n", miniport_rig::Narrow(f.Name).c_str());
    rig.Unplug(port);
    }
}
}

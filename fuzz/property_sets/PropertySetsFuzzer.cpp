// The property-set handlers of a 3D voice (DirectSound 3D listener and buffer, speaker
// configuration, voice manager, EAX 1.0 and 2.0, the private engine set) with fuzzed sets,
// ids, instances and buffer lengths: every GET and SET gets a buffer of exactly the fuzzed
// length, so that a handler that reads or writes past it, or reports more than it holds,
// shows. The stream manager opens and closes between requests, and a render pass follows
// each group so that what a SET stored is used.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <wdk/ke.h>

#include "driver/fx/interfaces/IEffectFilter.h"
#include "driver/fx/graph/Voice.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/graph/EaxPropertySet.h"
#include "driver/fx/tests/TestFilterHost.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

// The fuzz input picks an entry by index, so adding, removing or reordering entries changes which
// set a saved input reaches.
const GUID* const kSets[] = {
    &DSPROPSETID_Voice3DListener,
    &DSPROPSETID_Voice3DBuffer,
    &DSPROPSETID_DirectSoundSpeakerConfig,
    &DSPROPSETID_VoiceManager,
    &DSPROPSETID_EAX_ReverbProperties,
    &DSPROPSETID_EAXBUFFER_ReverbProperties,
    &DSPROPSETID_EAX20_ListenerProperties,
    &DSPROPSETID_EAX20_BufferProperties,
    &DSPROPSETID_PrivateEngine,
};

// Feeds the voice a fixed byte ramp, not zeros, so there is signal to process. It lives on
// RunOne's stack: the reference counts are constant and Release never deletes, so it must outlive
// the voice that reads it.
class CSilence : public IStreamDataSource {
public:
    explicit CSilence(ULONG frameBytes) : m_nFrameBytes(frameBytes) {}
    virtual ~CSilence() = default;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT AttachControl(IUnknown*) override { return S_OK; }
    void ReadFrames(PVOID destination, ULONG frames) override {
        BYTE* out = static_cast<BYTE*>(destination);
        for (size_t i = 0; i < size_t(frames) * m_nFrameBytes; ++i) {
            // Wraps modulo 256: bytes 0, 1, 2 are 0, 37, 74, and byte 7 is 259 - 256 = 3. Each
            // call starts the ramp again from byte 0.
            out[i] = BYTE(i * 37);
        }
    }

private:
    ULONG m_nFrameBytes;
};

// Aborting makes the fuzzer record the input as a crash; a and b are the two numbers that
// disagree.
void Fail(const char* what, ULONG a = 0, ULONG b = 0) {
    std::fprintf(stderr, "%s (%u, %u)\n", what, a, b);
    std::abort();
}

void RunOne(FuzzedDataProvider& in) {
    CTestFilterHost* host = new CTestFilterHost;
    IEffectFilter* filter = nullptr;
    if (FAILED(CreateWdmDriverContext(&filter, host, nullptr)) || !filter) {
        host->Release();
        return;
    }
    filter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 5);
    filter->SetMixChannels(8);
    filter->OpenStreamManager(44100, 2, 0);

    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = WORD(in.ConsumeBool() ? 1 : 2);
    f.nSamplesPerSec = in.ConsumeBool() ? 44100 : 22050;
    f.wBitsPerSample = 16;
    f.nBlockAlign = WORD(f.nChannels * 2);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    CSilence source(f.nBlockAlign);
    IUnknown* voice = nullptr;
    IDsDriverPropertySet* set = nullptr;
    // Success alone is not enough, since voice must also be non-null. If either test or the query
    // below fails, set stays null, the request loop is skipped and only the releases run.
    if (SUCCEEDED(filter->CreateStream(&voice, &source, &f, 1, 0, nullptr)) && voice) {
        void* p = nullptr;
        if (SUCCEEDED(voice->QueryInterface(IID_IDsDriverPropertySet, &p))) {
            set = static_cast<IDsDriverPropertySet*>(p);
        }
        void* c = nullptr;
        if (SUCCEEDED(voice->QueryInterface(IID_IVoiceControl, &c))) {
            static_cast<IVoiceControl*>(c)->Play();
            static_cast<IVoiceControl*>(c)->Release();
        }
    }
    // Each pass consumes at least the op's byte, so the loop ends with the input. Ops 0 to 6 are
    // GET, 7 to 12 SET, 13 QuerySupport, 14 a render pass and 15 opens or closes the stream
    // manager.
    while (set && in.remaining_bytes() > 0) {
        const int op = in.ConsumeIntegralInRange<int>(0, 15);
        if (op == 15) {
            if (in.ConsumeBool()) {
                filter->CloseStreamManager();
            } else {
                filter->OpenStreamManager(in.ConsumeBool() ? 44100 : 48000,
                                          in.ConsumeIntegralInRange<ULONG>(1, 7), 0);
            }
            continue;
        }
        if (op == 14) {
            KIRQL old;
            // Render runs at DISPATCH_LEVEL; the old level is restored before the sink is drained.
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            filter->Render();
            KeLowerIrql(old);
            if (host->Sink()) {
                host->Sink()->Drain(0xFFFFFFFF);
            }
            continue;
        }
        DSPROPERTY prop = {};
        prop.Set = *kSets[in.ConsumeIntegralInRange<size_t>(0, std::size(kSets) - 1)];
        // Half the choices take any 32-bit id; the others stay within 0 to 20, optionally with the
        // deferred flag, so that small ids come up often.
        prop.Id = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                   : in.ConsumeIntegralInRange<ULONG>(0, 20) |
                                         (in.ConsumeBool() ? kEaxDeferred : 0);
        prop.InstanceId = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                           : in.ConsumeIntegralInRange<ULONG>(0, 4);
        const ULONG length = in.ConsumeIntegralInRange<ULONG>(0, 128);
        std::vector<BYTE> buffer = in.ConsumeBytes<BYTE>(length);
        // ConsumeBytes returns fewer bytes when the input runs short, so the rest is zero-filled:
        // length 64 with 10 bytes left gives 10 input bytes and 54 zeros.
        buffer.resize(length);
        // A null pointer is passed only with length 0; the extra bool is consumed only in that
        // case.
        void* data = length || in.ConsumeBool() ? buffer.data() : nullptr;
        if (op < 7) {
            ULONG returned = 0;
            set->Get(&prop, nullptr, 0, data, length, &returned);
            // Checked whether or not the GET succeeded. The count starts at 0, so a handler that
            // leaves it alone passes, while 12 reported for a length of 4 aborts.
            if (returned > length) {
                Fail("a GET reported more bytes than its buffer holds", returned, length);
            }
        } else if (op < 13) {
            set->Set(&prop, nullptr, 0, data, length);
        } else {
            ULONG support = 0;
            set->QuerySupport(prop.Set, prop.Id, &support);
        }
    }
    // Interfaces go before the filter and the filter before its host; source, a local, is still
    // alive throughout.
    if (set) {
        set->Release();
    }
    if (voice) {
        voice->Release();
    }
    filter->Release();
    host->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hxfuzz::VerifierScope verifier;
    {
        FuzzedDataProvider in(data, size);
        RunOne(in);
    }
    // Runs after RunOne has released its objects and the inner block has destroyed the provider,
    // so neither is still held at the check.
    verifier.Check();
    HxDebugClear();
    return 0;
}

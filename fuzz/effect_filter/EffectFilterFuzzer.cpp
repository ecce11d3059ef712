// The effects filter driven by a fuzzed call sequence: each group of input bytes picks one
// operation of IEffectFilter, of an effect interface, of a stream (creation with a fuzzed
// format, control, format change, release) or of a 3D voice's property sets (fuzzed set, id,
// instance and buffer length), or renders a few passes at DISPATCH_LEVEL. The device must only
// receive finite samples, and after the filter's release no pool may be left and no verifier
// check may trip.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <wdk/ke.h>

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/filterdata/FilterDataFormat.h"
#include "driver/fx/interfaces/I3dl2Records.h"
#include "driver/fx/interfaces/IEffectFilter.h"
#include "driver/fx/graph/Voice.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/graph/EaxPropertySet.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/tests/PlayingFilterHost.h"
#include "driver/fx/tests/TestFilterHost.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

// Once this many streams are alive, CreateStreamOp releases index 0, the oldest, before it tries
// the new one. If that creation then fails, five are left.
constexpr size_t kMaxStreams = 6;
constexpr ULONG kMaxPropertyBytes = 96;

// What the device received, over one input.
DeviceTally g_device;

// The wave stream behind a voice: frames of pseudo-random bytes, as many per frame as the
// format the voice last accepted.
class CNoiseSource : public IStreamDataSource {
public:
    // The voice gets a pointer to this object, but the Stream record owns it. AddRef and Release
    // therefore return a fixed 1 and free nothing, and ReleaseStream or a failed creation deletes
    // the object directly.
    virtual ~CNoiseSource() = default;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT AttachControl(IUnknown*) override { return S_OK; }
    // Writes frames * frameBytes bytes, so frameBytes has to match the block size the voice
    // believes in. A larger value would run past the voice's destination and a smaller one would
    // leave part of it unwritten. The widening to size_t comes before the multiplication, so a
    // large frame count does not wrap at 32 bits.
    void ReadFrames(PVOID destination, ULONG frames) override {
        BYTE* out = static_cast<BYTE*>(destination);
        const size_t n = size_t(frames) * frameBytes;
        for (size_t i = 0; i < n; ++i) {
            // A linear congruential step that starts from 1 for each source, so a replayed input
            // hears the same noise. Bits 16 to 23 are taken because the low bits of such a
            // generator repeat quickly. The first state is 0x41C67EA6, which gives the byte 0xC6.
            m_nState = m_nState * 1103515245u + 12345u;
            out[i] = BYTE(m_nState >> 16);
        }
    }

    // Set from nBlockAlign before creation and changed again only after a successful SetFormat.
    // While it is zero, ReadFrames writes nothing.
    ULONG frameBytes = 0;

private:
    ULONG m_nState = 1;
};

// One live stream: a counted reference to the filter's object, and the source that object was
// created with, which this program owns. The source has to outlive the object.
struct Stream {
    IUnknown* object = nullptr;
    CNoiseSource* source = nullptr;
};

// The last entry is an interface id rather than a property set id, so the voice is also asked
// about a set that is none of its own.
const GUID* const kPropertySets[] = {
    &DSPROPSETID_Voice3DListener,
    &DSPROPSETID_Voice3DBuffer,
    &DSPROPSETID_DirectSoundSpeakerConfig,
    &DSPROPSETID_VoiceManager,
    &DSPROPSETID_EAX_ReverbProperties,
    &DSPROPSETID_EAXBUFFER_ReverbProperties,
    &DSPROPSETID_EAX20_ListenerProperties,
    &DSPROPSETID_EAX20_BufferProperties,
    &DSPROPSETID_PrivateEngine,
    &IID_IEffectFilter,
};

// The order matters: Run picks the opening code from the first nine entries, so 0, 8 and 21 are
// reached only through FilterOp, which draws from all twelve.
constexpr ULONG kSpeakerCodes[] = {1, 2, 3, 4, 5, 6, 7, 19, 20, 0, 8, 21};
// Callers pass the entry count, 9, to Pick by hand, so a change in length has to be carried to
// those calls. The closing zero makes a missing rate one of the choices.
constexpr ULONG kRates[] = {44100, 48000, 96000, 192000, 88200, 176400, 8000, 22050, 0};

// Plays one input against one filter. Run creates the filter, collects its interfaces and opens
// it, then lets the bytes choose among the five Op methods until they run out, and finally returns
// each reference. All choices come from the shared provider, so adding, removing or reordering a
// draw changes what existing corpus inputs mean. Once the provider is empty, an integer draw
// returns the low end of its range and a bool draw returns false, so an operation cut short still
// completes.
class Driver {
public:
    explicit Driver(const uint8_t* data, size_t size) : in(data, size) {}

    void Run();

private:
    // A word: mostly from a small range that reaches the interesting values, sometimes raw.
    ULONG Word(ULONG smallRange) {
        // One bool selects between a full 32-bit word and 0 to smallRange inclusive. Word(2) on an
        // on/off switch thus also yields 2, a value that is neither plain off nor plain on.
        return in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                : in.ConsumeIntegralInRange<uint32_t>(0, smallRange);
    }
    LONG Signed(LONG lo, LONG hi) {
        // The raw branch reinterprets the 32 bits as signed, so 0xFFFFFFFF arrives as -1 and
        // 0x80000000 as the most negative LONG.
        return in.ConsumeBool() ? LONG(in.ConsumeIntegral<uint32_t>())
                                : in.ConsumeIntegralInRange<int32_t>(lo, hi);
    }
    // A float: in range, or any bit pattern (NaN and infinities included).
    FLOAT Real(float lo, float hi) {
        // One value in eight takes the raw path. Zero is also what an exhausted provider returns,
        // and the bits drawn next are then zero too, so a drained input gives 0.0f even where lo
        // is not zero.
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            const uint32_t bits = in.ConsumeIntegral<uint32_t>();
            float f;
            // Copying the bytes keeps the bit pattern as drawn and avoids reading an integer
            // object through a float pointer.
            std::memcpy(&f, &bits, 4);
            return f;
        }
        return in.ConsumeFloatingPointInRange<float>(lo, hi);
    }
    // n must lie between 1 and the table's length: zero would wrap n - 1 to the largest size_t. A
    // smaller n than the table holds limits the draw to its first entries.
    ULONG Pick(const ULONG* table, size_t n) {
        return table[in.ConsumeIntegralInRange<size_t>(0, n - 1)];
    }

    WAVEFORMATEXTENSIBLE Format();
    void CreateStreamOp(int kind);
    // Returns null when no stream is alive. The pointer goes into the vector's storage, so it is
    // good only until a stream is added or released.
    Stream* PickStream() {
        if (streams.empty()) {
            return nullptr;
        }
        return &streams[in.ConsumeIntegralInRange<size_t>(0, streams.size() - 1)];
    }
    // The object goes first because it may still refer to its source, and the source is deleted
    // after that. Later streams move down by one index.
    void ReleaseStream(size_t i) {
        streams[i].object->Release();
        delete streams[i].source;
        streams.erase(streams.begin() + ptrdiff_t(i));
    }
    void StreamOp();
    void PropertyOp();
    void RenderOp();
    void FilterOp();
    void EffectOp();

    template <class I>
    I* Query(REFIID iid) {
        void* p = nullptr;
        if (FAILED(filter->QueryInterface(iid, &p)) || !p) {
            std::fprintf(stderr, "the filter does not answer an effect interface\n");
            std::abort();
        }
        interfaces.push_back(static_cast<IUnknown*>(p));
        return static_cast<I*>(p);
    }

    FuzzedDataProvider in;
    // Built with the global tally, which outlives this object, so LLVMFuzzerTestOneInput can still
    // read the result after the Driver is gone.
    CPlayingFilterHost host{&g_device};
    IEffectFilter* filter = nullptr;
    // The same object as filter, seen as its concrete class for the host. It holds no reference of
    // its own.
    CWdmDriverContext* context = nullptr;
    std::vector<Stream> streams;
    std::vector<IUnknown*> interfaces;

    // From here down, borrowed pointers filled in by Run. Their references sit in interfaces and
    // are released there in one loop.
    IStreamGraph* graph = nullptr;
    IGlobalReverb* reverb = nullptr;
    IFilterOption* option = nullptr;
    ISpeakerPlacement* placement = nullptr;
    IEqualizer* eq = nullptr;
    IKaraoke* karaoke = nullptr;
    IProLogicIIx* pl2 = nullptr;
    IDolbyHeadphone* dh = nullptr;
    IDolbyHeadphoneV2* dh2 = nullptr;
    IDolbySpeakerVirtualizer* dsv = nullptr;
    INeoPc* neo = nullptr;
    IVirtualSpeaker* vspk = nullptr;
    ISmartVolume* smart = nullptr;
    IGxEffect* gx = nullptr;
    IEnhancementEffects* enh = nullptr;
    IVirtualSurroundHp* vshp = nullptr;
    IVirtualSurroundSpk* vsspk = nullptr;
    IFilterOutputOptions* outopt = nullptr;
    ISfxEffect* sfx = nullptr;
};

// Builds either a consistent format or, one time in six, one whose fields are drawn independently
// and may contradict each other. Fields that are not set stay zero from the initialiser.
WAVEFORMATEXTENSIBLE Driver::Format() {
    WAVEFORMATEXTENSIBLE f = {};
    static const ULONG kBits[] = {8, 16, 24, 32, 0, 12, 64};
    static const ULONG kFormatRates[] = {44100, 48000, 22050, 8000, 96000, 192000, 11025, 1, 0};
    // An exhausted provider returns 0 here and so selects the raw branch, whose draws are then
    // zero as well: the result is an all-zero format.
    const bool raw = in.ConsumeIntegralInRange<int>(0, 5) == 0;
    const ULONG channels =
        raw ? in.ConsumeIntegral<uint16_t>() : in.ConsumeIntegralInRange<ULONG>(1, 8);
    // The count of 4 keeps consistent formats to 8, 16, 24 or 32 bits.
    const ULONG bits = raw ? in.ConsumeIntegral<uint16_t>() : Pick(kBits, 4);
    const bool extensible = in.ConsumeBool();
    f.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE
                                     : (raw ? in.ConsumeIntegral<uint16_t>() : WAVE_FORMAT_PCM);
    f.Format.nChannels = WORD(channels);
    f.Format.nSamplesPerSec = raw ? in.ConsumeIntegral<uint32_t>() : Pick(kFormatRates, 9);
    f.Format.wBitsPerSample = WORD(bits);
    // In a consistent format this is the true frame size: 6 channels of 24 bits give 6 * 24 / 8 =
    // 18 bytes. A raw value is unrelated to channels and bits, yet it still becomes the noise
    // source's frame size.
    f.Format.nBlockAlign = raw ? in.ConsumeIntegral<uint16_t>() : WORD(channels * bits / 8);
    // Derived from the two fields above even for a raw format. The product is unsigned and wraps
    // at 32 bits, so a raw rate of 0x80000000 with a block of 2 gives 0.
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    if (extensible) {
        // 22 is the number of bytes WAVEFORMATEXTENSIBLE adds after the 18 of WAVEFORMATEX, which
        // is what the extensible tag requires in cbSize.
        f.Format.cbSize = raw ? in.ConsumeIntegral<uint16_t>() : 22;
        f.Samples.wValidBitsPerSample = raw ? in.ConsumeIntegral<uint16_t>() : WORD(bits);
        f.dwChannelMask = in.ConsumeIntegral<uint32_t>();
        f.SubFormat = in.ConsumeBool() ? KSDATAFORMAT_SUBTYPE_PCM : GUID{};
    }
    return f;
}

void Driver::CreateStreamOp(int kind) {
    // New streams are appended, so index 0 is the one that has lived longest. Making room first
    // keeps the count at or below the limit whatever the creation returns.
    if (streams.size() >= kMaxStreams) {
        ReleaseStream(0);
    }
    const WAVEFORMATEXTENSIBLE f = Format();
    // The caller's format lives in a block of exactly its size, so over-reads show.
    const size_t bytes = f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(f) : 18;
    // The size follows the tag and not the way Format chose it: a raw 16-bit tag can also come out
    // as WAVE_FORMAT_EXTENSIBLE, and then all 40 bytes are copied with the extension fields still
    // zero. Other formats get the 18 bytes of WAVEFORMATEX, cbSize included.
    std::vector<BYTE> block(bytes);
    std::memcpy(block.data(), &f, bytes);
    const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(block.data());
    // Made for each kind, although the two CreateEffectStream16 calls take no source. This way
    // each Stream owns exactly one, and ReleaseStream needs no special case. The frame size is set
    // before the call, in case the source is read during creation.
    CNoiseSource* source = new CNoiseSource;
    source->frameBytes = f.Format.nBlockAlign;
    IUnknown* out = nullptr;
    HRESULT hr = E_FAIL;
    switch (kind) {
        case 0:
            hr = filter->CreateStream(&out, source, wf, in.ConsumeIntegralInRange<ULONG>(0, 1),
                                      Word(4), nullptr);
            break;
        case 1:
            hr = filter->CreateMultichannelStream(&out, source, wf, nullptr);
            break;
        case 2:
            hr = filter->CreateStereoStream(&out, source, wf, nullptr);
            break;
        case 3:
            hr = filter->CreateStereoInputA(&out, source, wf);
            break;
        case 4:
            hr = filter->CreateStereoInputB(&out, source, wf);
            break;
        case 5:
            hr = filter->CreateEffectStream16(&out);
            break;
        default:
            hr = filter->CreateEffectStream16Lite(&out);
            break;
    }
    // On success the object's reference and the source both pass to streams. Success without an
    // object is treated like a refusal: the source is deleted and nothing is stored. An object
    // returned along with a failure code aborts, since nobody would know to release it.
    if (SUCCEEDED(hr) && out) {
        streams.push_back(Stream{out, source});
    } else {
        if (out) {
            std::fprintf(stderr, "a failed creation handed out an object\n");
            std::abort();
        }
        delete source;
    }
}

// Applies one operation to a random live stream: 10 releases it, 9 changes its format, and 0 to 8
// go through IVoiceControl. A stream that does not offer the interface asked for is skipped,
// because that is not counted as an error.
void Driver::StreamOp() {
    Stream* s = PickStream();
    if (!s) {
        return;
    }
    void* p = nullptr;
    const int op = in.ConsumeIntegralInRange<int>(0, 10);
    if (op == 10) {
        // The pointer is turned back into an index because erasing works by position. After this
        // call s no longer refers to the same stream, hence the immediate return.
        ReleaseStream(size_t(s - streams.data()));
        return;
    }
    if (op == 9) {
        if (FAILED(s->object->QueryInterface(IID_IVoiceFormat, &p)) || !p) {
            return;
        }
        IVoiceFormat* format = static_cast<IVoiceFormat*>(p);
        const WAVEFORMATEXTENSIBLE f = Format();
        // The frame size follows only an accepted format. After a refusal the voice goes on
        // reading in its old one, and a changed size would make ReadFrames write the wrong number
        // of bytes.
        if (SUCCEEDED(format->SetFormat(&f.Format))) {
            s->source->frameBytes = f.Format.nBlockAlign;
        }
        // Gives back the reference that QueryInterface added. Without it the stream would survive
        // ReleaseStream and could still call a deleted source.
        format->Release();
        return;
    }
    if (FAILED(s->object->QueryInterface(IID_IVoiceControl, &p)) || !p) {
        return;
    }
    IVoiceControl* control = static_cast<IVoiceControl*>(p);
    ULONG position = 0;
    switch (op) {
        case 0:
            control->Play();
            break;
        case 1:
            control->Stop();
            break;
        case 2:
            control->Start(Word(4), Word(4), Word(4));
            break;
        case 3:
            control->SetFrequency(Word(200000));
            break;
        case 4:
            control->SetVolume(Word(65535), Word(65535));
            break;
        case 5:
            control->GetPlayPosition(&position);
            break;
        case 6:
            // The channel runs from -2 to 9, below zero and beyond the eight channels a consistent
            // format can have. The volume's small range goes past 65535, the bound used for
            // SetVolume.
            control->SetChannelVolume(Signed(-2, 9), Word(70000));
            break;
        case 7:
            control->Update(Word(2));
            break;
        default:
            control->IsAttached();
            break;
    }
    control->Release();
}

// Sends one Get, Set or QuerySupport with a drawn set, id, flags and instance to a random stream.
// Return codes are ignored since a refusal is a valid answer. What counts is memory use and the
// size a Get reports.
void Driver::PropertyOp() {
    Stream* s = PickStream();
    if (!s) {
        return;
    }
    void* p = nullptr;
    if (FAILED(s->object->QueryInterface(IID_IDsDriverPropertySet, &p)) || !p) {
        return;
    }
    IDsDriverPropertySet* set = static_cast<IDsDriverPropertySet*>(p);
    DSPROPERTY prop = {};
    prop.Set = *kPropertySets[in.ConsumeIntegralInRange<size_t>(0, std::size(kPropertySets) - 1)];
    // Either a raw id or one from 0 to 16, optionally combined with kEaxDeferred, so that small
    // ids are tried both with and without that flag.
    prop.Id = in.ConsumeBool()
                  ? in.ConsumeIntegral<uint32_t>()
                  : in.ConsumeIntegralInRange<ULONG>(0, 16) | (in.ConsumeBool() ? kEaxDeferred : 0);
    prop.Flags = in.ConsumeIntegral<uint32_t>();
    prop.InstanceId = Word(4);
    const ULONG length = in.ConsumeIntegralInRange<ULONG>(0, kMaxPropertyBytes);
    // Exactly the caller's length, so that a read or write past it shows.
    std::vector<BYTE> buffer = in.ConsumeBytes<BYTE>(length);
    // ConsumeBytes returns fewer bytes when the input runs short. The resize pads with zeros, so
    // the buffer really has the length that is passed on.
    buffer.resize(length);
    // The condition reads as (length || bool). A nonzero length therefore comes with a real buffer
    // and consumes no extra bool, while a zero length is passed with either null or the empty
    // vector's pointer.
    void* data = length || in.ConsumeBool() ? static_cast<void*>(buffer.data()) : nullptr;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            // Starts at zero so that a Get that fails without touching it passes the check below.
            // The check ignores the return code: with a length of 12, a reported 16 aborts even if
            // the call failed.
            ULONG returned = 0;
            set->Get(&prop, nullptr, 0, data, length, &returned);
            if (returned > length) {
                std::fprintf(stderr, "a GET reported %u bytes into %u\n", returned, length);
                std::abort();
            }
            break;
        }
        case 1:
            set->Set(&prop, nullptr, 0, data, length);
            break;
        default: {
            ULONG support = 0;
            set->QuerySupport(prop.Set, prop.Id, &support);
            break;
        }
    }
    set->Release();
}

// Renders one to four passes, so that state carried from one pass to the next is used as well.
void Driver::RenderOp() {
    const int passes = in.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < passes; ++i) {
        KIRQL old;
        // At this level kernel code may neither block nor touch pageable memory. Each pass raises
        // and lowers separately, and KeLowerIrql must get the level saved by its own raise.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        filter->Render();
        KeLowerIrql(old);
    }
}

void Driver::FilterOp() {
    // Values 28 to 31 have no case of their own and fall to the default, so one call in eight
    // creates a stream.
    switch (in.ConsumeIntegralInRange<int>(0, 31)) {
        case 0:
            // The code fills the low 16 bits and the drawn word sits above it: code 6 with word 3
            // gives 0x00030006. A raw word loses its upper half in the shift.
            filter->OpenStreamManager(Pick(kRates, 9), Pick(kSpeakerCodes, 12) | (Word(255) << 16),
                                      Pick(kRates, 9));
            break;
        case 1:
            filter->CloseStreamManager();
            break;
        case 2:
            // The miniport passes its own constants here (65 voices, 30 ms): plausible ranges,
            // not any word, or the pass would be asked to queue hours of output.
            filter->Initialize(in.ConsumeIntegralInRange<ULONG>(0, 128),
                               in.ConsumeIntegralInRange<ULONG>(0, 128), Word(1), Word(1),
                               LONG(Word(2)), Word(1), Word(1), Word(192000), Pick(kRates, 9),
                               in.ConsumeIntegralInRange<ULONG>(0, 100));
            break;
        case 3:
            filter->SetOutputFormat(Pick(kSpeakerCodes, 12) | (Word(255) << 16));
            break;
        case 4:
            filter->SetOutputFormatAndRate(Pick(kSpeakerCodes, 12), Pick(kRates, 9));
            break;
        case 5: {
            LONG levels[8];
            for (LONG& l : levels) {
                // The bounds are whole numbers shifted left by 16, from -6553600 to 1572864. The
                // minus sign stands outside the shift so that no negative number is shifted.
                l = Signed(-(100 << 16), 24 << 16);
            }
            filter->SetChannelLevels(levels);
            break;
        }
        case 6: {
            ULONG map[8];
            for (ULONG& m : map) {
                m = Word(9);
            }
            filter->SetChannelMap(map);
            break;
        }
        case 7:
            filter->OpenStreamManagerAgain(Pick(kRates, 9), Pick(kSpeakerCodes, 12), 0);
            break;
        case 8:
            filter->SetVSpeakerLevel(Signed(-10, 200));
            break;
        case 9: {
            // Exactly the count asked for, so that a write past it shows.
            const ULONG count = in.ConsumeIntegralInRange<ULONG>(0, 10);
            std::vector<SHORT> levels(count);
            // An empty vector may or may not return null from data(), so a count of zero is passed
            // with an explicit null.
            filter->GetChannelLevels(count ? levels.data() : nullptr, count);
            break;
        }
        case 10:
            filter->SetMixChannels(Word(10));
            break;
        case 11:
            filter->SetEnvironment(Word(2));
            break;
        case 12: {
            // Braced initialisers are evaluated from left to right, so these three draws take
            // their bytes in a fixed order. Each range starts at -1, which adds a negative value
            // to the small ones.
            const LONG triple[3] = {Signed(-1, 2), Signed(-1, 16), Signed(-1, 9)};
            filter->SetEnvironmentTriple(triple);
            break;
        }
        case 13:
            filter->SetChainOption(Word(4));
            break;
        case 14:
            filter->SetOutputSampleFormat(Word(7));
            break;
        case 15:
            filter->EnableLevelMeter(Word(2));
            break;
        case 16: {
            LONG peaks[kPeakLevelCount];
            filter->GetPeakLevels(peaks);
            break;
        }
        case 17:
            filter->SetLfeMute(Word(2));
            break;
        case 18:
            filter->SetVSpeakerBypass(Word(2));
            break;
        case 19:
            filter->EnableDither(Word(2));
            break;
        case 20: {
            BYTE record[kVersionRecordSize];
            filter->GetVersionRecord(record);
            break;
        }
        case 21:
            filter->SetProLogicGainOption(Word(2));
            break;
        case 22:
            filter->SetUpmixOption(Word(2));
            break;
        case 23:
            filter->EnableUpmix(Word(16));
            break;
        case 24:
            filter->SetHighRateSwitch(Word(2));
            break;
        case 25:
            filter->Set3dSourceFactor(Real(0.0f, 4.0f));
            break;
        case 26:
            filter->SetLevelCeilingDb(Signed(-(120 << 16), 30 << 16));
            break;
        case 27:
            filter->EffectFilterUnused12();
            filter->EffectFilterUnused15();
            break;
        default:
            CreateStreamOp(in.ConsumeIntegralInRange<int>(0, 6));
            break;
    }
}

void Driver::EffectOp() {
    // Cases 0 to 55 are spelled out, and the remaining 24 of 80 values go to the default. Adding a
    // case takes a share from the default and changes what existing inputs do.
    switch (in.ConsumeIntegralInRange<int>(0, 79)) {
        case 0:
            graph->SetGraphWord0(Word(4));
            graph->SetGraphWord1(Word(4));
            graph->SetGraphWord2(Word(4));
            break;
        case 1: {
            // Starts from the default listener so that a short read still leaves a complete
            // record. With 10 bytes left, only the first 10 bytes are replaced. The empty test
            // keeps a possibly null pointer away from memcpy.
            I3dl2ListenerRecord r = kI3dl2DefaultListener;
            if (in.ConsumeBool()) {
                std::vector<BYTE> raw = in.ConsumeBytes<BYTE>(sizeof(r));
                if (!raw.empty()) {
                    std::memcpy(&r, raw.data(), raw.size());
                }
            }
            reverb->SetGlobalReverb(&r, Word(4));
            break;
        }
        case 2:
            reverb->SetGlobalReverbPair(Signed(-10, 10), Signed(-10, 10));
            break;
        case 3:
            option->SetFilterOption(Word(4));
            break;
        case 4:
            placement->SetPlacementMode(Word(2));
            break;
        case 5:
            placement->SetSpeakerPosition(Word(10), Real(-5, 5), Real(-5, 5), Real(-5, 5));
            break;
        case 6:
            placement->SetReferenceDistance(Real(-1, 5));
            break;
        case 7: {
            LONG gain = 0;
            placement->GetSpeakerGain(Word(10), &gain);
            placement->SetSpeakerFlag(Word(10), UCHAR(Word(2)));
            placement->SpeakerPlacementUnused8();
            break;
        }
        case 8:
            eq->EnableEq(Word(2));
            break;
        case 9:
            eq->SetBandGain(Word(11), Signed(-(24 << 16), 24 << 16));
            break;
        case 10:
            eq->SetChannelBandGain(Word(9), Word(11), Signed(-(24 << 16), 24 << 16));
            break;
        case 11:
            karaoke->EnableKaraoke(Word(2));
            break;
        case 12:
            karaoke->EnableKeyShift(Word(2));
            break;
        case 13:
            karaoke->SetKeyShiftLevel(Signed(-14, 14));
            break;
        case 14:
            karaoke->EnableVocalFading(Word(2));
            break;
        case 15:
            karaoke->SetVocalFadingLevel(Signed(-5, 110));
            break;
        case 16: {
            ULONG words[kProLogicWords];
            for (ULONG& w : words) {
                w = Word(9);
            }
            // One time in sixteen the setter gets null in place of the filled array. The getter
            // then writes into the same array, which is why it is sized by kProLogicWords.
            pl2->SetProLogicParams(in.ConsumeIntegralInRange<int>(0, 15) ? words : nullptr);
            pl2->GetProLogicParams(words);
            pl2->ProLogicUnused5();
            break;
        }
        case 17:
            dh->EnableDolbyHeadphone(Word(2));
            break;
        case 18:
            dh->SetDolbyHeadphoneRoom(Word(6));
            break;
        case 19:
            dh2->EnableDolbyHeadphoneV2(Word(2));
            break;
        case 20:
            dsv->EnableDolbySpeaker(Word(2));
            break;
        case 21:
            dsv->SetDolbySpeakerRoom(Word(6));
            break;
        case 22: {
            // The ranges reach past both ends in places, such as -0.5 to 1.5 for the float, and
            // Real can add NaN or infinity. The structure is local, so the pointer is good only
            // during the call.
            const NeoParams p = {Signed(0, 1), Signed(0, 4), Real(-0.5f, 1.5f), Signed(-1, 16)};
            neo->SetNeoParams(in.ConsumeIntegralInRange<int>(0, 15) ? &p : nullptr);
            break;
        }
        case 23:
            neo->SetNeoExtra(Signed(-1, 3));
            break;
        case 24:
            vspk->SetVSpeakerMode(Word(4), Word(4));
            break;
        case 25:
            vspk->SetVSpeakerLevel(Signed(-10, 200));
            break;
        case 26:
            vspk->SetVSpeakerGain(Real(-15, 15));
            break;
        case 27:
            vspk->SetVSpeakerHead(Word(9), Signed(-2, 4));
            break;
        case 28:
            vspk->SetVSpeakerDistance(Signed(-2, 12));
            break;
        case 29:
            vspk->SetVSpeakerPosition(Word(9), Real(-200, 200), Real(-100, 100));
            break;
        case 30:
            vspk->SetVSpeakerDelays(Signed(-5, 30), Signed(-5, 30), Signed(-5, 30));
            break;
        case 31:
            smart->SetSmartVolume(Word(0xFFFF));
            break;
        case 32:
            smart->SetSmartVolumeWordB(Word(4));
            break;
        case 33:
            gx->Set3dSourceFactor(Real(0, 3));
            break;
        case 34:
            gx->Set3dSourceWord1(Signed(-1, 2));
            gx->Set3dSourceWord2(Signed(-1, 2));
            break;
        case 35:
            gx->Set3dSourceWord3(Signed(-10, 5000));
            gx->Set3dSourceWord4(Signed(-10, 400));
            gx->Set3dSourceWord5(Signed(-10, 400));
            break;
        case 36:
            enh->EnableVoiceClarity(Word(2));
            break;
        case 37:
            enh->SetVoiceClarityA(Signed(-2, 12));
            enh->SetVoiceClarityB(Signed(-2, 12));
            break;
        case 38:
            enh->EnableVirtualBass(Word(2));
            break;
        case 39:
            enh->SetVirtualBassMode(Signed(-1, 4));
            enh->SetVirtualBassA(Signed(-2, 12));
            enh->SetVirtualBassB(Signed(-2, 12));
            break;
        case 40:
            enh->EnableAudioBrilliant(Word(2));
            break;
        case 41:
            enh->SetAudioBrilliant(Signed(-2, 12));
            break;
        case 42:
            enh->EnableAdaptiveVolume(Word(2));
            break;
        case 43:
            enh->SetAdaptiveVolumeA(Signed(-2, 210));
            enh->SetAdaptiveVolumeB(Signed(-2, 12));
            break;
        case 44:
            vshp->EnableVirtualSurroundHp(Word(2));
            break;
        case 45:
            vshp->SetHpWordA(Signed(-1, 5));
            vshp->SetHpFloatA(Real(-0.5f, 1.5f));
            break;
        case 46:
            vshp->SetHpWordB(Signed(-1, 5));
            vshp->SetHpFloatB(Real(-0.5f, 1.5f));
            break;
        case 47:
            vsspk->EnableVirtualSurroundSpk(Word(2));
            break;
        case 48:
            vsspk->SetSpkFloatC(Real(-1, 11));
            vsspk->SetSpkWordA(Signed(-1, 5));
            break;
        case 49:
            vsspk->SetSpkFloatA(Real(-0.5f, 1.5f));
            vsspk->SetSpkWordB(Signed(-1, 5));
            vsspk->SetSpkFloatB(Real(-0.5f, 1.5f));
            break;
        case 50:
            outopt->SetOutputOption1(Word(4));
            outopt->SetOutputOption2(Word(4));
            break;
        case 51:
            sfx->EnableSfx(Word(2));
            break;
        case 52:
            sfx->SetSFXMode(Word(3));
            break;
        case 53:
            sfx->SetSFXSpkRoom(Word(5));
            sfx->SetSFXHpRoom(Word(4));
            break;
        case 54:
            sfx->SetSfxOptionA(Word(2));
            sfx->SetSfxOptionB(Word(2));
            sfx->SetSfxOptionC(Word(6));
            sfx->SetSfxOptionD(Word(5));
            break;
        case 55:
            sfx->SetSfxLevel(Real(-1, 7));
            break;
        default:
            // The rest of the range: the effects that render-path state hangs on most, again.
            switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                case 0:
                    sfx->EnableSfx(1);
                    break;
                case 1:
                    dh->EnableDolbyHeadphone(1);
                    break;
                case 2:
                    vshp->EnableVirtualSurroundHp(1);
                    break;
                default:
                    enh->EnableVirtualBass(1);
                    break;
            }
            break;
    }
}

// The order is fixed: create the filter, connect the host, collect the interfaces, initialise, set
// the mix and sample format, then open the stream manager. If creation fails there is nothing to
// release and Run returns quietly.
void Driver::Run() {
    if (FAILED(CreateWdmDriverContext(&filter, &host, nullptr)) || !filter) {
        return;
    }
    context = static_cast<CWdmDriverContext*>(filter);
    host.SetFilter(context);
    graph = Query<IStreamGraph>(IID_IStreamGraph);
    reverb = Query<IGlobalReverb>(IID_IGlobalReverb);
    option = Query<IFilterOption>(IID_IFilterOption);
    placement = Query<ISpeakerPlacement>(IID_ISpeakerPlacement);
    eq = Query<IEqualizer>(IID_IEqualizer);
    karaoke = Query<IKaraoke>(IID_IKaraoke);
    pl2 = Query<IProLogicIIx>(IID_IProLogicIIx);
    dh = Query<IDolbyHeadphone>(IID_IDolbyHeadphone);
    dh2 = Query<IDolbyHeadphoneV2>(IID_IDolbyHeadphoneV2);
    dsv = Query<IDolbySpeakerVirtualizer>(IID_IDolbySpeakerVirtualizer);
    neo = Query<INeoPc>(IID_INeoPc);
    vspk = Query<IVirtualSpeaker>(IID_IVirtualSpeaker);
    smart = Query<ISmartVolume>(IID_ISmartVolume);
    gx = Query<IGxEffect>(IID_IGxEffect);
    enh = Query<IEnhancementEffects>(IID_IEnhancementEffects);
    vshp = Query<IVirtualSurroundHp>(IID_IVirtualSurroundHp);
    vsspk = Query<IVirtualSurroundSpk>(IID_IVirtualSurroundSpk);
    outopt = Query<IFilterOutputOptions>(IID_IFilterOutputOptions);
    sfx = Query<ISfxEffect>(IID_ISfxEffect);

    // As the miniport sets it up, with a short latency so that a pass stays cheap; the first
    // byte picks the opening configuration, and float output lets the samples be checked.
    filter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 5);
    filter->SetMixChannels(8);
    filter->SetOutputSampleFormat(5);
    // FuzzedDataProvider takes integers from the back of the buffer, so this is the input's last
    // byte, which matters when a seed is written by hand. Bit 0 selects the rate and the remaining
    // bits the speaker code: 0x0D gives 44100 and index 6, code 7, while 0x14 gives 48000 and
    // index 10 % 9 = 1, code 2.
    const uint8_t first = in.ConsumeIntegral<uint8_t>();
    filter->OpenStreamManager(first & 1 ? 44100 : 48000, kSpeakerCodes[(first >> 1) % 9], 0);

    // The selection below takes at least one byte per round, so the loop ends after at most as
    // many rounds as there are bytes. An operation may drain the input halfway and then finishes
    // on default draws.
    while (in.remaining_bytes() > 0) {
        // Out of eight values, filter calls, effect calls and rendering get two each, and stream
        // and property operations one each.
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
            case 1:
                FilterOp();
                break;
            case 2:
            case 3:
                EffectOp();
                break;
            case 4:
                StreamOp();
                break;
            case 5:
                PropertyOp();
                break;
            default:
                RenderOp();
                break;
        }
    }
    // The input is used up here, so the pass count comes out as 1. This one pass renders whatever
    // state the last operation left behind, and it also gives an empty input something to render.
    RenderOp();

    // Streams go first, from the back so that no entry has to move, then the interface references,
    // and the creation reference last. The check on the filter's count needs all others returned
    // before it.
    while (!streams.empty()) {
        ReleaseStream(streams.size() - 1);
    }
    for (IUnknown* i : interfaces) {
        i->Release();
    }
    // Release returns the references that remain. Anything but zero means one was leaked, for
    // instance by a stream or an interface that did not give its own back.
    if (filter->Release() != 0) {
        std::fprintf(stderr, "the filter outlived its last reference\n");
        std::abort();
    }
    host.DropSink();
}

// A small filter data file, so that every input can afford to load it: blocks for rooms 0 to
// 4 at 48000 Hz, 44100 Hz and any rate, in both processing modes, one with head filters for
// every source and a room part, one with head filters for one source.
filterdata::Bytes SmallDataFile() {
    std::vector<filterdata::Bytes> blocks;
    // A fixed start value makes the noise, and with it the whole file, the same in each process,
    // so a finding can be reproduced.
    ULONG seed = 7;
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        const ULONG rates[] = {48000, 44100, 0};
        // Rate, room and mode cycle with periods 3, 5 and 4, which share no factor, so the
        // combinations vary as i grows. Block 7, for example, has rate 44100, room 2 and mode 0.
        const ULONG rate = rates[i % 3];
        const LONG room = LONG(i % 5);
        const LONG mode = i % 4 == 3 ? 0 : 1;
        // One bit per source: block 0 marks all five, block 1 only the first, and later blocks
        // none. Those later blocks carry no coefficients, which is what keeps the file small.
        const ULONG mask = i == 0 ? 0x1F : (i == 1 ? 0x01 : 0x00);
        const bool roomPart = i == 0;
        filterdata::Bytes body;
        // Appends the raw bytes of a value to body without padding. The order of the calls below
        // is therefore the block's layout, and moving one shifts each field after it. The fields
        // ahead of the coefficients take 102 bytes.
        auto put = [&](const void* p, size_t n) {
            const BYTE* b = static_cast<const BYTE*>(p);
            body.insert(body.end(), b, b + n);
        };
        put(&rate, 4);
        put(&room, 4);
        put(&mode, 4);
        for (ULONG c = 0; c < 5; ++c) {
            const float gain = 0.2f;
            put(&gain, 4);
        }
        for (ULONG c = 0; c < 5; ++c) {
            // Source 0 gets the pair 0.5 and 0, source 2 gets 0 and 0.5, and the other three get
            // 0.5 in both places.
            const float mix[2] = {c == 2 ? 0.0f : 0.5f, c == 0 ? 0.0f : 0.5f};
            put(mix, 8);
        }
        for (ULONG p = 0; p < 12; ++p) {
            // Sizes halve with each pair of entries: 256, 256, 128, 128 and so on down to 8, 8.
            const USHORT bins = USHORT(256 >> (p / 2));
            put(&bins, 2);
        }
        body.push_back(BYTE(mask));
        body.push_back(roomPart ? 1 : 0);
        // The step of a signed 16-bit value when full scale is 1. The first tap of 16000 then
        // stands for about 0.49.
        const float scale = 1.0f / 32768.0f;
        put(&scale, 4);
        ULONG marked = 0;
        for (ULONG c = 0; c < 5; ++c) {
            marked += (mask >> c) & 1;
        }
        // The count has to agree with the mask and room flag already written. Block 0 has 5 * 2048
        // + 12288 = 22528 values, block 1 has 2048, and the others have none.
        const ULONG values = marked * 2 * 2 * 512 + (roomPart ? 12 * 2 * 512 : 0);
        for (ULONG v = 0; v < values; ++v) {
            // The upper 16 bits, taken as signed and divided by 64, give noise from -512 to 511,
            // far below the 16000 that opens each run of 512 values.
            seed = seed * 1103515245u + 12345u;
            // Decaying responses: a strong first tap, then small noise.
            const SHORT c = SHORT(v % 512 == 0 ? 16000 : SHORT(seed >> 16) / 64);
            put(&c, 2);
        }
        blocks.push_back(filterdata::Block(body, i));
    }
    return filterdata::File(blocks);
}

}  // namespace

// libFuzzer calls this once, before the first input, so the file is built and written a single
// time and shared by all inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The filter reads its data file from the system root at every creation.
    static hxfuzz::TempRoot root;
    const filterdata::Bytes file = SmallDataFile();
    root.Put(std::string("System32/") + kFilterDataName, file.data(), file.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Opened before the Driver exists and checked after it is gone, so the scope spans the
    // filter's whole life, from creation to last release.
    hxfuzz::VerifierScope verifier;
    // The tally is global and would otherwise carry a count over from the previous input.
    g_device.nonFinite = 0;
    {
        // The inner block destroys the Driver, with its host and vectors, before the checks below.
        // Anything it still held would otherwise be alive when the verifier looks.
        Driver driver(data, size);
        driver.Run();
    }
    // Tested once per input, after all passes. The abort is how libFuzzer learns of a failure and
    // saves the input that caused it.
    if (g_device.nonFinite != 0) {
        std::fprintf(stderr, "the device received %llu non-finite samples\n",
                     static_cast<unsigned long long>(g_device.nonFinite.load()));
        std::abort();
    }
    verifier.Check();
    // What the filter printed would only pile up.
    HxDebugClear();
    return 0;
}

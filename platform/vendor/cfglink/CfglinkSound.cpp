// The test sound and listening: a wave file played on an endpoint's speaker positions, and a
// capture endpoint played through the default render endpoint, both through the audio engine.
#include <cstring>

#include <windows.h>

#include "platform/contract/EffectSettings.h"
#include "platform/vendor/cfglink/CfglinkLibrary.h"
#include "platform/vendor/cfglink/CfglinkWave.h"

namespace hx::vendor::cfglink {
namespace cfglink_sound_detail {

// 16 << 20 is 16,777,216 bytes, about 87 seconds of 16-bit stereo at 48 kHz. ReadWave keeps the
// whole file in memory, so this also bounds what it allocates.
constexpr size_t kMaxWaveBytes = 16u << 20;

// A PCM 16-bit wave file's samples (interleaved) and channel count; false for anything else.
bool ReadWave(const WCHAR* path, std::vector<int16_t>* samples, ULONG* channels, ULONG* rate) {
    // Sharing for reading only makes the open fail while another handle has the file open for
    // writing.
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    std::vector<BYTE> bytes;
    BYTE chunk[65536];
    DWORD read = 0;
    // A read error ends the loop just as the end of the file does. The parser then refuses bytes
    // whose chunk was cut short.
    while (ReadFile(f, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        // Checked before the insert, so the buffer stays within the limit. A file of exactly 16
        // MiB still passes.
        if (bytes.size() + read > kMaxWaveBytes) {
            CloseHandle(f);
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    CloseHandle(f);
    return ParseTestSoundWave(bytes.data(), bytes.size(), samples, channels, rate);
}

// Plays the file's first channel on the output channels the mask names (the n-th set bit of the
// endpoint's channel mask is channel n), then silence; tells the library once when it has played.
class CTestSoundSource final : public HxAudioSource {
public:
    CTestSoundSource(CLibrary* library, std::vector<int16_t> samples, ULONG fileChannels,
                     ULONG outChannels, ULONG channelMask, ULONG positions, ULONG rate)
        : m_pLibrary(library),
          m_Samples(std::move(samples)),
          m_FileChannels(fileChannels),
          m_Out(outChannels),
          m_DrainFrames(rate / 4) {
        ULONG n = 0;
        // Walks the mask from its lowest bit and gives each set bit the next channel number. With
        // channelMask 0x33 (bits 0, 1, 4 and 5) and positions 0x10, bit 4 is the third set bit, so
        // only channel 2 plays.
        for (ULONG bit = 0; bit < 32 && n < outChannels; ++bit) {
            if (!(channelMask & (1u << bit)))
                continue;
            m_Play.push_back((positions & (1u << bit)) != 0);
            ++n;
        }
        // A mask with fewer bits than the endpoint has channels leaves the rest silent. Read
        // indexes m_Play up to m_Out, so the vector must have exactly that length.
        m_Play.resize(outChannels, false);
    }
    void Read(BYTE* data, ULONG bytes) override {
        // Clearing first makes silence the default for unselected channels, for frames after the
        // file's end and for an incomplete frame at the end of the request.
        std::memset(data, 0, bytes);
        const ULONG frameBytes = 2 * m_Out;
        for (ULONG at = 0; at + frameBytes <= bytes; at += frameBytes) {
            // The product is the index of the current frame's first channel. The parser delivers
            // whole frames only, so any index below the size is a valid start of a frame.
            if (m_Frame * m_FileChannels >= m_Samples.size()) {
                // Played once the requests in flight and the device's buffer have drained.
                if (!m_bTold && ++m_Drained >= m_DrainFrames) {
                    // Set before posting, so later reads go on giving silence without a second
                    // message. At 48 kHz m_DrainFrames is 12000, so the post comes with the
                    // 12000th silent frame.
                    m_bTold = true;
                    m_pLibrary->Post(-2, 0);
                }
                continue;
            }
            const int16_t v = m_Samples[m_Frame * m_FileChannels];
            for (ULONG c = 0; c < m_Out; ++c)
                if (m_Play[c])
                    std::memcpy(data + at + 2 * c, &v, 2);
            ++m_Frame;
        }
    }

private:
    // Not owned: the library holds the stream that holds this source, and must outlive it.
    CLibrary* m_pLibrary;
    std::vector<int16_t> m_Samples;
    ULONG m_FileChannels, m_Out;
    std::vector<bool> m_Play;
    size_t m_Frame = 0;
    ULONG m_DrainFrames, m_Drained = 0;
    bool m_bTold = false;
};

// Capture frames handed to the render side; silence when the capture side is behind.
class CRelay final : public HxAudioSource, public HxAudioSink {
public:
    // Both sides carry interleaved 16-bit samples. The capture engine calls Write and the render
    // engine calls Read, so m_Lock guards the queue between them.
    CRelay(ULONG inChannels, ULONG outChannels) : m_In(inChannels), m_Out(outChannels) {}
    void Write(const BYTE* data, ULONG bytes) override {
        std::lock_guard hold(m_Lock);
        // Bytes beyond the last whole frame are dropped, which keeps the queue's length a multiple
        // of m_In.
        const ULONG frames = bytes / (2 * m_In);
        for (ULONG f = 0; f < frames; ++f)
            for (ULONG c = 0; c < m_In; ++c) {
                int16_t v;
                std::memcpy(&v, data + (f * m_In + c) * 2, 2);
                m_Queue.push_back(v);
            }
        // The limit counts samples: 96000 for two channels. It is a multiple of m_In, as is the
        // queue's length, so dropping the oldest samples removes whole frames and the channels
        // don't swap.
        while (m_Queue.size() > 48000 * m_In)  // at most a second behind
            m_Queue.pop_front();
    }
    void Read(BYTE* data, ULONG bytes) override {
        std::memset(data, 0, bytes);
        std::lock_guard hold(m_Lock);
        const ULONG frames = bytes / (2 * m_Out);
        // Stops when less than one input frame is queued; the rest of the buffer keeps the zeros
        // written above.
        for (ULONG f = 0; f < frames && m_Queue.size() >= m_In; ++f) {
            for (ULONG c = 0; c < m_In; ++c) {
                const int16_t v = m_Queue.front();
                // Every input channel is taken from the queue even when the output has no place
                // for it, or the next frame would start on the wrong channel. From 2 channels to
                // 6, the first two are filled and four stay silent; from 2 to 1, the second is
                // discarded.
                m_Queue.pop_front();
                if (c < m_Out)
                    std::memcpy(data + (f * m_Out + c) * 2, &v, 2);
            }
        }
    }

private:
    std::mutex m_Lock;
    std::deque<int16_t> m_Queue;
    ULONG m_In, m_Out;
};

// The PCM format an endpoint's streaming pin is opened with: the device format's channels and
// rate in 16 bits (2 channels at 48 kHz when the driver has none to give).
WAVEFORMATEX StreamFormat(Endpoint& ep, ULONG* channelMask) {
    WAVEFORMATEXTENSIBLE device{};
    KSPROPERTY p{};
    p.Set = KSPROPSETID_EffectSettings;
    p.Id = kEffectIdCurrentFormat;
    p.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    ULONG channels = 2, rate = 48000;
    *channelMask = 3;
    // The driver's answer counts only as a whole: success, the full structure, 1 to 8 channels and
    // 8 to 192 kHz. If any test fails, channels, rate and mask all keep their defaults together.
    if (ep.adapter->Property(*ep.wave, &p, sizeof(p), &device, sizeof(device), &returned) ==
            STATUS_SUCCESS &&
        returned == sizeof(device) && device.Format.nChannels >= 1 &&
        device.Format.nChannels <= 8 && device.Format.nSamplesPerSec >= 8000 &&
        device.Format.nSamplesPerSec <= 192000) {
        // Without a usable mask the lowest bits stand in, one per channel: 6 channels give (1 <<
        // 6) - 1 = 0x3F.
        channels = device.Format.nChannels;
        rate = device.Format.nSamplesPerSec;
        *channelMask = device.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && device.dwChannelMask
                           ? device.dwChannelMask
                           : (1u << channels) - 1;
    }
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = WORD(channels);
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = 16;
    // Two bytes per sample: 6 channels at 48 kHz give 12 bytes a frame and 576000 bytes a second.
    w.nBlockAlign = WORD(2 * channels);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    return w;
}

}  // namespace cfglink_sound_detail

using namespace cfglink_sound_detail;

// Everything one running sound needs. The engines are given plain pointers to the source, the
// relay and the formats, so a Stream stays at one heap address and changes hands only by
// unique_ptr. Members are destroyed in reverse order, so the engines go before the source and
// relay they call.
struct CLibrary::Stream {
    std::unique_ptr<HxAudioSource> source;
    std::unique_ptr<CRelay> relay;
    std::unique_ptr<CHxAudioEngine> render, capture;
    WAVEFORMATEX renderFormat{}, captureFormat{};
    ~Stream() {
        // Capture stops before render. A test sound has no capture engine, hence the null check.
        // This also runs for a stream dropped after a failed Open or StartRealTime.
        for (auto* e : {capture.get(), render.get()})
            if (e) {
                e->Stop();
                e->Close();
            }
    }
};

// Returns as soon as the engine has started; the sound goes on from the engine's reads. The
// arguments and the file are checked before the old sound is closed, so a refused call leaves that
// one playing, while a device failure leaves none.
int CLibrary::PlayTestSound(const WCHAR* path, ULONG positions, const DeviceIdentity& identity) {
    if (!path)
        return kBadArguments;
    auto ep = Find(identity);
    if (!ep)
        return kUnknownIdentity;
    if (ep->flow != 0 || ep->adapter->Gone())
        return kBadArguments;
    std::vector<int16_t> samples;
    ULONG fileChannels = 0, rate = 0;
    if (!ReadWave(path, &samples, &fileChannels, &rate))
        return kBadArguments;
    // Dropping the old stream here closes its engine before the new one opens a pin, which may be
    // the same one.
    CloseTestSound();
    auto s = std::make_unique<Stream>();
    ULONG mask = 0;
    s->renderFormat = StreamFormat(*ep, &mask);
    s->source = std::make_unique<CTestSoundSource>(this, std::move(samples), fileChannels,
                                                   s->renderFormat.nChannels, mask, positions,
                                                   s->renderFormat.nSamplesPerSec);
    s->render = std::make_unique<CHxAudioEngine>(m_Process, s->source.get(), nullptr);
    HxAudioEngineConfig config;
    config.FilterLink = ep->wave->link;
    config.PinId = ep->wavePin;
    config.Format = &s->renderFormat;
    // On failure s goes out of scope, and its destructor stops and closes the engine.
    if (s->render->Open(config) != STATUS_SUCCESS || s->render->StartRealTime() != STATUS_SUCCESS)
        return kDeviceFailed;
    std::lock_guard hold(m_SoundLock);
    m_Sound = std::move(s);
    return kOk;
}

// Swaps the stream out under the lock and lets it die after the lock is released, so the engine's
// Stop and Close don't run with m_SoundLock held. With nothing playing it still returns kOk.
int CLibrary::StopTestSound() {
    std::unique_ptr<Stream> s;
    {
        std::lock_guard hold(m_SoundLock);
        s.swap(m_Sound);
    }
    return kOk;  // the engine stops as the stream goes
}

int CLibrary::CloseTestSound() {
    return StopTestSound();
}

int CLibrary::RunListen(const DeviceIdentity& identity) {
    auto source = Find(identity);
    if (!source)
        return kUnknownIdentity;
    if (source->flow != 1 || source->adapter->Gone())
        return kBadArguments;
    // The default render endpoint of the console role, when it is one of the lists'.
    std::shared_ptr<Endpoint> target;
    IMMDevice* device = nullptr;
    if (SUCCEEDED(m_pEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device)) && device) {
        LPWSTR id = nullptr;
        if (SUCCEEDED(device->GetId(&id)) && id) {
            // m_Lock covers only the walk over the list. The shared_ptr copy keeps the endpoint
            // alive once the lock is gone.
            std::lock_guard hold(m_Lock);
            for (auto& ep : m_Lists[0])
                if (ep->id == id)
                    target = ep;
        }
        CoTaskMemFree(id);
        device->Release();
    }
    if (!target || target->adapter->Gone())
        return kNotSupported;
    // Ends only an earlier listen of this same capture endpoint, before its pin is opened again;
    // other endpoints' listens go on.
    StopListen(identity);
    auto s = std::make_unique<Stream>();
    ULONG mask = 0;
    s->renderFormat = StreamFormat(*target, &mask);
    // Capture takes the render side's rate and sample size because the relay doesn't convert
    // rates. Only the channel count is fixed at 2, giving 4 bytes a frame and 192000 bytes a
    // second at 48 kHz.
    s->captureFormat = s->renderFormat;
    s->captureFormat.nChannels = 2;
    s->captureFormat.nBlockAlign = 4;
    s->captureFormat.nAvgBytesPerSec = s->captureFormat.nSamplesPerSec * 4;
    s->relay = std::make_unique<CRelay>(2, s->renderFormat.nChannels);
    s->render = std::make_unique<CHxAudioEngine>(m_Process, s->relay.get(), nullptr);
    s->capture = std::make_unique<CHxAudioEngine>(m_Process, nullptr, s->relay.get());
    HxAudioEngineConfig out;
    out.FilterLink = target->wave->link;
    out.PinId = target->wavePin;
    out.Format = &s->renderFormat;
    HxAudioEngineConfig in;
    in.FilterLink = source->wave->link;
    in.PinId = source->wavePin;
    in.Capture = true;
    in.Format = &s->captureFormat;
    // Render opens and starts first, reading silence from the relay until captured frames arrive.
    // The first failure skips the remaining steps, and the stream's destructor cleans up both
    // engines.
    if (s->render->Open(out) != STATUS_SUCCESS || s->capture->Open(in) != STATUS_SUCCESS ||
        s->render->StartRealTime() != STATUS_SUCCESS ||
        s->capture->StartRealTime() != STATUS_SUCCESS)
        return kDeviceFailed;
    std::lock_guard hold(m_SoundLock);
    // Keyed by the endpoint's handle, while StopListen searches by ulLibraryValue; the two must be
    // equal for the stream to be found again.
    m_Listens[source->handle] = std::move(s);
    return kOk;
}

// Doesn't look the endpoint up, so it also works for one that has left the lists. Nothing to stop
// counts as success.
int CLibrary::StopListen(const DeviceIdentity& identity) {
    std::unique_ptr<Stream> s;
    {
        std::lock_guard hold(m_SoundLock);
        auto it = m_Listens.find(identity.ulLibraryValue);
        if (it == m_Listens.end())
            return kOk;
        // Moved out before the erase, so the stream is destroyed after the lock is released.
        s = std::move(it->second);
        m_Listens.erase(it);
    }
    return kOk;
}

void CLibrary::StopAllSound() {
    std::unique_ptr<Stream> sound;
    std::map<ULONG, std::unique_ptr<Stream>> listens;
    {
        // Both members are emptied under one hold of the lock; the streams themselves stop
        // afterwards, as the locals are destroyed.
        std::lock_guard hold(m_SoundLock);
        sound.swap(m_Sound);
        listens.swap(m_Listens);
    }
}

// The test sound has played: its engine stops and code 8 follows.
void CLibrary::SoundEnded() {
    StopTestSound();
}

// Defined here, after Stream, because the unique_ptr members need the complete type in the
// constructor and destructor.
CLibrary::CLibrary() = default;

CLibrary::~CLibrary() {
    UnInit();
}

}  // namespace hx::vendor::cfglink

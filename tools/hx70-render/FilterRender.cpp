/*
 * Plays audio streams through the driver's effect filter inside a test host and collects what the
 * simulated device would output. RenderThroughFilter gives each input a StreamSlot with a
 * CBufferSource, points the system root at a CSandbox folder, creates the filter, switches the
 * target's effects on, opens the stream manager and starts one voice per input. Its loop then tops
 * up the sources, runs one render pass and takes the frames from the host's sink, until the wanted
 * length is reached. The setup helpers report failure as false, and later steps are then skipped
 * on the way to one shared clean-up.
 */
#include "tools/hx70-render/FilterRender.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <wdm.h>
#include <wdk/hxkernel.h>

#include "driver/fx/interfaces/IVoiceControl.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/filterdata/FilterDataFormat.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/engines/positional/Ds3dRecords.h"
#include "driver/fx/graph/EaxPropertySet.h"
#include "driver/fx/tests/TestFilterHost.h"
#include "tools/audiofile/Temporaries.h"
#include "tools/hx70-render/FormatChainRender.h"

namespace {

// The wave stream's side of the voice: silence until the stream starts, the input's frames,
// then silence. The frames are the input buffer's, or those a reader gives: the renderer puts
// them into the source's queue before each render pass, as an application writes ahead of
// the device, so that the pass itself only copies.
class CBufferSource : public IStreamDataSource {
public:
    // The samples are referred to, not copied, so the buffer must outlive the source. m_Read stays
    // empty here, which is how the other methods tell this mode from the reader mode.
    CBufferSource(const std::vector<uint8_t>& data, size_t frameBytes, size_t leadFrames)
        : m_Data(data), m_nFrameBytes(frameBytes), m_nLead(leadFrames), m_nEnd(data.size()) {}
    // Frames from `read`, `frames` of them, with at least `queueFrames` queued ahead of each
    // pass. The queue is a ring of twice that, so that nothing queued is ever moved.
    CBufferSource(const std::function<size_t(uint8_t*, size_t)>& read, size_t frames,
                  size_t frameBytes, size_t leadFrames, size_t queueFrames)
        : m_Data(m_Queue),
          m_nFrameBytes(frameBytes),
          m_nLead(leadFrames),
          m_nEnd(frames * frameBytes),
          m_Read(read) {
        // The ring's size is a whole number of frames and the reader delivers whole frames, so no
        // frame is ever split across the ring's end.
        m_Queue.resize(2 * queueFrames * frameBytes);
    }
    virtual ~CBufferSource() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        // The result pointer is cleared before an unknown interface is refused, as COM asks.
        return E_NOINTERFACE;
    }
    // Lives on the renderer's stack for the whole render.
    ULONG AddRef() override { return 1; }
    // The constant count never frees the object: RenderThroughFilter deletes each source itself,
    // after the streams and the filter have been released.
    ULONG Release() override { return 1; }

    // Before a render pass: once no more than half the ring is queued, its free room filled
    // from the reader in at most two pieces (up to the ring's end, then from its start), so
    // that the reads stay few and large.
    void TopUp() {
        const size_t ring = m_Queue.size();
        // Without a reader the frames come straight from m_Data and there is no queue to fill.
        if (!m_Read || m_nQueued > ring / 2) {
            return;
        }
        for (int piece = 0; piece < 2 && m_nRead < m_nEnd; ++piece) {
            const size_t at = (m_nHead + m_nQueued) % ring;
            // Limited both by the free room and by the distance to the ring's end. With a ring of
            // 100 bytes, head at 70 and 10 queued, the first piece is 20 bytes at 80 and the
            // second up to 70 bytes at 0.
            const size_t room = std::min(ring - m_nQueued, ring - at);
            const size_t frames = std::min(room, m_nEnd - m_nRead) / m_nFrameBytes;
            if (frames == 0) {
                break;
            }
            // The reader counts in frames, the queue's positions in bytes.
            const size_t got = m_Read(m_Queue.data() + at, frames) * m_nFrameBytes;
            m_nQueued += got;
            m_nRead += got;
            // Lowering the end to what was really read also keeps RanDry from reporting the
            // silence that follows as a shortfall.
            if (got < frames * m_nFrameBytes) {
                m_nEnd = m_nRead;  // the reader ended early: silence from there
            }
        }
    }
    // A pass wanted frames the queue did not yet hold.
    bool RanDry() const { return m_bDry; }

    void ReadFrames(PVOID destination, ULONG frames) override {
        BYTE* out = static_cast<BYTE*>(destination);
        // The start delay is used up first and may end inside a call: with 300 lead frames left
        // and 480 asked for, 300 silent frames come first, then 180 frames of the input.
        const size_t lead = std::min<size_t>(m_nLead, frames);
        std::memset(out, 0, lead * m_nFrameBytes);
        m_nLead -= lead;
        out += lead * m_nFrameBytes;
        frames -= ULONG(lead);
        const size_t want = size_t(frames) * m_nFrameBytes;
        size_t n;
        if (m_Read) {
            // Never more than is queued; what is lacking is filled with zeros at the end of the
            // method.
            n = std::min(want, m_nQueued);
            const size_t ring = m_Queue.size();
            // The queued bytes may run past the ring's end, so they are copied in up to two parts:
            // from the head to the end, then from the start.
            const size_t first = std::min(n, ring - m_nHead);
            if (first) {
                std::memcpy(out, m_Queue.data() + m_nHead, first);
            }
            if (n > first) {
                std::memcpy(out + first, m_Queue.data(), n - first);
            }
            m_nHead = (m_nHead + n) % ring;
            m_nQueued -= n;
            m_nAt += n;
            // A short pass counts as dry only while input is still due; after the last frame,
            // silence is expected. The flag stays set once raised, so the render loop can test it
            // after the pass.
            m_bDry = m_bDry || (n < want && m_nAt < m_nEnd);
        } else {
            // The comparison comes first because the sizes are unsigned: past the end the
            // subtraction would wrap to a huge number.
            const size_t have = m_nAt < m_Data.size() ? m_Data.size() - m_nAt : 0;
            n = want < have ? want : have;
            if (n) {
                std::memcpy(out, m_Data.data() + m_nAt, n);
            }
            m_nAt += n;
        }
        // Zero bytes are silence in signed PCM, so this covers both the end of the input and an
        // empty queue.
        std::memset(out + n, 0, want - n);
    }
    HRESULT AttachControl(IUnknown*) override { return S_OK; }

private:
    std::vector<uint8_t> m_Queue;
    // The caller's samples, or in reader mode the still unused reference to m_Queue.
    const std::vector<uint8_t>& m_Data;
    size_t m_nFrameBytes;
    // Silent frames still to play before the input; counted in frames, unlike the byte positions
    // below.
    size_t m_nLead;
    size_t m_nAt = 0;  // bytes of the input played
    size_t m_nEnd;     // bytes of the input
    std::function<size_t(uint8_t*, size_t)> m_Read;
    size_t m_nRead = 0;    // bytes the reader gave
    size_t m_nHead = 0;    // where the queued bytes start in the ring
    size_t m_nQueued = 0;  // bytes queued, not yet played
    bool m_bDry = false;
};

// The wave miniport's host across graph rebuilds (the global reverb's first use rebuilds the
// graph): the old sink goes when the filter asks for the next one.
class CRenderHost : public CTestFilterHost {
public:
    // Only a request for a new render sink drops the old one; other requests pass straight to the
    // base class.
    NTSTATUS CreateRenderOutput(ULONG type, IUnknown** out, IUnknown* source,
                                const WaveFormatRecord* format, PVOID context) override {
        if (type == kHostRequestRenderSink) {
            ReleaseSink();
        }
        return CTestFilterHost::CreateRenderOutput(type, out, source, format, context);
    }
};

// 3D voices play at most 16 bits: wider input is rounded to 16-bit samples.
AudioBuffer As16(const AudioBuffer& in) {
    if (in.sample == SampleKind::S16) {
        return in;
    }
    AudioBuffer out;
    out.rate = in.rate;
    out.channels = in.channels;
    out.sample = SampleKind::S16;
    const size_t n = in.Frames() * size_t(in.channels);
    out.data.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
        const double v = in.Sample(i);
        // NaN becomes silence, and the upper limit is one 16-bit step below 1: an input of 1.0
        // gives 32767, -1.0 gives -32768 and 0.5 gives 16384.
        const double scaled = std::fmax(-1.0, std::fmin(v != v ? 0.0 : v, 32767.0 / 32768.0));
        const int16_t s = int16_t(std::lrint(scaled * 32768.0));
        std::memcpy(&out.data[i * 2], &s, 2);
    }
    return out;
}

// Voices play integer PCM: float input becomes 32-bit samples.
AudioBuffer AsPcm(const AudioBuffer& in) {
    // Integer input is returned as it is, whatever its width.
    if (in.sample != SampleKind::F32) {
        return in;
    }
    AudioBuffer out;
    out.rate = in.rate;
    out.channels = in.channels;
    out.sample = SampleKind::S32;
    const size_t n = in.data.size() / 4;
    out.data.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, &in.data[i * 4], 4);
        v = v != v ? 0.0f : v;
        // Scaled in double, since a float cannot hold 2147483647 exactly and would round it up to
        // a value that overflows 32 bits. Full scale gives 2147483647 or -2147483647.
        const double scaled = std::fmax(-1.0, std::fmin(double(v), 1.0)) * 2147483647.0;
        const int32_t s = int32_t(std::lrint(scaled));
        std::memcpy(&out.data[i * 4], &s, 4);
    }
    return out;
}

// Gives the code that SetOutputSampleFormat takes. low24 matters only for 32-bit samples, and a
// kind not listed gets the default code.
ULONG SampleFormatCode(SampleKind kind, bool low24) {
    switch (kind) {
        case SampleKind::S16:
            return 0;
        case SampleKind::S24:
            return 1;
        case SampleKind::S32:
            return low24 ? 3 : 2;  // the 24-bit value sign-extended, or in the upper bytes
        default:
            return 5;
    }
}

// Used only for the report text; an unknown code is shown as a question mark and does not stop the
// render.
const char* SpeakerName(unsigned long code) {
    switch (code) {
        case 1:
            return "headphones";
        case 2:
            return "stereo";
        case 3:
            return "quad";
        case 4:
            return "two speakers";
        case 5:
            return "surround";
        case 6:
            return "5.1";
        case 7:
            return "7.1";
        case 19:
            return "six channels";
        case 20:
            return "six channels, virtual speakers";
        default:
            return "?";
    }
}

// Gives null when the filter does not offer the interface. Otherwise the caller holds a reference
// and must release it, which is why the setup functions below release before they test for
// failure.
template <class I>
I* Query(IEffectFilter* filter, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(filter->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
}

// Writes the message only on failure. In the chains of `ok = ok && Check(...)` the first failure
// skips the calls after it, so its message is the one that remains.
bool Check(HRESULT hr, const char* what, std::string* error) {
    if (FAILED(hr)) {
        char text[128];
        std::snprintf(text, sizeof(text), "%s failed (0x%08X)", what, unsigned(hr));
        *error = text;
        return false;
    }
    return true;
}

// The equaliser, smart volume, speaker shifter and virtual speaker placement of the target.
template <class Add>
bool SwitchSpeakerStagesOn(IEffectFilter* filter, const FilterTarget& t, Add add,
                           std::string* error) {
    // The band meter alone also goes through this block, with the equaliser itself switched off.
    if (!t.eqBands.empty() || t.bandMeter) {
        IEqualizer* eq = Query<IEqualizer>(filter, IID_IEqualizer);
        bool ok = eq != nullptr;
        std::string bands;
        for (const auto& b : t.eqBands) {
            // Gains are passed in 16.16 fixed point: 1.5 dB becomes 98304, -3 dB becomes -196608.
            ok = ok && Check(eq->SetBandGain(ULONG(b.first), LONG(std::lrint(b.second * 65536))),
                             "SetBandGain", error);
            // Appended piece by piece: g++ 12 at -O3 warns falsely on a chain of string sums.
            if (!bands.empty()) {
                bands += ' ';
            }
            bands += std::to_string(b.first);
            bands += ':';
            // to_string writes six decimals and five characters are kept, so -3.5 shows as -3.50.
            bands += std::to_string(b.second).substr(0, 5);
        }
        ok = ok && Check(eq->EnableEq(t.eqBands.empty() ? 0 : 1), "EnableEq", error);
        ok = ok && Check(filter->EnableLevelMeter(t.bandMeter ? 1 : 0), "EnableLevelMeter", error);
        if (eq) {
            eq->Release();
        }
        if (!ok) {
            return false;
        }
        if (!t.eqBands.empty()) {
            add("equaliser (" + bands + " dB)");
        }
        if (t.bandMeter) {
            add("band meter");
        }
    }
    // A negative smartVolume means none was chosen and a ceiling above 0 dB means no ceiling.
    // Either one alone brings the stage in; with just a ceiling the mode sent is 0.
    if (t.smartVolume >= 0 || t.levelCeilingDb <= 0) {
        ISmartVolume* sv = Query<ISmartVolume>(filter, IID_ISmartVolume);
        bool ok = sv && Check(sv->SetSmartVolume(ULONG(t.smartVolume < 0 ? 0 : t.smartVolume)),
                              "SetSmartVolume", error);
        if (ok && t.levelCeilingDb <= 0) {
            // 16.16 fixed point again: a ceiling of -6 dB is sent as -393216.
            ok = Check(filter->SetLevelCeilingDb(LONG(std::lrint(t.levelCeilingDb * 65536))),
                       "SetLevelCeilingDb", error);
        }
        if (sv) {
            sv->Release();
        }
        if (!ok) {
            return false;
        }
        add(std::string("smart volume (") + (t.smartVolume == 1 ? "levelling" : "limiting") +
            (t.levelCeilingDb <= 0
                 ? ", ceiling " + std::to_string(t.levelCeilingDb).substr(0, 5) + " dB"
                 : std::string()) +
            ")");
    }
    if (!t.shifted.empty()) {
        ISpeakerPlacement* sp = Query<ISpeakerPlacement>(filter, IID_ISpeakerPlacement);
        // The reference distance first: it gives every slot its gain from its distance.
        bool ok = sp && Check(sp->SetReferenceDistance(1.0f), "SetReferenceDistance", error);
        for (const auto& s : t.shifted) {
            ok = ok &&
                 Check(sp->SetSpeakerPosition(ULONG(s.type), FLOAT(s.x), FLOAT(s.y), FLOAT(s.z)),
                       "SetSpeakerPosition", error);
        }
        // The mode is switched on only once every position has been accepted.
        ok = ok && Check(sp->SetPlacementMode(1), "SetPlacementMode", error);
        if (sp) {
            sp->Release();
        }
        if (!ok) {
            return false;
        }
        add("speaker shifter (" + std::to_string(t.shifted.size()) + " placed)");
    }
    if (!t.placed.empty()) {
        IVirtualSpeaker* vs = Query<IVirtualSpeaker>(filter, IID_IVirtualSpeaker);
        bool ok = vs && Check(vs->SetVSpeakerMode(1, 0), "SetVSpeakerMode", error) &&
                  Check(vs->SetVSpeakerDistance(1), "SetVSpeakerDistance", error);
        for (const auto& s : t.placed) {
            // Only x and z are passed on: this interface takes no height, unlike the speaker
            // shifter above.
            ok = ok && Check(vs->SetVSpeakerPosition(ULONG(s.type), FLOAT(s.x), FLOAT(s.z)),
                             "SetVSpeakerPosition", error);
        }
        if (vs) {
            vs->Release();
        }
        if (!ok) {
            return false;
        }
        add("virtual speaker placement (" + std::to_string(t.placed.size()) + " placed)");
    }
    return true;
}

// The filter's system root for the run: a temporary folder with the filter data file in its
// System32 folder, as the driver's installation leaves it.
class CSandbox {
public:
    bool Make(const std::string& dataFile, std::string* error) {
        m_root = MakeTemporaryFolder("hx70-render");
        // With m_root empty the destructor does nothing, so a failed Make needs no clean-up by the
        // caller.
        if (m_root.empty()) {
            *error = "no temporary folder for the system root";
            return false;
        }
        // Saved before anything can fail below, because the destructor restores this value
        // whenever a folder was made.
        m_previous = HxSystemRoot();
        std::error_code ec;
        std::filesystem::create_directories(m_root + "/System32", ec);
        if (!dataFile.empty()) {
            std::filesystem::copy_file(dataFile, m_root + "/System32/" + kFilterDataName, ec);
            if (ec) {
                *error = "cannot copy the filter data file " + dataFile;
                return false;
            }
        }
        // The root is switched only when the folder is complete, so a failed copy leaves the
        // current root in place.
        HxSetSystemRoot(m_root);
        return true;
    }
    // The old root comes back before the folder is removed, so the system root never names a
    // deleted folder.
    ~CSandbox() {
        if (!m_root.empty()) {
            HxSetSystemRoot(m_previous);
            // The error_code form keeps remove_all from throwing a filesystem error out of the
            // destructor.
            std::error_code ignored;
            std::filesystem::remove_all(m_root, ignored);
            DropTemporary(m_root);
        }
    }

private:
    std::string m_root;
    std::string m_previous;
};

bool SwitchVirtualisersOn(IEffectFilter* filter, const FilterTarget& t,
                          const std::function<void(const std::string&)>& add, std::string* error) {
    // Negative is off, 1 is the headphone form, and other values take the two-speaker form. Both
    // interfaces must be present even though just one of them is switched on.
    if (t.dolby >= 0) {
        IDolbyHeadphone* hp = Query<IDolbyHeadphone>(filter, IID_IDolbyHeadphone);
        IDolbySpeakerVirtualizer* spk =
            Query<IDolbySpeakerVirtualizer>(filter, IID_IDolbySpeakerVirtualizer);
        bool ok = hp && spk;
        // Room 0 can be chosen explicitly, so only a negative room picks the default: 1 for
        // headphones, 4 for speakers.
        const int room = t.dolbyRoom >= 0 ? t.dolbyRoom : t.dolby == 1 ? 1 : 4;
        if (ok && t.dolby == 1) {
            ok = Check(hp->SetDolbyHeadphoneRoom(ULONG(room)), "SetDolbyHeadphoneRoom", error) &&
                 Check(hp->EnableDolbyHeadphone(1), "EnableDolbyHeadphone", error);
        } else if (ok) {
            ok = Check(spk->SetDolbySpeakerRoom(ULONG(room)), "SetDolbySpeakerRoom", error) &&
                 Check(spk->EnableDolbySpeaker(1), "EnableDolbySpeaker", error);
        }
        if (hp) {
            hp->Release();
        }
        if (spk) {
            spk->Release();
        }
        if (!ok) {
            return false;
        }
        add(std::string("Dolby Headphone (") + (t.dolby == 1 ? "headphones" : "two speakers") +
            ", room " + std::to_string(room) + ")");
    }
    if (t.dolbyV2) {
        IDolbyHeadphoneV2* v2 = Query<IDolbyHeadphoneV2>(filter, IID_IDolbyHeadphoneV2);
        const bool ok = v2 && Check(v2->EnableDolbyHeadphoneV2(1), "EnableDolbyHeadphoneV2", error);
        if (v2) {
            v2->Release();
        }
        if (!ok) {
            // A missing interface leaves no message, since Check was never reached; a setter that
            // failed has already written its own. This relies on the error text being empty on
            // entry.
            if (error->empty()) {
                *error = "no Dolby Headphone V2 interface";
            }
            return false;
        }
        add("Dolby Headphone V2");
    }
    if (t.vsurround >= 0) {
        // The two switches follow different rules: the centre goes on only for a positive value,
        // the bass for any value but 0, so a negative bass value still switches it on.
        const LONG centreOn = t.vsCentre > 0.0 ? 1 : 0;
        const LONG bassOn = t.vsBass != 0.0 ? 1 : 0;
        bool ok;
        // Headphones and speakers have separate interfaces with matching setters; only the speaker
        // one also takes the spread. Enabling comes last in both, after the values have been
        // accepted.
        if (t.vsurround == 1) {
            IVirtualSurroundHp* vs = Query<IVirtualSurroundHp>(filter, IID_IVirtualSurroundHp);
            ok = vs && Check(vs->SetHpWordA(centreOn), "SetHpWordA", error) &&
                 Check(vs->SetHpFloatA(FLOAT(t.vsCentre)), "SetHpFloatA", error) &&
                 Check(vs->SetHpWordB(bassOn), "SetHpWordB", error) &&
                 Check(vs->SetHpFloatB(FLOAT(t.vsBass)), "SetHpFloatB", error) &&
                 Check(vs->EnableVirtualSurroundHp(1), "EnableVirtualSurroundHp", error);
            if (vs) {
                vs->Release();
            }
        } else {
            IVirtualSurroundSpk* vs = Query<IVirtualSurroundSpk>(filter, IID_IVirtualSurroundSpk);
            ok = vs && Check(vs->SetSpkWordA(centreOn), "SetSpkWordA", error) &&
                 Check(vs->SetSpkFloatA(FLOAT(t.vsCentre)), "SetSpkFloatA", error) &&
                 Check(vs->SetSpkWordB(bassOn), "SetSpkWordB", error) &&
                 Check(vs->SetSpkFloatB(FLOAT(t.vsBass)), "SetSpkFloatB", error) &&
                 Check(vs->SetSpkFloatC(FLOAT(t.vsSpread)), "SetSpkFloatC", error) &&
                 Check(vs->EnableVirtualSurroundSpk(1), "EnableVirtualSurroundSpk", error);
            if (vs) {
                vs->Release();
            }
        }
        if (!ok) {
            if (error->empty()) {
                *error = "no virtual surround interface";
            }
            return false;
        }
        add(std::string("virtual surround (") + (t.vsurround == 1 ? "headphones" : "two speakers") +
            ")");
    }
    return true;
}

// The matrix decoders go on through their groups' setters: Pro Logic IIx with its default
// mode-2 controls (dimension 7, centre width 3, panorama off), Neo at centre gain 1 and
// dimension 7.
template <class Add>
bool SwitchDecodersOn(IEffectFilter* filter, const FilterTarget& t, Add add, std::string* error) {
    if (t.proLogic >= 0) {
        IProLogicIIx* pl = Query<IProLogicIIx>(filter, IID_IProLogicIIx);
        ULONG words[5] = {1, ULONG(t.proLogic), 7, 3, 0};
        const bool ok = pl && Check(pl->SetProLogicParams(words), "SetProLogicParams", error);
        if (pl) {
            pl->Release();
        }
        if (!ok) {
            return false;
        }
        add("Pro Logic IIx-type decoder (mode " + std::to_string(t.proLogic) + ")");
    }
    if (t.neo >= 0) {
        INeoPc* neo = Query<INeoPc>(filter, IID_INeoPc);
        const NeoParams params{1, t.neo, 1.0f, 7};
        const bool ok = neo && Check(neo->SetNeoParams(&params), "SetNeoParams", error);
        if (neo) {
            neo->Release();
        }
        if (!ok) {
            return false;
        }
        add("Neo-type decoder (mode " + std::to_string(t.neo) + ")");
    }
    return true;
}

// Switches the target's effects on through the setter interfaces, before the stream manager
// opens (as the miniport's effect-setting nodes push their stored values).
bool SwitchEffectsOn(IEffectFilter* filter, const FilterTarget& t, std::string* stages,
                     std::string* error) {
    // Collects the stage names for the report, separated by commas, in the order in which they are
    // switched on here.
    auto add = [&](const std::string& s) { *stages += (stages->empty() ? "" : ", ") + s; };
    if (t.sfx >= 0) {
        ISfxEffect* sfx = Query<ISfxEffect>(filter, IID_ISfxEffect);
        bool ok = sfx && Check(sfx->SetSFXMode(ULONG(t.sfx)), "SetSFXMode", error) &&
                  Check(t.sfx == 1 ? sfx->SetSFXHpRoom(ULONG(t.sfxRoom))
                                   : sfx->SetSFXSpkRoom(ULONG(t.sfxRoom)),
                        "the SFX room", error) &&
                  Check(sfx->SetSfxLevel(FLOAT(t.sfxLevel)), "SetSfxLevel", error) &&
                  Check(sfx->EnableSfx(1), "EnableSfx", error);
        if (sfx) {
            sfx->Release();
        }
        if (!ok) {
            return false;
        }
        add(std::string("surround headphone (") + (t.sfx == 1 ? "headphone" : "speaker") +
            " mode, room " + std::to_string(t.sfxRoom) + ")");
    }
    if (!SwitchVirtualisersOn(filter, t, add, error)) {
        return false;
    }
    if (!SwitchDecodersOn(filter, t, add, error)) {
        return false;
    }
    // Vocal fading is off when negative, but key shift has a marker value of its own, so that a
    // negative shift can be asked for.
    if (t.vocalFading >= 0 || t.keyShift != FilterTarget::kNoKeyShift) {
        IKaraoke* k = Query<IKaraoke>(filter, IID_IKaraoke);
        const bool fade = t.vocalFading >= 0, shift = t.keyShift != FilterTarget::kNoKeyShift;
        // Both halves are always set: the one not asked for gets level 0 and is switched off
        // explicitly, then the karaoke stage as a whole goes on.
        const bool ok =
            k &&
            Check(k->SetVocalFadingLevel(fade ? t.vocalFading : 0), "SetVocalFadingLevel", error) &&
            Check(k->EnableVocalFading(fade ? 1 : 0), "EnableVocalFading", error) &&
            Check(k->SetKeyShiftLevel(shift ? t.keyShift : 0), "SetKeyShiftLevel", error) &&
            Check(k->EnableKeyShift(shift ? 1 : 0), "EnableKeyShift", error) &&
            Check(k->EnableKaraoke(1), "EnableKaraoke", error);
        if (k) {
            k->Release();
        }
        if (!ok) {
            if (error->empty()) {
                *error = "no karaoke interface";
            }
            return false;
        }
        if (fade) {
            add("vocal fading (" + std::to_string(t.vocalFading) + "%)");
        }
        if (shift) {
            add("key shift (" + std::to_string(t.keyShift) + " semitones)");
        }
    }
    // Needed even when none of the four effects below is chosen: a filter without this interface
    // fails the setup.
    IEnhancementEffects* fx = Query<IEnhancementEffects>(filter, IID_IEnhancementEffects);
    if (!fx) {
        *error = "no enhancement interface";
        return false;
    }
    // As with the effects after it, a negative level means off, and the values are set before the
    // effect is enabled.
    if (t.virtualBass >= 0) {
        fx->SetVirtualBassMode(t.bassMode);
        fx->SetVirtualBassA(t.virtualBass);
        fx->SetVirtualBassB(t.bassCutoff);
        fx->EnableVirtualBass(1);
        add("Virtual Bass (level " + std::to_string(t.virtualBass) + ", " +
            std::to_string(t.bassCutoff) + " Hz)");
    }
    if (t.adaptiveVolume >= 0) {
        fx->SetAdaptiveVolumeA(t.adaptiveVolume);
        fx->EnableAdaptiveVolume(1);
        add("Adaptive Volume (level " + std::to_string(t.adaptiveVolume) + ")");
    }
    if (t.voiceClarity >= 0) {
        fx->SetVoiceClarityA(t.voiceClarity);
        fx->EnableVoiceClarity(1);
        add("Voroz Evovaru (level " + std::to_string(t.voiceClarity) + ")");
    }
    if (t.brilliance >= 0) {
        fx->SetAudioBrilliant(t.brilliance);
        fx->EnableAudioBrilliant(1);
        add("Vived Idazudero (level " + std::to_string(t.brilliance) + ")");
    }
    fx->Release();
    // Only named here for the report; RenderThroughFilter has already switched it with
    // EnableDither.
    if (t.dither) {
        add("dither");
    }
    return SwitchSpeakerStagesOn(filter, t, add, error);
}

}  // namespace

// Gives the channels per output frame, on which all byte offsets of the render depend. Codes not
// listed count as two channels, among them headphones (1), stereo (2) and two speakers (4).
int SpeakerCodeChannels(unsigned long code) {
    switch (code) {
        case 3:
        case 5:
            return 4;
        case 6:
        case 19:
        case 20:
            return 6;
        case 7:
            return 8;
        default:
            return 2;
    }
}

// Indexed by the same number that SetUpReverb sends as the listener environment, so the order must
// follow the EAX environment numbers.
const char* const kReverbPresetNames[26] = {
    "generic",    "paddedcell",    "room",       "bathroom",  "livingroom", "stoneroom",
    "auditorium", "concerthall",   "cave",       "arena",     "hangar",     "carpetedhallway",
    "hallway",    "stonecorridor", "alley",      "forest",    "city",       "mountains",
    "quarry",     "plain",         "parkinglot", "sewerpipe", "underwater", "drugged",
    "dizzy",      "psychotic"};

namespace {

// One stream as the wave miniport holds it: its samples, its data source and the voice the
// filter made for it.
struct StreamSlot {
    AudioBuffer converted;             // the input in a form the stream takes, where it needs one
    // May point into `converted` of the same slot, so a slot must not be copied or moved once this
    // is set.
    const AudioBuffer* pcm = nullptr;  // what the stream plays: the input itself or that
    WAVEFORMATEXTENSIBLE format = {};
    // Owned by the slot and deleted by hand, as its reference count does nothing.
    CBufferSource* source = nullptr;
    IUnknown* stream = nullptr;
    IVoiceControl* voice = nullptr;
};

// The property-set request of an application: one DSPROPERTY and a 4-byte value.
HRESULT SetProperty(IDsDriverPropertySet* set, const GUID& which, ULONG id, ULONG value) {
    // The value travels as the property's data; no instance data goes with it.
    DSPROPERTY p = {which, id, 0, 0};
    return set->Set(&p, nullptr, 0, &value, sizeof(value));
}

// The global reverb as an EAX application sets it up: each voice sits at the listener
// (3D processing off, so the dry signal keeps its image), and the listener's environment
// goes through the EAX 2.0 listener set of the first voice's property set.
bool SetUpReverb(std::vector<StreamSlot>& slots, int preset, std::string* error) {
    for (size_t i = 0; i < slots.size(); ++i) {
        void* p = nullptr;
        if (!Check(slots[i].stream->QueryInterface(IID_IDsDriverPropertySet, &p),
                   "the voice's property set", error)) {
            return false;
        }
        IDsDriverPropertySet* set = static_cast<IDsDriverPropertySet*>(p);
        bool ok = Check(SetProperty(set, DSPROPSETID_Voice3DBuffer, 8, DS3DMODE_DISABLE),
                        "the 3D buffer mode", error);
        // There is one listener for all voices, so the environment is sent once, through the first
        // voice, while the 3D mode is set on each.
        if (ok && i == 0) {
            ok = Check(SetProperty(set, DSPROPSETID_EAX20_ListenerProperties, 11, ULONG(preset)),
                       "the EAX 2.0 listener environment", error);
        }
        // Released before the result is tested, so that the early return holds no reference.
        set->Release();
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Mixes the streams into one output in the target's format. With an output callback `out` receives
// just the format and no samples, as each pass goes to the callback; without one it holds the
// whole render. The report's pass and frame counts are also filled when a pass fails.
bool RenderThroughFilter(const std::vector<FilterStream>& streams, const FilterTarget& target,
                         AudioBuffer* out, FilterReport* report, std::string* error,
                         const std::function<void(double)>& progress, const FilterOutput& output) {
    const bool reverb = target.reverb >= 0;
    // Sized once and never grown, because the slots hold pointers into themselves.
    std::vector<StreamSlot> slots(streams.size());
    size_t wanted = 0;  // device frames until the last stream ends
    for (size_t i = 0; i < streams.size(); ++i) {
        const AudioBuffer& in = *streams[i].audio;
        if (reverb && in.channels > 2) {
            *error = "the global reverb plays mono or stereo streams (3D voices)";
            return false;
        }
        StreamSlot& s = slots[i];
        // The 3D voices of the reverb need 16-bit input; ordinary voices take any integer width,
        // so only float is converted for them.
        const bool convert = reverb ? in.sample != SampleKind::S16 : in.sample == SampleKind::F32;
        if (convert) {
            s.converted = reverb ? As16(in) : AsPcm(in);
        }
        const bool read = bool(streams[i].read);
        // The conversions work on a whole buffer, and a reader's samples are not there yet.
        if (convert && read) {
            *error = "a stream read as it plays must be in a form the stream takes";
            for (StreamSlot& made : slots) {
                delete made.source;
            }
            return false;
        }
        s.pcm = convert ? &s.converted : &in;
        s.format = MakeChainFormat(s.pcm->rate, s.pcm->channels, s.pcm->sample);
        // The start delay is counted in the stream's own frames: 0.5 s at 44100 Hz is 22050
        // frames.
        const size_t lead = size_t(std::llround(streams[i].startSeconds * s.pcm->rate));
        const size_t frameBytes = s.pcm->BytesPerSample() * size_t(s.pcm->channels);
        const size_t inFrames = read ? streams[i].frames : s.pcm->Frames();
        if (read) {
            // A pass plays at most the device's 100 ms buffer: an eighth of a second of the
            // stream and a few blocks more is always queued ahead of it.
            const size_t queue = size_t(s.pcm->rate / 8) + 4096;
            // At 48000 Hz the queue is 6000 + 4096 = 10096 frames, and the ring holds 20192.
            s.source = new CBufferSource(streams[i].read, inFrames, frameBytes, lead, queue);
        } else {
            s.source = new CBufferSource(s.pcm->data, frameBytes, lead);
        }
        // Converts to device frames, multiplying first in 64 bits so that the division loses less
        // than one frame: 1000 frames at 44100 Hz become 1088 at 48000 Hz.
        const size_t frames =
            size_t((unsigned long long)(lead + inFrames) * target.rate / s.pcm->rate);
        wanted = std::max(wanted, frames);
        report->framesIn += inFrames;
    }

    // The tail lets echoes and delayed sound play out after the last stream ends.
    wanted += size_t(std::llround(target.tailSeconds * double(target.rate)));

    // A local object, so the temporary root lasts until this function returns, by which time the
    // filter has been released.
    CSandbox sandbox;
    const bool dataRead = target.dolby >= 0 || target.filterDataGiven;
    if (!sandbox.Make(dataRead ? target.filterData : std::string(), error)) {
        for (StreamSlot& s : slots) {
            delete s.source;
        }
        return false;
    }
    CTestFilterHost* host = new CRenderHost;
    // Stays null if creation fails, which the clean-up at the end tests for.
    IEffectFilter* filter = nullptr;
    bool ok =
        Check(CreateWdmDriverContext(&filter, host, nullptr), "CreateWdmDriverContext", error);
    // The wave miniport's set-up of its filter.
    ok = ok && Check(filter->Initialize(65, 65, 0, 0, -1, target.environment ? 1 : 0, 0, 192000,
                                        192000, 30),
                     "Initialize", error);
    ok = ok && Check(filter->SetMixChannels(8), "SetMixChannels", error);
    ok = ok && Check(filter->SetEnvironment(target.environment ? 1 : 0), "SetEnvironment", error);
    ok = ok && Check(filter->SetOutputSampleFormat(SampleFormatCode(target.sample, target.low24)),
                     "SetOutputSampleFormat", error);
    ok = ok && Check(filter->EnableDither(target.dither ? 1 : 0), "EnableDither", error);
    ok = ok && Check(filter->EnableUpmix(target.upmix ? 1 : 0), "EnableUpmix", error);
    std::string stages;
    ok = ok && SwitchEffectsOn(filter, target, &stages, error);
    ok = ok && Check(filter->OpenStreamManager(ULONG(target.rate), ULONG(target.speakerCode), 0),
                     "OpenStreamManager", error);
    // Each input becomes a stream of the stream manager with its own format; with the global
    // reverb a 3D one, which feeds the reverb.
    for (size_t i = 0; ok && i < slots.size(); ++i) {
        StreamSlot& s = slots[i];
        HRESULT hr =
            filter->CreateStream(&s.stream, s.source, &s.format.Format, reverb ? 1 : 0, 0, nullptr);
        // If CreateStream refuses a 5.1 or 7.1 input, the multichannel call is tried and its
        // result replaces the first. The reverb is left out, since it accepts at most two
        // channels.
        if (FAILED(hr) && !reverb && (s.pcm->channels == 6 || s.pcm->channels == 8)) {
            hr = filter->CreateMultichannelStream(&s.stream, s.source, &s.format.Format, nullptr);
        }
        ok = Check(hr, "CreateStream", error);
        if (ok) {
            // Null until the query succeeds, so the clean-up stops and releases only a voice that
            // was really obtained.
            void* p = nullptr;
            ok = Check(s.stream->QueryInterface(IID_IVoiceControl, &p), "the stream's control",
                       error);
            s.voice = static_cast<IVoiceControl*>(p);
        }
    }
    if (ok && reverb) {
        ok = SetUpReverb(slots, target.reverb, error);
        if (ok) {
            stages += std::string(stages.empty() ? "" : ", ") + "global reverb (EAX 2.0 " +
                      kReverbPresetNames[target.reverb] + ")";
        }
    }
    // Started only after every stream exists and the reverb is set up, so all voices begin with
    // the first pass and their lead frames alone set the offsets between them.
    for (StreamSlot& s : slots) {
        ok = ok && Check(s.voice->Play(), "Play", error);
    }

    CWdmDriverContext* context = static_cast<CWdmDriverContext*>(filter);
    const int channels = SpeakerCodeChannels(target.speakerCode);
    out->rate = target.rate;
    out->channels = channels;
    out->sample = target.sample;
    out->data.clear();
    const size_t frameBytes = BytesPerSample(target.sample) * size_t(channels);
    size_t have = 0;
    // Without an output the whole render is kept in `out`; with one, each pass's frames go
    // through one piece of room and on to it.
    std::vector<uint8_t> piece;
    if (ok) {
        // Sized for the whole render up front; the loop then writes each pass at its own offset.
        out->data.resize(output ? 0 : wanted * frameBytes);
        report->internalRate = context->InternalRate();
        const CRenderChain* chain = context->RenderChain();
        char text[256];
        std::snprintf(text, sizeof(text),
                      "%s (code %lu), %d channels at %lu Hz from a %lu Hz chain, %zu stream%s",
                      SpeakerName(target.speakerCode), target.speakerCode, channels, target.rate,
                      (unsigned long)context->InternalRate(), slots.size(),
                      slots.size() == 1 ? "" : "s");
        // Filled in before the checks below, so the report describes the chain even when an engine
        // turns out to be missing.
        report->chain = text;
        report->chain += "; stages: " + (stages.empty() ? std::string("none") : stages);
        // Accepted setters do not prove that an engine was built, so the finished chain is asked
        // for the Dolby ones; without this the render would go on with the stage absent.
        if (!chain) {
            *error = "the stream manager built no render chain";
            ok = false;
        } else if (target.dolby >= 0 && !chain->DolbyHeadphone()) {
            *error = "no Dolby Headphone engine (its filter data file is missing or refused)";
            ok = false;
        } else if (target.dolbyV2 && !chain->DolbyHeadphoneV2()) {
            *error = "no Dolby Headphone V2 engine (its filter data file is missing or refused)";
            ok = false;
        }
    }
    const size_t sampleBytes = BytesPerSample(target.sample);
    // Into the file's form: 7.1 in WAV order, sign-extended 24-bit values as full-scale 32-bit
    // samples.
    auto toFileForm = [&](uint8_t* data, size_t bytes) {
        if (channels == 8) {
            // The device's 7.1 order is FL FR FC LFE SL SR BL BR; files are in WAV order, the
            // backs before the sides.
            uint8_t sides[8];
            // Swaps two pairs of channels in each frame. With 16-bit samples, bytes 8 to 11
            // (sides) are saved, bytes 12 to 15 (backs) move down to 8, and the sides go to 12.
            for (size_t at = 0; at + frameBytes <= bytes; at += frameBytes) {
                uint8_t* f = data + at;
                std::memcpy(sides, f + 4 * sampleBytes, 2 * sampleBytes);
                std::memmove(f + 4 * sampleBytes, f + 6 * sampleBytes, 2 * sampleBytes);
                std::memcpy(f + 6 * sampleBytes, sides, 2 * sampleBytes);
            }
        }
        if (target.low24) {
            for (size_t i = 0; i + 4 <= bytes; i += 4) {
                uint32_t v;
                std::memcpy(&v, &data[i], 4);
                // The shift drops the copies of the sign and puts the 24 bits on top: 0x00123456
                // becomes 0x12345600, and -2 becomes -512.
                v <<= 8;
                std::memcpy(&data[i], &v, 4);
            }
        }
    };
    size_t told = 0;
    while (ok && have < wanted) {
        // The readers run here, before the interrupt level is raised, so whatever they do to fetch
        // samples stays out of the pass.
        for (StreamSlot& s : slots) {
            s.source->TopUp();
        }
        KIRQL old;
        // The pass runs at dispatch level, and the previous level is restored right after it.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        filter->Render();
        KeLowerIrql(old);
        ++report->passes;
        // A dry queue would have put silence in the middle of the audio, so the render fails
        // instead of giving a result with gaps.
        for (StreamSlot& s : slots) {
            if (s.source->RanDry()) {
                *error = "a render pass played past the frames queued for its stream";
                ok = false;
            }
        }
        CTestRenderSink* sink = host->Sink();
        const ULONG queued = sink ? sink->QueuedFrames() : 0;
        // A pass that yields no frames would leave `have` unchanged and the loop would never end.
        if (ok && queued == 0) {
            *error = "the render pass wrote nothing";
            ok = false;
        }
        if (!ok) {
            break;
        }
        // The last pass is cut to the wanted length: with 100 frames still to go and 480 queued,
        // 100 are taken and 380 drained.
        const ULONG take = ULONG(std::min<size_t>(queued, wanted - have));
        if (output) {
            // Only ever grows, so after the largest pass no more memory is allocated.
            piece.resize(std::max(piece.size(), size_t(take) * frameBytes));
            const ULONG played = sink->Play(piece.data(), take);
            // Each piece holds whole frames and is converted once, just before it is handed on.
            toFileForm(piece.data(), size_t(played) * frameBytes);
            // The callback can end the render by returning false.
            ok = output(piece.data(), played, error);
            have += played;
        } else {
            // Written in the device's form; the conversion to the file's form waits until the loop
            // is done.
            have += sink->Play(out->data.data() + have * frameBytes, take);
        }
        sink->Drain(queued - take);  // past the input's length the device still plays
        // The simulated clock moves with the audio the device played.
        if (HxClockIsManual()) {
            // In units of 100 ns: 480 frames at 48000 Hz advance the clock by 100000, which is 10
            // ms. All queued frames count, also those drained, since the device played them too.
            HxClockAdvance(LONGLONG(queued) * 10000000LL / LONGLONG(target.rate));
        }
        // About every tenth of a second of output.
        if (progress && have - told >= target.rate / 10) {
            told = have;
            progress(double(have) / double(wanted));
        }
    }
    report->framesOut = have;
    // Run once over the whole buffer. With an output the pieces were already converted, and a
    // second swap would undo the first.
    if (ok && !output) {
        toFileForm(out->data.data(), out->data.size());
    }
    if (ok && target.bandMeter) {
        LONG levels[10] = {};
        // Read while the stream manager is still open, before the clean-up below closes it.
        filter->GetPeakLevels(levels);
        for (LONG level : levels) {
            char text[16];
            // The levels are 16.16 fixed point, so 65536 prints as 1.0; a space separates the
            // bands.
            std::snprintf(text, sizeof(text), "%s%.1f", report->bandLevels.empty() ? "" : " ",
                          level / 65536.0);
            report->bandLevels += text;
        }
    }

    // Also runs after a failure, so each pointer is tested. Voices stop before their streams go,
    // and the streams before the manager is closed.
    for (StreamSlot& s : slots) {
        if (s.voice) {
            s.voice->Stop();
            s.voice->Release();
        }
        if (s.stream) {
            s.stream->Release();
        }
    }
    if (filter) {
        filter->CloseStreamManager();
        filter->Release();
    }
    host->Release();
    // The sources go last, because the streams read through plain pointers to them and their
    // Release frees nothing.
    for (StreamSlot& s : slots) {
        delete s.source;
    }
    return ok;
}

// The headphone family's two processing controls on its feature units: selector 0x8B, the
// room virtualiser of the eight-channel render stream, and selector 0x8C, the virtual
// headphone engine behind the surround-headphone wrapper with its level and room variant.
// Each is the one-byte vendor switch of the unit (on the device and in the registry), a
// device-specific node of the topology under its own name, and a sink of the render stream.
#pragma once

#include "driver/fx/virtualizers/headphone/HeadphoneRoom8to2.h"
#include "driver/uac/controls/UacVendorByteControl.h"

class CAsioSurroundHeadphone;
class CDspNonInterleaveSrc;
class CStreamPeakLimiter;

// Make-up gain of the room unit's processed path (about +9 dB); every other path has 1.0, and
// every path's ceiling is full scale.
constexpr float kHeadphoneRoomMakeUpGain = 2.8183f;

// Buffer sets: eight channels of one 512-frame block each.
constexpr ULONG kHeadphoneSetChannels = 8;
constexpr ULONG kHeadphoneSetFrames = 512;
constexpr ULONG kHeadphoneBufferTag = HX_TAG("DoHP");
constexpr ULONG kHeadphoneWrapperTag = HX_TAG("AURL");

// One table of eight channel buffers, from non-paged pool under "DoHP".
struct SHeadphoneBufferSet {
    float** ppChannels = nullptr;
    NTSTATUS Allocate();
    void Free();
};

// Folds a block into channels 0 and 1 in place by its channel count (4, 6 or 8; other counts
// are left alone); channels 2 and up keep their samples.
void MixChannelPairs(float* const* Channels, ULONG ChannelCount, ULONG Frames);
// Whether a stream format is PCM (the tag, or the extensible SubFormat's first word).
bool IsHeadphonePcmFormat(const WAVEFORMATEXTENSIBLE* Format);

// Fade state of the two paths.
enum : LONG {
    kHeadphoneFadeSteady = 1,
    kHeadphoneFadeIn = 2,   // the plain path out, then the processed path in
    kHeadphoneFadeOut = 3,  // the processed path out, then the plain path in
};
// Cross-fades channels 0 and 1 of Selected against Plain over 2 x HalfFade samples each way.
void CrossFadeHeadphonePaths(float* const* Selected, float* const* Plain, ULONG Frames,
                             ULONG HalfFade, LONG FadeState);

class CUacVirtualHeadphoneUnit;

// Both controls of one unit run on the same render stream, the room unit first. Each folds
// the stream to stereo on channels 0 and 1, so the virtual unit that follows a room unit works
// on the block as it came from the client (which the room unit hands it before its own
// processing), and writes the block only while it is switched on or fading; otherwise the
// room unit's stereo is what the device gets.
class CUacHeadphoneRoomUnit : public CUacVendorByteControl {
public:
    explicit CUacHeadphoneRoomUnit(LONG lId) : CUacVendorByteControl(lId) {}
    ~CUacHeadphoneRoomUnit() override;

    using CUacVendorByteControl::Init;
    NTSTATUS Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject);

    // ITerminalEventSink: the stream's rate and channels go to the room engine, and its rate
    // as two float channels to both limiters; every block is processed under the control's
    // spin lock; a flush clears the limiters, a stop restarts the engine and the limiters from
    // silence.
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE* Format) override;
    NTSTATUS Flush() override;
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
    NTSTATUS OnStreamStop() override;

    const HeadphoneRoomState* GetEngineState() const { return m_pEngine; }
    UCHAR GetProcessingSwitch() const { return m_ProcessingSwitch; }
    LONG GetFadeState() const { return m_lFadeState; }
    const CStreamPeakLimiter* GetProcessedLimiter() const { return m_pProcessedLimiter; }
    const CStreamPeakLimiter* GetPlainLimiter() const { return m_pPlainLimiter; }

    // The virtual unit of the same unit, which runs after this one (referenced).
    void SetFollower(CUacVirtualHeadphoneUnit* Follower);

private:
    // Takes a switch change; returns whether there was one.
    bool PickUpSwitch();

    KSPIN_LOCK m_Lock = 0;
    UCHAR m_ProcessingSwitch = 0;  // starts off: the first change turns the processing on
    volatile LONG m_lFadeState = kHeadphoneFadeSteady;
    HeadphoneRoomState* m_pEngine = nullptr;
    SHeadphoneBufferSet m_Plain;
    SHeadphoneBufferSet m_Processed;
    CStreamPeakLimiter* m_pProcessedLimiter = nullptr;
    CStreamPeakLimiter* m_pPlainLimiter = nullptr;
    CUacVirtualHeadphoneUnit* m_pFollower = nullptr;
};

class CUacVirtualHeadphoneUnit : public CUacVendorByteControl {
public:
    static constexpr ULONG kValueCount = 2;
    static constexpr ULONG kMaxLevel = 2;
    static constexpr ULONG kWorkCapacity = 16384;

    explicit CUacVirtualHeadphoneUnit(LONG lId) : CUacVendorByteControl(lId) {}
    ~CUacVirtualHeadphoneUnit() override;

    using CUacVendorByteControl::Init;
    NTSTATUS Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject);

    // Value 0: the level, 0 to 2; value 1: the room variant (the wrapper's flag).
    NTSTATUS GetValues(ULONG Index, ULONG Count, PULONG Values) override;
    NTSTATUS SetValues(ULONG Index, ULONG Count, const ULONG* Values) override;

    // ITerminalEventSink: the stream's format sets up the two format chains around the engine
    // (a format they refuse, or a rate that would need more engine frames per block than the
    // sets hold, passes the stream through unprocessed); every block runs the engine at its
    // rate and comes back at the stream's; both limiters run at the engine's rate on the
    // stream's channels. A flush or a stop clears the limiters.
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE* Format) override;
    NTSTATUS Flush() override;
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
    NTSTATUS OnStreamStop() override;

    CAsioSurroundHeadphone* GetWrapper() const { return m_pWrapper; }
    ULONG GetEngineRate() const { return m_ulEngineRate; }
    const WAVEFORMATEXTENSIBLE& GetEngineSideFormat() const { return m_EngineSide; }
    bool IsPassingThrough() const { return m_bPassThrough; }
    ULONG GetCarryCount() const { return m_ulCarryCount; }
    const CStreamPeakLimiter* GetProcessedLimiter() const { return m_pProcessedLimiter; }
    const CStreamPeakLimiter* GetPlainLimiter() const { return m_pPlainLimiter; }

    // The client's block as the room unit before it got it: the next Process works on it.
    void TakeClientBlock(float* const* Buffers, ULONG Channels, ULONG Frames);
    bool FollowsRoomUnit() const { return m_bFollowsRoom; }
    void SetFollowsRoomUnit() { m_bFollowsRoom = true; }

    // Runs Frames frames of Inputs through the chain into Outputs, at most CapacityBytes (and
    // one set's 512 frames) of output; stops when a call neither consumes nor produces, and
    // never writes over output of the same call. *Produced: the output frames.
    static NTSTATUS RunFormatChain(CDspNonInterleaveSrc* Chain, ULONG Frames, PULONG Produced,
                                   const WAVEFORMATEXTENSIBLE* InputFormat,
                                   const WAVEFORMATEXTENSIBLE* OutputFormat, float* const* Inputs,
                                   float* const* Outputs, ULONG CapacityBytes);

private:
    // Delivers Frames frames to the caller: the carried frames first, then the Produced ones;
    // a shortfall is silence at the head; what is left over is carried.
    void Deliver(float* const* Out, ULONG Channels, float* const* Produced, ULONG ProducedFrames,
                 ULONG Frames);
    void ApplyLevel(ULONG Level);
    void ApplyRoomFlag(ULONG Value);
    void StoreValue(ULONG Index);

    CAsioSurroundHeadphone* m_pWrapper = nullptr;
    CDspNonInterleaveSrc* m_pInputChain = nullptr;
    CDspNonInterleaveSrc* m_pOutputChain = nullptr;
    WAVEFORMATEXTENSIBLE m_EngineSide = {};
    WAVEFORMATEXTENSIBLE m_StreamSide = {};
    ULONG m_ulEngineRate = 44100;
    ULONG m_ulCarryCount = 0;
    bool m_bPassThrough = true;
    volatile LONG m_lFadeState = kHeadphoneFadeSteady;
    SHeadphoneBufferSet m_Plain;
    WAVEFORMATEX m_EngineFormat = {};
    ULONG m_ulValues[kValueCount] = {};
    ULONG m_ulWorkCapacity = 0;
    SHeadphoneBufferSet m_Work;
    SHeadphoneBufferSet m_Carry;
    SHeadphoneBufferSet m_Client;  // the block the room unit handed over
    ULONG m_ulClientFrames = 0;    // its frames; 0 when none is waiting
    ULONG m_ulClientChannels = 0;
    bool m_bFollowsRoom = false;
    CStreamPeakLimiter* m_pProcessedLimiter = nullptr;
    CStreamPeakLimiter* m_pPlainLimiter = nullptr;
};

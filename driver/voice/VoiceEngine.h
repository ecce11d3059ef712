// The microphone voice engine: turns the headset's 48000 Hz two-microphone stream (and, for echo
// cancellation, the played signal) into one processed voice signal, running at 16000 Hz the one
// module that the four switches select.
#pragma once

#include <ntdef.h>

#include "driver/voice/dsp/RateFilter.h"
#include "driver/voice/VoiceModuleFactory.h"
#include "driver/voice/dsp/VoiceToolbox.h"

// Called with the noise canceller's level (16.16 fixed-point dB) whenever it changes.
typedef LONG (*PFN_VOICE_LEVEL_CALLBACK)(PVOID context, LONG level);

// The engine's interface; every operation of the base fails.
class CVoiceEngineBase {
public:
    virtual ~CVoiceEngineBase() = default;

    // 16-bit stereo microphone frames (and 16-bit stereo reference frames) in, 16000 Hz 16-bit
    // stereo frames out. On entry the counts give the bytes available, on return the bytes
    // consumed and written.
    virtual NTSTATUS Process(const SHORT* mic, const SHORT* reference, ULONG* micBytes,
                             SHORT* output, ULONG* outputBytes) {
        return STATUS_UNSUCCESSFUL;
    }
    virtual NTSTATUS SetEchoCancel(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetBeamForming(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetNoiseReduction(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetNoiseCancel(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetSensitivity(int flag) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetArrayCriteria(int value) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetMicCalibration(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetPreFilter(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetPostFilter(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetDelaySearch(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetAutoGain(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetAecMode(int type) { return STATUS_UNSUCCESSFUL; }
    virtual float GetEchoDelay() { return 0.0f; }
    virtual NTSTATUS SetArrayType(int type) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetMicSpacing(float millimetres) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetDiagnosticCopies(int on) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS SetHalfRate(int on) { return STATUS_UNSUCCESSFUL; }
};

class CVoiceEngine : public CVoiceEngineBase {
public:
    static constexpr int kChunkFrames = 1024;
    static constexpr int kChunk16k = (kChunkFrames + 2) / 3;  // 342
    static constexpr int kModeArrayAec = 0;
    static constexpr int kModeTimeDomainAec = 1;
    static constexpr int kModeBeamformer = 2;
    static constexpr int kModeNoiseReducer = 3;
    static constexpr int kModeOff = 4;
    static constexpr int kModeNoiseCanceller = 5;

    CVoiceEngine(int rate, PFN_VOICE_LEVEL_CALLBACK callback, PVOID context = nullptr);
    ~CVoiceEngine() override;

    CVoiceEngine(const CVoiceEngine&) = delete;
    CVoiceEngine& operator=(const CVoiceEngine&) = delete;

    NTSTATUS Process(const SHORT* mic, const SHORT* reference, ULONG* micBytes, SHORT* output,
                     ULONG* outputBytes) override;
    NTSTATUS SetEchoCancel(int on) override;
    NTSTATUS SetBeamForming(int on) override;
    NTSTATUS SetNoiseReduction(int on) override;
    NTSTATUS SetNoiseCancel(int on) override;
    NTSTATUS SetSensitivity(int flag) override;
    NTSTATUS SetArrayCriteria(int value) override;
    NTSTATUS SetMicCalibration(int on) override;
    NTSTATUS SetPreFilter(int on) override;
    NTSTATUS SetPostFilter(int on) override;
    NTSTATUS SetDelaySearch(int on) override;
    NTSTATUS SetAutoGain(int on) override;
    NTSTATUS SetAecMode(int type) override;
    float GetEchoDelay() override;
    NTSTATUS SetArrayType(int type) override;
    NTSTATUS SetMicSpacing(float millimetres) override;
    NTSTATUS SetDiagnosticCopies(int on) override;
    NTSTATUS SetHalfRate(int on) override;
    // Processes frameCount 16-bit stereo frames in place; the reference holds 16-bit stereo
    // frames of the played signal (null: silence). The first channel comes out as the
    // band-limited first microphone, the second as the processed voice.
    NTSTATUS ProcessInPlace(SHORT* frames, const SHORT* reference, ULONG frameCount);
    // Frees the engine.
    void Destroy();

    // --- state for the owner, tools and tests -----------------------------------------------
    int GetMode() const { return m_Mode; }
    // STATUS_SUCCESS while the current mode's module runs (or the mode needs none); otherwise why
    // the engine passes the microphone signal through: STATUS_INSUFFICIENT_RESOURCES (the module
    // could not be made, or failed while running) or STATUS_NOT_IMPLEMENTED (no module of that
    // kind in this build).
    NTSTATUS GetModuleStatus() const { return m_ModuleStatus; }
    CVoiceModule* GetModule(EVoiceModuleKind kind) const { return m_pModule[int(kind)]; }
    CVoiceToolbox& Toolbox() { return m_Toolbox; }
    float GetMicSpacing() const { return m_MicSpacing; }
    int GetAecMode() const { return m_AecType; }
    int GetArrayType() const { return m_ArrayType; }
    int GetHalfRate() const { return m_HalfRate; }
    // The criteria stored for the current array type.
    int GetArrayCriteria() const {
        return m_ArrayType == 1 ? m_CriteriaBroadside : m_CriteriaEndFire;
    }
    int GetSwitchNoiseCancel() const { return m_NoiseCancel; }
    int GetSwitchBeamForming() const { return m_BeamForming; }
    int GetSwitchNoiseReduction() const { return m_NoiseReduction; }
    int GetPhase() const { return m_Phase; }
    // A different module factory (tests, tools). Takes effect at the next mode change.
    void SetModuleFactory(PFN_VOICE_MODULE_FACTORY factory) { m_pfnFactory = factory; }

    // The 16-bit copies of the last chunk's 16000 Hz signals, kept while diagnostic copies are
    // on: interleaved microphone pairs, reference samples and processed pairs, count of each.
    struct DiagnosticCopies {
        const SHORT* Mic;
        const SHORT* Reference;
        const SHORT* Processed;
        ULONG Count;
    };
    DiagnosticCopies GetDiagnosticCopies() const;

private:
    enum { kMic1, kMic2, kReference, kBuffers };
    enum {
        kDecimateMic1,
        kDecimateMic2,
        kDecimateReference,
        kInterpolate1,
        kInterpolate2,
        kHistories
    };

    void SelectMode();
    void SwitchMode(int mode);
    void SetMode(int mode);
    void FreeModules();
    CVoiceModule* MakeModule(const VoiceModuleParams& params);
    bool HasEchoCanceller() const;
    bool AnyBeamformer() const;
    // The module of the current mode, when it exists and has not failed.
    CVoiceModule* ActiveModule() const;
    // Converts t microphone (and reference) frames into the 48000 Hz buffers and decimates them;
    // returns the number of 16000 Hz samples made.
    int ConvertChunk(const SHORT* mic, const SHORT* reference, int t, bool withReference,
                     bool withSecondMic);
    // Whether the module reads the second microphone's 16 kHz signal (or diagnostic copies
    // show it); when not, its decimator only keeps its history.
    bool NeedsSecondMic(const CVoiceModule* module) const;
    // Runs the active module over n samples into output; false when it failed.
    bool RunModule(CVoiceModule* module, int n, float* output);
    void CarryChunk(int t, int n);
    void ReportLevel();

    PFN_VOICE_LEVEL_CALLBACK m_pfnLevel = nullptr;
    PVOID m_LevelContext = nullptr;
    int m_ArrayType = 1;
    int m_DiagnosticCopies = 0;
    int m_HalfRate = 0;
    CVoiceModule* m_pModule[kVoiceModuleKinds] = {};
    int m_Rate = 16000;
    float m_FullScale = 32768.0f;
    int m_AecType = 0;
    int m_Mode = kModeOff;
    float m_MicSpacing = 21.0f;
    int m_PreFilter = 1;
    int m_MicCalibration = 1;
    int m_PostFilter = 1;
    int m_CriteriaBroadside = 0;
    int m_CriteriaEndFire = 0;
    int m_EchoCancel = 0;
    int m_BeamForming = 0;
    int m_NoiseReduction = 0;
    int m_NoiseCancel = 0;
    int m_SwitchesChanged = 0;
    int m_Phase = 2;
    NTSTATUS m_ModuleStatus = STATUS_SUCCESS;
    PFN_VOICE_MODULE_FACTORY m_pfnFactory = CreateVoiceModule;
    LONG m_LastLevel = 0;  // last level reported through the callback

    // Rate conversion: two carried samples, then up to a chunk of new ones, at 48000 Hz; the
    // decimated signals at 16000 Hz (the second microphone's buffer also takes the output).
    float m_In48[kBuffers][kChunkFrames + 2] = {};
    float m_Buf16[kBuffers][kChunk16k] = {};
    float m_Out16[kChunk16k] = {};  // the module's output on the 16000 Hz path
    RateFilterHistory m_History[kHistories];

    SHORT m_DiagMic[2 * kChunk16k] = {};
    SHORT m_DiagReference[kChunk16k] = {};
    SHORT m_DiagProcessed[2 * kChunk16k] = {};
    ULONG m_DiagCount = 0;

    CVoiceToolbox m_Toolbox;
};

// Allocates (non-paged pool, tag "VOIP") and constructs an engine at 16000 Hz.
// STATUS_NOT_SUPPORTED, with *engine null, when the allocation fails.
NTSTATUS VoiceEngineCreate(CVoiceEngine** engine, PFN_VOICE_LEVEL_CALLBACK callback,
                           PVOID context = nullptr);

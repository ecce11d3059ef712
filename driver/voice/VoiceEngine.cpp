/*
 * Runs a stereo 48 kHz microphone stream, with an optional reference stream, through one voice
 * module at 16 kHz. The four on/off switches are only recorded; the next Process or ProcessInPlace
 * call turns them into a mode, frees the old module and builds the new one. Each call then works
 * in chunks: split to floats, decimate by 3, run the module, and either put out the 16 kHz voice
 * (Process) or interpolate back over the input (ProcessInPlace). Both paths share m_In48, m_Phase
 * and the filter histories, which carry unfinished samples onward, so calls on one engine must not
 * overlap.
 */
#include "driver/voice/VoiceEngine.h"

#include <ipp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr float kGuard = 1.0e-12f;  // keeps the decimators out of denormals on silence

// Clamped to the 16-bit range and truncated toward zero; NaN becomes silence.
SHORT ToSample(float v) {
    // Both range tests are false for NaN, so it falls through to the v != v test, which must
    // precede the cast because converting NaN to int is undefined. 32767.6 gives 32767 and -1.9
    // gives -1.
    if (v >= 32767.0f) {
        return 32767;
    }
    if (v <= -32768.0f) {
        return -32768;
    }
    if (v != v) {
        return 0;
    }
    return SHORT(int(v));
}

// Interleaved 16-bit pairs to two float channels.
void SplitPairs(const SHORT* pairs, float* first, float* second, int t) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= t; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * i));
        // Each 32-bit lane holds one pair, the first sample in its low half. Shifting left and
        // then arithmetically right by 16 sign-extends it: 0x0005FFFF becomes 0xFFFF0000, then -1.
        // The second sample is already in the high half and needs the right shift alone, here
        // giving 5.
        _mm_storeu_ps(first + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16)));
        _mm_storeu_ps(second + i, _mm_cvtepi32_ps(_mm_srai_epi32(v, 16)));
    }
#endif
    // Finishes the 0 to 3 pairs the vector loop leaves, or does the whole job without SSE2.
    for (; i < t; ++i) {
        first[i] = float(pairs[2 * i]);
        second[i] = float(pairs[2 * i + 1]);
    }
}

// The first sample of each pair, as SplitPairs makes it.
void FirstOfPairs(const SHORT* pairs, float* first, int t) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= t; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * i));
        _mm_storeu_ps(first + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16)));
    }
#endif
    for (; i < t; ++i) {
        first[i] = float(pairs[2 * i]);
    }
}

#if defined(__SSE2__)
// ToSample of four values as 32-bit integers.
__m128i ToSamples(__m128 v) {
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN to zero
    // The clamp has to come before the conversion: _mm_cvttps_epi32 returns 0x80000000 for values
    // beyond the 32-bit range, so a huge positive peak would end up as -32768.
    v = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
    return _mm_cvttps_epi32(v);
}
#endif

// Two float channels to interleaved 16-bit pairs, as ToSample makes them.
void JoinPairs(const float* first, const float* second, SHORT* pairs, int t) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= t; i += 8) {
        // Packing keeps the order, so a holds eight samples of the first channel and b eight of
        // the second; the two unpacks then alternate them as a0 b0 a1 b1 up to a7 b7. The values
        // are already in range, so the saturation of the pack changes nothing.
        const __m128i a = _mm_packs_epi32(ToSamples(_mm_loadu_ps(first + i)),
                                          ToSamples(_mm_loadu_ps(first + i + 4)));
        const __m128i b = _mm_packs_epi32(ToSamples(_mm_loadu_ps(second + i)),
                                          ToSamples(_mm_loadu_ps(second + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * i), _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * i + 8), _mm_unpackhi_epi16(a, b));
    }
#endif
    for (; i < t; ++i) {
        pairs[2 * i] = ToSample(first[i]);
        pairs[2 * i + 1] = ToSample(second[i]);
    }
}

int Index(EVoiceModuleKind kind) {
    return int(kind);
}

void InitSignalLibrary() {
    // Lets IPP select the code suited to the processor. The engine's constructor calls this before
    // any module can be built.
    ippStaticInit();
}
}  // namespace

CVoiceEngine::CVoiceEngine(int rate, PFN_VOICE_LEVEL_CALLBACK callback, PVOID context)
    : m_pfnLevel(callback), m_LevelContext(context), m_Rate(rate) {
    for (RateFilterHistory& h : m_History) {
        h.Reset();
    }
    InitSignalLibrary();
    SetMode(kModeOff);
    m_EchoCancel = m_BeamForming = m_NoiseReduction = m_NoiseCancel = 0;
    m_SwitchesChanged = 0;
    // Slots 0 and 1 of each m_In48 channel are for samples carried over from the last chunk. Phase
    // 2 says that none are waiting, so the first group of three begins at the first new sample.
    m_Phase = 2;
}

CVoiceEngine::~CVoiceEngine() {
    // The modules were handed m_Toolbox when they were made, so they go before its scratch and FFT
    // objects are freed.
    VoicePoolDelete(m_pModule[Index(EVoiceModuleKind::ArrayAec)]);
    VoicePoolDelete(m_pModule[Index(EVoiceModuleKind::TimeDomainAec)]);
    VoicePoolDelete(m_pModule[Index(EVoiceModuleKind::EndFireBeamformer)]);
    VoicePoolDelete(m_pModule[Index(EVoiceModuleKind::BroadsideBeamformer)]);
    VoicePoolDelete(m_pModule[Index(EVoiceModuleKind::NoiseReducer)]);
    VoicePoolDelete(m_pModule[Index(EVoiceModuleKind::NoiseCanceller)]);
    for (CVoiceModule*& m : m_pModule) {
        m = nullptr;
    }
    // This engine's own scratch and FFT objects; another engine's stay untouched.
    m_Toolbox.FreeScratch();
    m_Toolbox.FreeFftCache();
}

void CVoiceEngine::Destroy() {
    // The object is gone on return, so the caller must drop its pointer. This suits engines that
    // came from VoicePoolNew, as VoiceEngineCreate makes them.
    VoicePoolDelete(this);
}

NTSTATUS VoiceEngineCreate(CVoiceEngine** engine, PFN_VOICE_LEVEL_CALLBACK callback,
                           PVOID context) {
    if (!engine) {
        return STATUS_INVALID_PARAMETER;
    }
    *engine = VoicePoolNew<CVoiceEngine>(kVoiceTagEngine, 16000, callback, context);
    // A failed creation leaves *engine null. The rate of 16000 is what the modules work at, after
    // the decimation by 3.
    return *engine ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

// --- modes ----------------------------------------------------------------------------------

void CVoiceEngine::SelectMode() {
    // Rebuilding depends on a change of mode, not on a setter having been called. After a module
    // fault m_Mode stays as it was, so the same switches do not build the module again until
    // another mode has been selected in between.
    if (!m_SwitchesChanged) {
        return;
    }
    m_SwitchesChanged = 0;
    int mode;
    // The first match wins: noise cancelling overrides the other three switches, echo cancelling
    // with beamforming selects the array AEC, and noise reduction counts only when nothing else is
    // on.
    if (m_NoiseCancel) {
        mode = kModeNoiseCanceller;
    } else if (m_EchoCancel) {
        mode = m_BeamForming ? kModeArrayAec : kModeTimeDomainAec;
    } else if (m_BeamForming) {
        mode = kModeBeamformer;
    } else if (m_NoiseReduction) {
        mode = kModeNoiseReducer;
    } else {
        mode = kModeOff;
    }
    if (mode != m_Mode) {
        SwitchMode(mode);
    }
}

void CVoiceEngine::SwitchMode(int mode) {
    // The old module goes first, so its memory is released before the new one is allocated.
    FreeModules();
    SetMode(mode);
}

void CVoiceEngine::FreeModules() {
    static constexpr EVoiceModuleKind kOrder[] = {
        EVoiceModuleKind::ArrayAec,          EVoiceModuleKind::BroadsideBeamformer,
        EVoiceModuleKind::EndFireBeamformer, EVoiceModuleKind::TimeDomainAec,
        EVoiceModuleKind::NoiseReducer,      EVoiceModuleKind::NoiseCanceller};
    for (EVoiceModuleKind kind : kOrder) {
        VoicePoolDelete(m_pModule[Index(kind)]);
        // The setters, HasEchoCanceller and ActiveModule take a non-null slot for a live module,
        // so the pointer must not outlast the object.
        m_pModule[Index(kind)] = nullptr;
    }
}

CVoiceModule* CVoiceEngine::MakeModule(const VoiceModuleParams& params) {
    // Stands when there is no factory, or when the factory fails without writing a status.
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    CVoiceModule* module = m_pfnFactory ? m_pfnFactory(m_Toolbox, params, &status) : nullptr;
    // A module that is not ready is treated like a failed creation. The caller therefore gets
    // either a ready module, which it then owns, or null with the cause in m_ModuleStatus.
    if (module && !module->IsReady()) {
        VoicePoolDelete(module);
        module = nullptr;
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    m_ModuleStatus = module ? STATUS_SUCCESS : status;
    if (!module) {
        DbgPrint("CVoiceEngine::SetMode(%d): no module (0x%08X), passing the microphone through\n",
                 m_Mode, unsigned(status));
    }
    return module;
}

void CVoiceEngine::SetMode(int mode) {
    // Stored even if no module can be built below, so SelectMode does not try again on each
    // processing call.
    m_Mode = mode;
    m_ModuleStatus = STATUS_SUCCESS;
    const int broadside = m_ArrayType == 1 ? 1 : 0;
    // Spacing, half rate and array type enter a module only through these parameters. Their
    // setters just store a value, so a module that already exists keeps what it was built with.
    VoiceModuleParams p = {};
    p.Rate = m_Rate;
    p.FullScale = m_FullScale;
    p.AecType = m_AecType;
    p.MicSpacingMm = m_MicSpacing;
    p.BroadsideArray = broadside;
    p.WindowMs = 32.0f;
    p.FrameMs = 16.0f;
    switch (mode) {
        case kModeArrayAec:
            p.Kind = EVoiceModuleKind::ArrayAec;
            p.FilterMs = 32.0f;
            p.HalfRate = 0;
            break;
        case kModeTimeDomainAec:
            p.Kind = EVoiceModuleKind::TimeDomainAec;
            p.FilterMs = 32.0f;
            p.HalfRate = m_HalfRate;
            break;
        case kModeBeamformer:
            p.Kind = broadside ? EVoiceModuleKind::BroadsideBeamformer
                               : EVoiceModuleKind::EndFireBeamformer;
            p.FilterMs = broadside ? 6.0f : 8.0f;
            p.HalfRate = m_HalfRate;
            break;
        case kModeNoiseReducer:
            p.Kind = EVoiceModuleKind::NoiseReducer;
            p.HalfRate = 0;
            break;
        case kModeNoiseCanceller:
            p.Kind = EVoiceModuleKind::NoiseCanceller;
            p.HalfRate = m_HalfRate;
            break;
        default:
            return;
    }
    CVoiceModule* module = MakeModule(p);
    if (!module) {
        return;
    }
    m_pModule[Index(p.Kind)] = module;

    // Bring the new module up to the stored settings; the configured spacing and echo-canceller
    // type stay as the owner set them.
    SetAecMode(m_AecType);
    SetPreFilter(m_PreFilter);
    SetMicCalibration(m_MicCalibration);
    // These three ignore earlier calls: auto gain and delay search start off and the post filter
    // on, so any other choice must be made again after a mode switch. Setters that find no module
    // of their kind return STATUS_UNSUCCESSFUL, which is normal here and dropped.
    SetAutoGain(0);
    SetDelaySearch(0);
    SetPostFilter(1);
    if (CVoiceModule* nc = m_pModule[Index(EVoiceModuleKind::NoiseCanceller)]) {
        nc->SetLevelTracking(0);
        nc->SelectPreset(1);
    }
    // Storing the value again changes nothing; the call is made to forward it to the new module.
    SetArrayCriteria(m_ArrayType == 1 ? m_CriteriaBroadside : m_CriteriaEndFire);
}

bool CVoiceEngine::HasEchoCanceller() const {
    return m_pModule[Index(EVoiceModuleKind::ArrayAec)] ||
           m_pModule[Index(EVoiceModuleKind::TimeDomainAec)];
}

bool CVoiceEngine::AnyBeamformer() const {
    return m_pModule[Index(EVoiceModuleKind::ArrayAec)] ||
           m_pModule[Index(EVoiceModuleKind::EndFireBeamformer)] ||
           m_pModule[Index(EVoiceModuleKind::BroadsideBeamformer)];
}

CVoiceModule* CVoiceEngine::ActiveModule() const {
    CVoiceModule* m = nullptr;
    switch (m_Mode) {
        case kModeArrayAec:
            m = m_pModule[Index(EVoiceModuleKind::ArrayAec)];
            break;
        case kModeTimeDomainAec:
            m = m_pModule[Index(EVoiceModuleKind::TimeDomainAec)];
            break;
        case kModeBeamformer:
            // This is the array-type test by which SetMode chose the slot to fill, so the two must
            // stay in step.
            m = m_pModule[Index(m_ArrayType == 1 ? EVoiceModuleKind::BroadsideBeamformer
                                                 : EVoiceModuleKind::EndFireBeamformer)];
            break;
        case kModeNoiseReducer:
            m = m_pModule[Index(EVoiceModuleKind::NoiseReducer)];
            break;
        case kModeNoiseCanceller:
            m = m_pModule[Index(EVoiceModuleKind::NoiseCanceller)];
            break;
        default:
            break;
    }
    // A module with a fault counts as absent, which leaves callers a single null test.
    return m && NT_SUCCESS(m->GetFault()) ? m : nullptr;
}

// --- switches and settings --------------------------------------------------------------------

NTSTATUS CVoiceEngine::SetEchoCancel(int on) {
    // Nothing is built or freed here; the next processing call does that in SelectMode. The three
    // setters below work the same way.
    m_EchoCancel = on;
    m_SwitchesChanged = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetBeamForming(int on) {
    m_BeamForming = on;
    m_SwitchesChanged = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetNoiseReduction(int on) {
    m_NoiseReduction = on;
    m_SwitchesChanged = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetNoiseCancel(int on) {
    m_NoiseCancel = on;
    m_SwitchesChanged = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetSensitivity(int flag) {
    // The flag is not stored: without a beamforming module it is dropped, and SetMode does not
    // pass it to a later one.
    if (!AnyBeamformer()) {
        return STATUS_UNSUCCESSFUL;
    }
    for (EVoiceModuleKind kind : {EVoiceModuleKind::ArrayAec, EVoiceModuleKind::EndFireBeamformer,
                                  EVoiceModuleKind::BroadsideBeamformer}) {
        if (CVoiceModule* m = m_pModule[Index(kind)]) {
            m->SetSensitivity(flag);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetArrayCriteria(int value) {
    // Stored per array type before the module test, so STATUS_UNSUCCESSFUL means that no module
    // took the value now, not that it is lost. SetMode hands it to the next beamforming module
    // built for that type.
    if (m_ArrayType == 1) {
        m_CriteriaBroadside = value;
    } else {
        m_CriteriaEndFire = value;
    }
    if (!AnyBeamformer()) {
        return STATUS_UNSUCCESSFUL;
    }
    for (EVoiceModuleKind kind : {EVoiceModuleKind::ArrayAec, EVoiceModuleKind::EndFireBeamformer,
                                  EVoiceModuleKind::BroadsideBeamformer}) {
        if (CVoiceModule* m = m_pModule[Index(kind)]) {
            m->SetCriteria(value);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetMicCalibration(int on) {
    // Kept even when the call reports failure; SetMode applies it to the next module.
    m_MicCalibration = on;
    if (!AnyBeamformer()) {
        return STATUS_UNSUCCESSFUL;
    }
    for (EVoiceModuleKind kind : {EVoiceModuleKind::ArrayAec, EVoiceModuleKind::EndFireBeamformer,
                                  EVoiceModuleKind::BroadsideBeamformer}) {
        if (CVoiceModule* m = m_pModule[Index(kind)]) {
            m->SetMicCalibration(on);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetPreFilter(int on) {
    m_PreFilter = on;
    bool any = false;
    for (CVoiceModule* m : m_pModule) {
        if (m) {
            m->SetPreFilter(on);
            any = true;
        }
    }
    return any ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CVoiceEngine::SetPostFilter(int on) {
    m_PostFilter = on;
    bool any = false;
    // The noise reducer and the noise canceller are left out, so with only one of them present the
    // call fails although the value is stored.
    for (EVoiceModuleKind kind :
         {EVoiceModuleKind::ArrayAec, EVoiceModuleKind::TimeDomainAec,
          EVoiceModuleKind::EndFireBeamformer, EVoiceModuleKind::BroadsideBeamformer}) {
        if (CVoiceModule* m = m_pModule[Index(kind)]) {
            m->SetPostFilter(on);
            any = true;
        }
    }
    return any ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CVoiceEngine::SetDelaySearch(int on) {
    // Nothing is stored, and SetMode turns the search off for each new module, so this has to be
    // called once the module exists. The same goes for SetAutoGain.
    if (!HasEchoCanceller()) {
        return STATUS_UNSUCCESSFUL;
    }
    for (EVoiceModuleKind kind : {EVoiceModuleKind::ArrayAec, EVoiceModuleKind::TimeDomainAec}) {
        if (CVoiceModule* m = m_pModule[Index(kind)]) {
            m->SetDelaySearch(on);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetAutoGain(int on) {
    CVoiceModule* aec = m_pModule[Index(EVoiceModuleKind::TimeDomainAec)];
    if (!aec) {
        return STATUS_UNSUCCESSFUL;
    }
    aec->SetAutoGain(on);
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetAecMode(int type) {
    m_AecType = type;
    if (!HasEchoCanceller()) {
        return STATUS_UNSUCCESSFUL;
    }
    for (EVoiceModuleKind kind : {EVoiceModuleKind::ArrayAec, EVoiceModuleKind::TimeDomainAec}) {
        if (CVoiceModule* m = m_pModule[Index(kind)]) {
            m->SetAecType(type);
        }
    }
    return STATUS_SUCCESS;
}

float CVoiceEngine::GetEchoDelay() {
    if (CVoiceModule* m = m_pModule[Index(EVoiceModuleKind::TimeDomainAec)]) {
        return m->GetEchoDelay();
    }
    if (CVoiceModule* m = m_pModule[Index(EVoiceModuleKind::ArrayAec)]) {
        return m->GetEchoDelay();
    }
    // Zero also stands for having no echo canceller, so the value alone does not tell the two
    // cases apart.
    return 0.0f;
}

NTSTATUS CVoiceEngine::SetArrayType(int type) {
    m_ArrayType = type;
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetMicSpacing(float millimetres) {
    m_MicSpacing = millimetres;
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetDiagnosticCopies(int on) {
    m_DiagnosticCopies = on;
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::SetHalfRate(int on) {
    m_HalfRate = on;
    return STATUS_SUCCESS;
}

CVoiceEngine::DiagnosticCopies CVoiceEngine::GetDiagnosticCopies() const {
    // Describes the last chunk only, since each chunk writes from index 0 again and each
    // processing call first sets the count to 0. The microphone and processed copies hold pairs
    // and the reference copy single samples; m_DiagCount counts 16 kHz frames.
    return {m_DiagMic, m_DiagReference, m_DiagProcessed, m_DiagCount};
}

// --- processing -------------------------------------------------------------------------------

bool CVoiceEngine::NeedsSecondMic(const CVoiceModule* module) const {
    // The microphone copy interleaves both channels, so it needs the second one whatever the
    // module.
    if (m_DiagnosticCopies) {
        return true;
    }
    if (!module) {
        return false;
    }
    // Must agree with RunModule, which hands mic2 to every kind but these two. Otherwise a module
    // would read a buffer that was not refilled for this chunk.
    return module != m_pModule[Index(EVoiceModuleKind::TimeDomainAec)] &&
           module != m_pModule[Index(EVoiceModuleKind::NoiseReducer)];
}

int CVoiceEngine::ConvertChunk(const SHORT* mic, const SHORT* reference, int t, bool withReference,
                               bool withSecondMic) {
    // New samples go behind the two carry slots, so each channel needs room for t + 2.
    SplitPairs(mic, &m_In48[kMic1][2], &m_In48[kMic2][2], t);
    m_In48[kMic1][0] += kGuard;
    m_In48[kMic2][0] += kGuard;
    if (withReference) {
        if (reference) {
            FirstOfPairs(reference, &m_In48[kReference][2], t);
        } else {
            // An echo canceller expects a reference of matching length, so a missing one is
            // replaced by silence.
            for (int i = 0; i < t; ++i) {
                m_In48[kReference][2 + i] = 0.0f;
            }
        }
        m_In48[kReference][0] += kGuard;
    }
    const int p = m_Phase;
    // Of the t + 2 samples in the buffer, those from p on are not decimated yet; n counts the
    // whole groups of three among them. With p = 2 and t = 100, n is 33 and one sample waits for
    // the next chunk.
    const int n = (t - p + 2) / 3;
    Decimate3(m_History[kDecimateMic1], &m_In48[kMic1][p], m_Buf16[kMic1], 3 * n);
    if (withSecondMic) {
        Decimate3(m_History[kDecimateMic2], &m_In48[kMic2][p], m_Buf16[kMic2], 3 * n);
    } else {
        Decimate3History(m_History[kDecimateMic2], &m_In48[kMic2][p], 3 * n);
    }
    if (withReference) {
        Decimate3(m_History[kDecimateReference], &m_In48[kReference][p], m_Buf16[kReference],
                  3 * n);
    }
    if (m_DiagnosticCopies) {
        for (int i = 0; i < n; ++i) {
            m_DiagMic[2 * i] = ToSample(m_Buf16[kMic1][i]);
            m_DiagMic[2 * i + 1] = ToSample(m_Buf16[kMic2][i]);
            m_DiagReference[i] = withReference ? ToSample(m_Buf16[kReference][i]) : 0;
        }
        m_DiagCount = ULONG(n);
    }
    return n;
}

bool CVoiceEngine::RunModule(CVoiceModule* module, int n, float* output) {
    float* mic1 = m_Buf16[kMic1];
    float* mic2 = m_Buf16[kMic2];
    float* ref = m_Buf16[kReference];
    // The meaning of the inputs depends on the kind: echo cancellers take the reference first and
    // the microphones after it, while the others take the first microphone in that place.
    if (module == m_pModule[Index(EVoiceModuleKind::ArrayAec)]) {
        module->Process(n, output, ref, mic1, mic2);
    } else if (module == m_pModule[Index(EVoiceModuleKind::TimeDomainAec)]) {
        module->Process(n, output, ref, mic1, nullptr);
    } else if (module == m_pModule[Index(EVoiceModuleKind::NoiseReducer)]) {
        module->Process(n, output, mic1, nullptr, nullptr);
    } else {
        module->Process(n, output, mic1, mic2, nullptr);
    }
    // A failure shows only in GetFault, so it is checked after each chunk. On false the caller has
    // to free the modules, as both callers do.
    if (!NT_SUCCESS(module->GetFault())) {
        m_ModuleStatus = module->GetFault();
        DbgPrint("CVoiceEngine: mode %d module failed (0x%08X), passing the microphone through\n",
                 m_Mode, unsigned(m_ModuleStatus));
        return false;
    }
    return true;
}

void CVoiceEngine::CarryChunk(int t, int n) {
    for (auto& buffer : m_In48) {
        // Moves the last two of the t + 2 samples to the front and points m_Phase at the first one
        // not yet decimated. The phase stays within 0 to 2: p = 2, t = 100 and n = 33 give 1, so
        // slot 0 is finished and slot 1 begins the next group.
        buffer[0] = buffer[t];
        buffer[1] = buffer[t + 1];
    }
    m_Phase = m_Phase + 3 * n - t;
}

void CVoiceEngine::ReportLevel() {
    CVoiceModule* nc = m_pModule[Index(EVoiceModuleKind::NoiseCanceller)];
    if (!nc) {
        return;
    }
    // The level goes out as 16.16 fixed point: -6.5 dB becomes -425984. The negated test below
    // also rejects NaN and keeps the cast within a 32-bit LONG.
    const double scaled = double(nc->GetLevelDb()) * 65536.0;
    if (!(scaled > -2147483648.0 && scaled < 2147483647.0)) {
        return;  // silence (-inf) or a broken level: nothing to report
    }
    const LONG level = LONG(scaled);
    // m_LastLevel is what the callback last received, so an unchanged level is not reported twice
    // in a row.
    if (m_pfnLevel && level != m_LastLevel) {
        m_pfnLevel(m_LevelContext, level);
        m_LastLevel = level;
    }
}

NTSTATUS CVoiceEngine::ProcessInPlace(SHORT* frames, const SHORT* reference, ULONG frameCount) {
    // Comes before the early exits so that turning the last switch off still frees its module.
    SelectMode();
    m_DiagCount = 0;
    if (!m_EchoCancel && !m_BeamForming && !m_NoiseReduction && !m_NoiseCancel) {
        return STATUS_SUCCESS;
    }
    if (frameCount == 0) {
        return STATUS_SUCCESS;
    }
    if (!frames) {
        return STATUS_INVALID_PARAMETER;
    }
    CVoiceModule* module = ActiveModule();
    if (!module) {
        return STATUS_SUCCESS;  // passed through; GetModuleStatus says why
    }
    const bool withReference = HasEchoCanceller();
    const bool withSecondMic = NeedsSecondMic(module);
    ULONG remaining = frameCount;
    while (remaining > 0) {
        const int t = remaining < ULONG(kChunkFrames) ? int(remaining) : kChunkFrames;
        const int p = m_Phase;
        const int n = ConvertChunk(frames, reference, t, withReference, withSecondMic);
        // The voice goes into m_Buf16[kMic2], which two-microphone modules also read as input, so
        // they must accept output and mic2 being the same array. The caller's first channel is
        // then rebuilt from m_Buf16[kMic1] and the second from the voice.
        if (!RunModule(module, n, m_Buf16[kMic2])) {
            FreeModules();
            break;  // this chunk and the rest stay as they came in
        }
        if (m_DiagnosticCopies) {
            for (int i = 0; i < n; ++i) {
                m_DiagProcessed[2 * i] = ToSample(m_Buf16[kMic1][i]);
                m_DiagProcessed[2 * i + 1] = ToSample(m_Buf16[kMic2][i]);
            }
        }
        // Writes the result over the same 3n positions that were decimated. Slots before p hold
        // finished output from the last chunk, and p + 3n is at least t, so the first t samples
        // are ready for JoinPairs. New samples entered at slot 2 but frames leave from slot 0,
        // which adds two samples of delay to that of the filters.
        Interpolate3(m_History[kInterpolate1], m_Buf16[kMic1], &m_In48[kMic1][p], n);
        Interpolate3(m_History[kInterpolate2], m_Buf16[kMic2], &m_In48[kMic2][p], n);
        JoinPairs(m_In48[kMic1], m_In48[kMic2], frames, t);
        CarryChunk(t, n);
        frames += 2 * t;
        if (reference) {
            reference += 2 * t;
        }
        remaining -= ULONG(t);
    }
    ReportLevel();
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceEngine::Process(const SHORT* mic, const SHORT* reference, ULONG* micBytes,
                               SHORT* output, ULONG* outputBytes) {
    if (!micBytes || !outputBytes) {
        return STATUS_INVALID_PARAMETER;
    }
    SelectMode();
    m_DiagCount = 0;
    // A frame is a pair of 16-bit samples, 4 bytes, on both sides. The counts come in as bytes
    // available and go back as bytes used: at phase 2, 1920 bytes in make 640 out if there is
    // room.
    const ULONG available = *micBytes / 4;
    const ULONG capacity = *outputBytes / 4;
    if ((available > 0 && !mic) || (capacity > 0 && !output)) {
        return STATUS_INVALID_PARAMETER;
    }
    CVoiceModule* module = ActiveModule();
    const bool withReference = module && HasEchoCanceller();
    ULONG a = available;
    ULONG b = capacity;
    while (a > 0 && b > 0) {
        int t = a < ULONG(kChunkFrames) ? int(a) : kChunkFrames;
        const int p = m_Phase;
        // Shortens the chunk to what the remaining output can hold: t = p + 3b - 2 makes n exactly
        // b. With p = 2 and b = 10, t becomes 30; since b is at least 1, t is too.
        if (b < ULONG((t - p + 2) / 3)) {
            t = p + 3 * int(b) - 2;
        }
        const int n = ConvertChunk(mic, reference, t, withReference, NeedsSecondMic(module));
        // This default also serves when there is no module, so the caller still gets a 16 kHz
        // stream.
        const float* voice = m_Buf16[kMic1];
        if (module) {
            if (RunModule(module, n, m_Out16)) {
                voice = m_Out16;
            } else {
                // The decimated first microphone goes out unprocessed from here on.
                FreeModules();
                module = nullptr;
            }
        }
        for (int i = 0; i < n; ++i) {
            // The voice is mono, so both output channels get the same sample.
            output[2 * i] = output[2 * i + 1] = ToSample(voice[i]);
        }
        if (m_DiagnosticCopies) {
            for (int i = 0; i < n; ++i) {
                m_DiagProcessed[2 * i] = m_DiagProcessed[2 * i + 1] = output[2 * i];
            }
        }
        CarryChunk(t, n);
        mic += 2 * t;
        if (reference) {
            reference += 2 * t;
        }
        output += 2 * n;
        // n can be 0 while t is not, when fewer than three samples are waiting; the input is then
        // consumed into the carry slots without any output.
        a -= ULONG(t);
        b -= ULONG(n);
    }
    // Whole frames only: a trailing partial frame is neither consumed nor lost.
    *micBytes = 4 * (available - a);
    *outputBytes = 4 * (capacity - b);
    return STATUS_SUCCESS;
}

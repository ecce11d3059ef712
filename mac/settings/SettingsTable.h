// The 368 settings, one row each, in id order. Every list of the library (the ids, the names,
// the traits rows, the per-id defaults and ranges) is expanded from these rows; a user defines
// the four row macros and includes this file.
//   HX_SETTING_BOOL(name, device, class, source, default, min, max, present)
//   HX_SETTING_LONG(name, device, class, source, default, min, max, present)
//   HX_SETTING_FLOAT(name, device, class, source, default, min, max, present)
//   HX_SETTING_ARRAY(name, device, class, source, type, default function, present)
// Sub-tables: compressor band n kind k at 26 + 6(n-1) + k, capture band at 136 + 6(n-1) + k,
// mapper block b kind k at 249 + 11(b-1) + k, communication filter f kind k at 344 + 4(f-1) + k.
// No include guard: expanded once per user.
// clang-format off
HX_SETTING_BOOL(RenderBatchWriteState, Render, Parameter, General, 0, 0, 1, 1)  /* 0 */
HX_SETTING_BOOL(CaptureBatchWriteState, Capture, Parameter, General, 0, 0, 1, 1)  /* 1 */
HX_SETTING_ARRAY(StreamApplicationName, Stream, Status, System, TcharArray, EmptyName, 1)  /* 2 */
HX_SETTING_ARRAY(StreamFullPathFileName, Stream, Status, System, TcharArray, EmptyName, 1)  /* 3 */
HX_SETTING_LONG(StreamHalvionSettingsDevice, Stream, Status, System, 6L, 0L, 7L, 1)  /* 4 */
HX_SETTING_ARRAY(HalvionDeviceId, Render, Status, System, TcharArray, EmptyName, 1)  /* 5 */
HX_SETTING_BOOL(HalvionRenderManualDeviceState, Render, Parameter, General, 0, 0, 1, 1)  /* 6 */
HX_SETTING_ARRAY(HalvionRenderManualDeviceId, Render, Parameter, General, TcharArray, EmptyName, 1)  /* 7 */
HX_SETTING_BOOL(HalvionCaptureManualDeviceState, Capture, Parameter, General, 0, 0, 1, 1)  /* 8 */
HX_SETTING_ARRAY(HalvionCaptureManualDeviceId, Capture, Parameter, General, TcharArray, EmptyName, 1)  /* 9 */
HX_SETTING_BOOL(HalvionRenderState, Render, Parameter, General, 1, 0, 1, 1)  /* 10 */
HX_SETTING_BOOL(HalvionCaptureState, Capture, Parameter, General, 1, 0, 1, 1)  /* 11 */
HX_SETTING_BOOL(OptimizationFilterState, Render, Parameter, General, 1, 0, 1, 1)  /* 12 */
HX_SETTING_BOOL(UseDeviceOptimizationFilter, Render, Parameter, Device, 0, 0, 1, 1)  /* 13 */
HX_SETTING_ARRAY(DeviceOptimizationFilterFL, Render, Parameter, Device, FloatArray, UnitFilter, 1)  /* 14 */
HX_SETTING_ARRAY(DeviceOptimizationFilterFR, Render, Parameter, Device, FloatArray, UnitFilter, 1)  /* 15 */
HX_SETTING_BOOL(StreamLimiterState, Render, Parameter, Device, 1, 0, 1, 0)  /* 16 */
HX_SETTING_BOOL(MasterLimiterState, Render, Parameter, Device, 1, 0, 1, 0)  /* 17 */
HX_SETTING_BOOL(CompressorState, Render, Parameter, User, 0, 0, 1, 1)  /* 18 */
HX_SETTING_FLOAT(CompressorLevel, Render, Parameter, User, 0.55f, 0.0f, 1.0f, 1)  /* 19 */
HX_SETTING_FLOAT(CompressorOutputGain, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 20 */
HX_SETTING_LONG(CompressorBandNbr, Render, Parameter, General, 5L, 3L, 5L, 1)  /* 21 */
HX_SETTING_FLOAT(CompressorFreq0, Render, Parameter, User, 2000.0f, 0.0f, 20000.0f, 1)  /* 22 */
HX_SETTING_FLOAT(CompressorFreq1, Render, Parameter, User, 4000.0f, 0.0f, 20000.0f, 1)  /* 23 */
HX_SETTING_FLOAT(CompressorFreq2, Render, Parameter, User, 8000.0f, 0.0f, 20000.0f, 1)  /* 24 */
HX_SETTING_FLOAT(CompressorFreq3, Render, Parameter, User, 16000.0f, 0.0f, 20000.0f, 1)  /* 25 */
HX_SETTING_FLOAT(Compressor1PreGainDB, Render, Parameter, User, 0.0f, -60.0f, 25.0f, 1)  /* 26 */
HX_SETTING_FLOAT(Compressor1AttackSec, Render, Parameter, User, 0.0f, 0.0f, 10.0f, 1)  /* 27 */
HX_SETTING_FLOAT(Compressor1ReleaseSec, Render, Parameter, User, 0.0f, 0.0f, 10.0f, 1)  /* 28 */
HX_SETTING_FLOAT(Compressor1ThresholdDB, Render, Parameter, User, -18.0f, -70.0f, 0.0f, 1)  /* 29 */
HX_SETTING_FLOAT(Compressor1ReferenceDB, Render, Parameter, User, -18.0f, -70.0f, 0.0f, 1)  /* 30 */
HX_SETTING_FLOAT(Compressor1Rate, Render, Parameter, User, 1.0f, 0.0f, 1.0f, 1)  /* 31 */
HX_SETTING_FLOAT(Compressor2PreGainDB, Render, Parameter, User, 0.0f, -60.0f, 25.0f, 1)  /* 32 */
HX_SETTING_FLOAT(Compressor2AttackSec, Render, Parameter, User, 0.05f, 0.0f, 10.0f, 1)  /* 33 */
HX_SETTING_FLOAT(Compressor2ReleaseSec, Render, Parameter, User, 0.15f, 0.0f, 10.0f, 1)  /* 34 */
HX_SETTING_FLOAT(Compressor2ThresholdDB, Render, Parameter, User, -24.0f, -70.0f, 0.0f, 1)  /* 35 */
HX_SETTING_FLOAT(Compressor2ReferenceDB, Render, Parameter, User, -18.0f, -70.0f, 0.0f, 1)  /* 36 */
HX_SETTING_FLOAT(Compressor2Rate, Render, Parameter, User, 0.2f, 0.0f, 1.0f, 1)  /* 37 */
HX_SETTING_FLOAT(Compressor3PreGainDB, Render, Parameter, User, 0.0f, -60.0f, 25.0f, 1)  /* 38 */
HX_SETTING_FLOAT(Compressor3AttackSec, Render, Parameter, User, 0.1f, 0.0f, 10.0f, 1)  /* 39 */
HX_SETTING_FLOAT(Compressor3ReleaseSec, Render, Parameter, User, 0.1f, 0.0f, 10.0f, 1)  /* 40 */
HX_SETTING_FLOAT(Compressor3ThresholdDB, Render, Parameter, User, -30.0f, -70.0f, 0.0f, 1)  /* 41 */
HX_SETTING_FLOAT(Compressor3ReferenceDB, Render, Parameter, User, -18.0f, -70.0f, 0.0f, 1)  /* 42 */
HX_SETTING_FLOAT(Compressor3Rate, Render, Parameter, User, 0.15f, 0.0f, 1.0f, 1)  /* 43 */
HX_SETTING_FLOAT(Compressor4PreGainDB, Render, Parameter, User, 0.0f, -60.0f, 25.0f, 1)  /* 44 */
HX_SETTING_FLOAT(Compressor4AttackSec, Render, Parameter, User, 0.15f, 0.0f, 10.0f, 1)  /* 45 */
HX_SETTING_FLOAT(Compressor4ReleaseSec, Render, Parameter, User, 0.05f, 0.0f, 10.0f, 1)  /* 46 */
HX_SETTING_FLOAT(Compressor4ThresholdDB, Render, Parameter, User, -36.0f, -70.0f, 0.0f, 1)  /* 47 */
HX_SETTING_FLOAT(Compressor4ReferenceDB, Render, Parameter, User, -18.0f, -70.0f, 0.0f, 1)  /* 48 */
HX_SETTING_FLOAT(Compressor4Rate, Render, Parameter, User, 0.25f, 0.0f, 1.0f, 1)  /* 49 */
HX_SETTING_FLOAT(Compressor5PreGainDB, Render, Parameter, User, 0.0f, -60.0f, 25.0f, 1)  /* 50 */
HX_SETTING_FLOAT(Compressor5AttackSec, Render, Parameter, User, 0.0f, 0.0f, 10.0f, 1)  /* 51 */
HX_SETTING_FLOAT(Compressor5ReleaseSec, Render, Parameter, User, 0.0f, 0.0f, 10.0f, 1)  /* 52 */
HX_SETTING_FLOAT(Compressor5ThresholdDB, Render, Parameter, User, -18.0f, -70.0f, 0.0f, 1)  /* 53 */
HX_SETTING_FLOAT(Compressor5ReferenceDB, Render, Parameter, User, -18.0f, -70.0f, 0.0f, 1)  /* 54 */
HX_SETTING_FLOAT(Compressor5Rate, Render, Parameter, User, 1.0f, 0.0f, 1.0f, 1)  /* 55 */
HX_SETTING_BOOL(BassBoostState, Render, Parameter, User, 0, 0, 1, 1)  /* 56 */
HX_SETTING_FLOAT(BassBoostGainDB, Render, Parameter, User, 0.0f, 0.0f, 12.0f, 1)  /* 57 */
HX_SETTING_FLOAT(BassBoostGainFactor, Render, Parameter, Device, 1.0f, 0.0f, 5.0f, 1)  /* 58 */
HX_SETTING_FLOAT(BassBoostFrequencyHz, Render, Parameter, Device, 80.0f, 20.0f, 20000.0f, 1)  /* 59 */
HX_SETTING_FLOAT(BassBoostBandWidthOctave, Render, Parameter, Device, 1.0f, 0.01f, 10.0f, 1)  /* 60 */
HX_SETTING_FLOAT(BassBoostDeboostFactor, Render, Parameter, Device, 0.0f, 0.0f, 1.0f, 1)  /* 61 */
HX_SETTING_LONG(BassBoostType, Render, Parameter, Device, 2L, 0L, 3L, 0)  /* 62 */
HX_SETTING_BOOL(BassBoostMono, Render, Parameter, Device, 0, 0, 1, 0)  /* 63 */
HX_SETTING_FLOAT(VirtualBassBoostFloorDB, Render, Parameter, Device, -70.0f, -70.0f, 0.0f, 0)  /* 64 */
HX_SETTING_FLOAT(VirtualBassBoostNormDB, Render, Parameter, Device, -15.0f, -70.0f, 0.0f, 0)  /* 65 */
HX_SETTING_FLOAT(StreamInputGainDB, Render, Parameter, Device, 0.0f, -36.0f, 0.0f, 1)  /* 66 */
HX_SETTING_FLOAT(StreamOutputGainDB, Render, Parameter, Device, 0.0f, -36.0f, 36.0f, 1)  /* 67 */
HX_SETTING_FLOAT(MasterInputGainDB, Render, Parameter, Device, 0.0f, -36.0f, 0.0f, 1)  /* 68 */
HX_SETTING_FLOAT(MasterOutputGainDB, Render, Parameter, Device, 0.0f, -36.0f, 36.0f, 1)  /* 69 */
HX_SETTING_FLOAT(GainDBFrontLeft, Render, Parameter, User, 0.0f, -36.0f, 18.0f, 1)  /* 70 */
HX_SETTING_FLOAT(GainDBFrontRight, Render, Parameter, User, 0.0f, -36.0f, 18.0f, 1)  /* 71 */
HX_SETTING_FLOAT(GainDBCenter, Render, Parameter, User, 0.0f, -36.0f, 18.0f, 1)  /* 72 */
HX_SETTING_FLOAT(GainDBSubwoofer, Render, Parameter, User, 0.0f, -36.0f, 18.0f, 1)  /* 73 */
HX_SETTING_FLOAT(GainDBSideLeft, Render, Parameter, User, 0.0f, -36.0f, 18.0f, 1)  /* 74 */
HX_SETTING_FLOAT(GainDBSideRight, Render, Parameter, User, 0.0f, -36.0f, 18.0f, 1)  /* 75 */
HX_SETTING_FLOAT(GainDBRearLeft, Render, Parameter, User, 0.0f, -36.0f, 18.0f, 1)  /* 76 */
HX_SETTING_FLOAT(GainDBRearRight, Render, Parameter, User, 0.0f, -36.0f, 18.0f, 1)  /* 77 */
HX_SETTING_BOOL(ClarityState, Render, Parameter, User, 0, 0, 1, 1)  /* 78 */
HX_SETTING_FLOAT(ClarityVoiceGainDB, Render, Parameter, User, 0.0f, 0.0f, 12.0f, 1)  /* 79 */
HX_SETTING_FLOAT(ClarityVoiceGainFactor, Render, Parameter, Device, 1.0f, 0.0f, 5.0f, 1)  /* 80 */
HX_SETTING_FLOAT(ClarityPresenceGainDB, Render, Parameter, User, 3.0f, 0.0f, 12.0f, 1)  /* 81 */
HX_SETTING_FLOAT(ClarityPresenceGainFactor, Render, Parameter, Device, 1.0f, 0.0f, 5.0f, 1)  /* 82 */
HX_SETTING_FLOAT(ClarityLowFreqHz, Render, Parameter, Device, 500.0f, 0.0f, 20000.0f, 1)  /* 83 */
HX_SETTING_FLOAT(ClarityHighFreqHz, Render, Parameter, Device, 2000.0f, 0.0f, 20000.0f, 1)  /* 84 */
HX_SETTING_FLOAT(ClarityDeboostFactor, Render, Parameter, Device, 0.0f, 0.0f, 1.0f, 1)  /* 85 */
HX_SETTING_BOOL(VolumeBoostState, Render, Parameter, User, 0, 0, 1, 1)  /* 86 */
HX_SETTING_FLOAT(VolumeBoostGainDB, Render, Parameter, User, 0.0f, 0.0f, 6.0f, 1)  /* 87 */
HX_SETTING_FLOAT(RenderVolumeSupportDB, Render, Parameter, System, 0.0f, -66.0f, 0.0f, 1)  /* 88 */
HX_SETTING_BOOL(RenderMute, Render, Parameter, System, 0, 0, 1, 1)  /* 89 */
HX_SETTING_FLOAT(CaptureVolumeSupportDB, Capture, Parameter, System, 0.0f, -66.0f, 0.0f, 1)  /* 90 */
HX_SETTING_BOOL(CaptureMute, Capture, Parameter, System, 0, 0, 1, 1)  /* 91 */
HX_SETTING_BOOL(EQState, Render, Parameter, User, 0, 0, 1, 1)  /* 92 */
HX_SETTING_FLOAT(EQ31HzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 93 */
HX_SETTING_FLOAT(EQ62HzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 94 */
HX_SETTING_FLOAT(EQ125HzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 95 */
HX_SETTING_FLOAT(EQ250HzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 96 */
HX_SETTING_FLOAT(EQ500HzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 97 */
HX_SETTING_FLOAT(EQ1kHzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 98 */
HX_SETTING_FLOAT(EQ2kHzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 99 */
HX_SETTING_FLOAT(EQ4kHzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 100 */
HX_SETTING_FLOAT(EQ8kHzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 101 */
HX_SETTING_FLOAT(EQ16kHzGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 102 */
HX_SETTING_BOOL(NoiseGateState, Capture, Parameter, General, 1, 0, 1, 1)  /* 103 */
HX_SETTING_BOOL(NoiseGateAutoThreshold, Capture, Parameter, General, 0, 0, 1, 1)  /* 104 */
HX_SETTING_FLOAT(NoiseGateOffsetThreshold, Capture, Parameter, General, 3.0f, -20.0f, 20.0f, 1)  /* 105 */
HX_SETTING_FLOAT(NoiseGateThresholdDB, Capture, Parameter, General, -45.0f, -60.0f, -10.0f, 1)  /* 106 */
HX_SETTING_FLOAT(NoiseGateAttack, Capture, Parameter, General, 0.05f, 0.0f, 10.0f, 1)  /* 107 */
HX_SETTING_FLOAT(NoiseGateRelease, Capture, Parameter, General, 0.1f, 0.0f, 10.0f, 1)  /* 108 */
HX_SETTING_FLOAT(NoiseGateAttndB, Capture, Parameter, General, -40.0f, -60.0f, 0.0f, 1)  /* 109 */
HX_SETTING_BOOL(AmbientNRState, Capture, Parameter, General, 1, 0, 1, 1)  /* 110 */
HX_SETTING_FLOAT(AmbientNRLevel, Capture, Parameter, General, 0.8f, 0.0f, 1.0f, 1)  /* 111 */
HX_SETTING_FLOAT(AmbientNRNsyPowAvgTime, Capture, Parameter, General, 0.1f, 0.0f, 2.0f, 1)  /* 112 */
HX_SETTING_FLOAT(AmbientNRSNRAvgTime, Capture, Parameter, General, 0.1f, 0.0f, 2.0f, 1)  /* 113 */
HX_SETTING_FLOAT(AmbientNRFloor, Capture, Parameter, General, 0.05f, 0.0f, 1.0f, 1)  /* 114 */
HX_SETTING_FLOAT(AmbientNROverFactor, Capture, Parameter, General, 15.0f, 0.0f, 50.0f, 1)  /* 115 */
HX_SETTING_FLOAT(AmbientNRStatPeriodSeconds, Capture, Parameter, General, 1.0f, 0.4f, 2.0f, 1)  /* 116 */
HX_SETTING_FLOAT(AmbientNRDiffNoiseNotif, Capture, Parameter, General, 3.0f, -20.0f, 20.0f, 1)  /* 117 */
HX_SETTING_BOOL(ForceMonoMixState, Capture, Parameter, General, 0, 0, 1, 1)  /* 118 */
HX_SETTING_BOOL(PloverPluginState, Capture, Parameter, General, 0, 0, 1, 0)  /* 119 */
HX_SETTING_BOOL(BeamFormingState, Capture, Parameter, General, 1, 0, 1, 0)  /* 120 */
HX_SETTING_BOOL(ENCState, Capture, Parameter, General, 0, 0, 1, 0)  /* 121 */
HX_SETTING_BOOL(CaptureCompressorState, Capture, Parameter, General, 1, 0, 1, 1)  /* 122 */
HX_SETTING_FLOAT(CaptureCompressorLevel, Capture, Parameter, General, 0.1f, 0.0f, 1.0f, 1)  /* 123 */
HX_SETTING_FLOAT(CaptureCompressorAttack, Capture, Parameter, General, 0.1f, 0.0f, 10.0f, 1)  /* 124 */
HX_SETTING_FLOAT(CaptureCompressorRelease, Capture, Parameter, General, 0.05f, 0.0f, 10.0f, 1)  /* 125 */
HX_SETTING_FLOAT(CaptureCompressorThresholddB, Capture, Parameter, General, -21.0f, -70.0f, 0.0f, 1)  /* 126 */
HX_SETTING_FLOAT(CaptureCompressorReferencedB, Capture, Parameter, General, -10.0f, -70.0f, 0.0f, 1)  /* 127 */
HX_SETTING_BOOL(CapMBCompState, Capture, Parameter, General, 0, 0, 1, 1)  /* 128 */
HX_SETTING_FLOAT(CapMBCompLevel, Capture, Parameter, General, 0.55f, 0.0f, 1.0f, 1)  /* 129 */
HX_SETTING_FLOAT(CapMBCompOutputGain, Capture, Parameter, General, 0.0f, -12.0f, 12.0f, 1)  /* 130 */
HX_SETTING_LONG(CapMBCompBandNbr, Capture, Parameter, General, 5L, 3L, 5L, 1)  /* 131 */
HX_SETTING_FLOAT(CapMBCompFreq0, Capture, Parameter, General, 40.0f, 0.0f, 20000.0f, 1)  /* 132 */
HX_SETTING_FLOAT(CapMBCompFreq1, Capture, Parameter, General, 125.0f, 0.0f, 20000.0f, 1)  /* 133 */
HX_SETTING_FLOAT(CapMBCompFreq2, Capture, Parameter, General, 1000.0f, 0.0f, 20000.0f, 1)  /* 134 */
HX_SETTING_FLOAT(CapMBCompFreq3, Capture, Parameter, General, 4000.0f, 0.0f, 20000.0f, 1)  /* 135 */
HX_SETTING_FLOAT(CapMBComp1PreGainDB, Capture, Parameter, General, -60.0f, -60.0f, 25.0f, 1)  /* 136 */
HX_SETTING_FLOAT(CapMBComp1AttackSec, Capture, Parameter, General, 0.375f, 0.0f, 10.0f, 1)  /* 137 */
HX_SETTING_FLOAT(CapMBComp1ReleaseSec, Capture, Parameter, General, 0.25f, 0.0f, 10.0f, 1)  /* 138 */
HX_SETTING_FLOAT(CapMBComp1ThresholdDB, Capture, Parameter, General, -36.0f, -70.0f, 0.0f, 1)  /* 139 */
HX_SETTING_FLOAT(CapMBComp1ReferenceDB, Capture, Parameter, General, -18.0f, -70.0f, 0.0f, 1)  /* 140 */
HX_SETTING_FLOAT(CapMBComp1Rate, Capture, Parameter, General, 0.3f, 0.0f, 1.0f, 1)  /* 141 */
HX_SETTING_FLOAT(CapMBComp2PreGainDB, Capture, Parameter, General, 0.0f, -60.0f, 25.0f, 1)  /* 142 */
HX_SETTING_FLOAT(CapMBComp2AttackSec, Capture, Parameter, General, 0.3f, 0.0f, 10.0f, 1)  /* 143 */
HX_SETTING_FLOAT(CapMBComp2ReleaseSec, Capture, Parameter, General, 0.2f, 0.0f, 10.0f, 1)  /* 144 */
HX_SETTING_FLOAT(CapMBComp2ThresholdDB, Capture, Parameter, General, -36.0f, -70.0f, 0.0f, 1)  /* 145 */
HX_SETTING_FLOAT(CapMBComp2ReferenceDB, Capture, Parameter, General, -18.0f, -70.0f, 0.0f, 1)  /* 146 */
HX_SETTING_FLOAT(CapMBComp2Rate, Capture, Parameter, General, 0.25f, 0.0f, 1.0f, 1)  /* 147 */
HX_SETTING_FLOAT(CapMBComp3PreGainDB, Capture, Parameter, General, -5.0f, -60.0f, 25.0f, 1)  /* 148 */
HX_SETTING_FLOAT(CapMBComp3AttackSec, Capture, Parameter, General, 0.15f, 0.0f, 10.0f, 1)  /* 149 */
HX_SETTING_FLOAT(CapMBComp3ReleaseSec, Capture, Parameter, General, 0.075f, 0.0f, 10.0f, 1)  /* 150 */
HX_SETTING_FLOAT(CapMBComp3ThresholdDB, Capture, Parameter, General, -36.0f, -70.0f, 0.0f, 1)  /* 151 */
HX_SETTING_FLOAT(CapMBComp3ReferenceDB, Capture, Parameter, General, -20.0f, -70.0f, 0.0f, 1)  /* 152 */
HX_SETTING_FLOAT(CapMBComp3Rate, Capture, Parameter, General, 0.15f, 0.0f, 1.0f, 1)  /* 153 */
HX_SETTING_FLOAT(CapMBComp4PreGainDB, Capture, Parameter, General, -2.0f, -60.0f, 25.0f, 1)  /* 154 */
HX_SETTING_FLOAT(CapMBComp4AttackSec, Capture, Parameter, General, 0.2f, 0.0f, 10.0f, 1)  /* 155 */
HX_SETTING_FLOAT(CapMBComp4ReleaseSec, Capture, Parameter, General, 0.1f, 0.0f, 10.0f, 1)  /* 156 */
HX_SETTING_FLOAT(CapMBComp4ThresholdDB, Capture, Parameter, General, -36.0f, -70.0f, 0.0f, 1)  /* 157 */
HX_SETTING_FLOAT(CapMBComp4ReferenceDB, Capture, Parameter, General, -18.0f, -70.0f, 0.0f, 1)  /* 158 */
HX_SETTING_FLOAT(CapMBComp4Rate, Capture, Parameter, General, 0.15f, 0.0f, 1.0f, 1)  /* 159 */
HX_SETTING_FLOAT(CapMBComp5PreGainDB, Capture, Parameter, General, -2.0f, -60.0f, 25.0f, 1)  /* 160 */
HX_SETTING_FLOAT(CapMBComp5AttackSec, Capture, Parameter, General, 0.25f, 0.0f, 10.0f, 1)  /* 161 */
HX_SETTING_FLOAT(CapMBComp5ReleaseSec, Capture, Parameter, General, 0.1f, 0.0f, 10.0f, 1)  /* 162 */
HX_SETTING_FLOAT(CapMBComp5ThresholdDB, Capture, Parameter, General, -36.0f, -70.0f, 0.0f, 1)  /* 163 */
HX_SETTING_FLOAT(CapMBComp5ReferenceDB, Capture, Parameter, General, -22.0f, -70.0f, 0.0f, 1)  /* 164 */
HX_SETTING_FLOAT(CapMBComp5Rate, Capture, Parameter, General, 0.25f, 0.0f, 1.0f, 1)  /* 165 */
HX_SETTING_BOOL(EQOptimizationState, Render, Parameter, Device, 0, 0, 1, 1)  /* 166 */
HX_SETTING_FLOAT(EQ31HzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 167 */
HX_SETTING_FLOAT(EQ62HzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 168 */
HX_SETTING_FLOAT(EQ125HzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 169 */
HX_SETTING_FLOAT(EQ250HzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 170 */
HX_SETTING_FLOAT(EQ500HzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 171 */
HX_SETTING_FLOAT(EQ1kHzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 172 */
HX_SETTING_FLOAT(EQ2kHzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 173 */
HX_SETTING_FLOAT(EQ4kHzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 174 */
HX_SETTING_FLOAT(EQ8kHzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 175 */
HX_SETTING_FLOAT(EQ16kHzOptimizationGainDB, Render, Parameter, Device, 0.0f, -12.0f, 12.0f, 1)  /* 176 */
HX_SETTING_BOOL(ParametricEQState, Render, Parameter, General, 0, 0, 1, 0)  /* 177 */
HX_SETTING_ARRAY(ParametricEQPoints, Render, Parameter, General, FloatCoupleArray, DefaultUserPoints, 0)  /* 178 */
HX_SETTING_ARRAY(ParametricEQCalculatedPoints, Render, Status, General, FloatCoupleArray, DefaultCalculatedPoints, 0)  /* 179 */
HX_SETTING_LONG(ParametricEQPointsCount, Render, Status, General, 1L, 1L, 257L, 0)  /* 180 */
HX_SETTING_BOOL(SpkVirtualSurroundState, Render, Parameter, User, 0, 0, 1, 1)  /* 181 */
HX_SETTING_BOOL(HpVirtualSurroundState, Render, Parameter, User, 0, 0, 1, 1)  /* 182 */
HX_SETTING_BOOL(StereoWideningState, Render, Parameter, User, 1, 0, 1, 1)  /* 183 */
HX_SETTING_FLOAT(StereoWideningVoiceGainDB, Render, Parameter, Device, 5.0f, -6.0f, 6.0f, 1)  /* 184 */
HX_SETTING_FLOAT(StereoWideningPresenceGainDB, Render, Parameter, Device, 1.5f, -6.0f, 6.0f, 1)  /* 185 */
HX_SETTING_FLOAT(StereoWideningLowFreqHz, Render, Parameter, Device, 200.0f, 0.0f, 20000.0f, 1)  /* 186 */
HX_SETTING_FLOAT(StereoWideningHighFreqHz, Render, Parameter, Device, 6000.0f, 0.0f, 20000.0f, 1)  /* 187 */
HX_SETTING_BOOL(UpmixState, Render, Parameter, User, 0, 0, 1, 1)  /* 188 */
HX_SETTING_FLOAT(KeepInFrontFreqHz, Render, Parameter, User, 80.0f, 0.0f, 20000.0f, 1)  /* 189 */
HX_SETTING_BOOL(ReverbState, Render, Parameter, User, 0, 0, 1, 1)  /* 190 */
HX_SETTING_LONG(ReverbFilterId, Render, Parameter, User, 0L, 0L, 5L, 1)  /* 191 */
HX_SETTING_FLOAT(ReverbGainDB, Render, Parameter, User, 0.0f, -12.0f, 12.0f, 1)  /* 192 */
HX_SETTING_FLOAT(ReverbGainFactor, Render, Parameter, Device, 1.0f, 0.0f, 5.0f, 1)  /* 193 */
HX_SETTING_FLOAT(ReverbDelaySec, Render, Parameter, User, 0.0f, 0.0f, 2.0f, 1)  /* 194 */
HX_SETTING_ARRAY(ReverbFilterLeft, Render, Parameter, General, ByteArray, Empty3DBase, 0)  /* 195 */
HX_SETTING_ARRAY(ReverbFilterRight, Render, Parameter, General, ByteArray, Empty3DBase, 0)  /* 196 */
HX_SETTING_FLOAT(ChannelPositionFrontLeft20, Render, Parameter, User, 90.0f, 0.0f, 180.0f, 1)  /* 197 */
HX_SETTING_FLOAT(ChannelPositionFrontRight20, Render, Parameter, User, -90.0f, -180.0f, -0.0f, 1)  /* 198 */
HX_SETTING_FLOAT(ChannelPositionFrontLeft51, Render, Parameter, User, 30.0f, 15.0f, 70.0f, 1)  /* 199 */
HX_SETTING_FLOAT(ChannelPositionFrontRight51, Render, Parameter, User, -30.0f, -70.0f, -15.0f, 1)  /* 200 */
HX_SETTING_FLOAT(ChannelPositionCenter51, Render, Parameter, User, 0.0f, -15.0f, 15.0f, 1)  /* 201 */
HX_SETTING_FLOAT(ChannelPositionSubWoofer51, Render, Parameter, User, 0.0f, -15.0f, 15.0f, 1)  /* 202 */
HX_SETTING_FLOAT(ChannelPositionRearLeft51, Render, Parameter, User, 120.0f, 70.0f, 180.0f, 1)  /* 203 */
HX_SETTING_FLOAT(ChannelPositionRearRight51, Render, Parameter, User, -120.0f, -180.0f, -70.0f, 1)  /* 204 */
HX_SETTING_FLOAT(ChannelPositionFrontLeft71, Render, Parameter, User, 30.0f, 15.0f, 60.0f, 1)  /* 205 */
HX_SETTING_FLOAT(ChannelPositionFrontRight71, Render, Parameter, User, -30.0f, -60.0f, -15.0f, 1)  /* 206 */
HX_SETTING_FLOAT(ChannelPositionCenter71, Render, Parameter, User, 0.0f, -15.0f, 15.0f, 1)  /* 207 */
HX_SETTING_FLOAT(ChannelPositionSubWoofer71, Render, Parameter, User, 0.0f, -15.0f, 15.0f, 1)  /* 208 */
HX_SETTING_FLOAT(ChannelPositionRearLeft71, Render, Parameter, User, 150.0f, 120.0f, 180.0f, 1)  /* 209 */
HX_SETTING_FLOAT(ChannelPositionRearRight71, Render, Parameter, User, -150.0f, -180.0f, -120.0f, 1)  /* 210 */
HX_SETTING_FLOAT(ChannelPositionSideLeft71, Render, Parameter, User, 90.0f, 60.0f, 120.0f, 1)  /* 211 */
HX_SETTING_FLOAT(ChannelPositionSideRight71, Render, Parameter, User, -90.0f, -120.0f, -60.0f, 1)  /* 212 */
HX_SETTING_LONG(Device3DDatabaseId, Render, Parameter, Device, 0L, 0L, 16L, 1)  /* 213 */
HX_SETTING_BOOL(UseDevice3DDatabaseFilter, Render, Parameter, Device, 0, 0, 1, 1)  /* 214 */
HX_SETTING_ARRAY(Device3DDatabaseFilter, Render, Parameter, Device, ByteArray, Empty3DBase, 1)  /* 215 */
HX_SETTING_BOOL(UseCustom3DDatabaseFilter, Render, Parameter, General, 0, 0, 1, 0)  /* 216 */
HX_SETTING_ARRAY(Custom3DDatabaseFilter, Render, Parameter, General, ByteArray, Empty3DBase, 0)  /* 217 */
HX_SETTING_LONG(SourceAudioMaskMode, Render, Parameter, User, 0L, 0L, 3L, 0)  /* 218 */
HX_SETTING_LONG(SourceAudioMask, Render, Status, General, 3L, 1L, 16000L, 1)  /* 219 */
HX_SETTING_BOOL(VUMeterState, Render, Parameter, General, 0, 0, 1, 1)  /* 220 */
HX_SETTING_FLOAT(VUMeterEnergyFL, Render, Status, System, -60.0f, -60.0f, 0.0f, 1)  /* 221 */
HX_SETTING_FLOAT(VUMeterEnergyFR, Render, Status, System, -60.0f, -60.0f, 0.0f, 1)  /* 222 */
HX_SETTING_FLOAT(VUMeterEnergyFC, Render, Status, System, -60.0f, -60.0f, 0.0f, 1)  /* 223 */
HX_SETTING_FLOAT(VUMeterEnergyRL, Render, Status, System, -60.0f, -60.0f, 0.0f, 1)  /* 224 */
HX_SETTING_FLOAT(VUMeterEnergyRR, Render, Status, System, -60.0f, -60.0f, 0.0f, 1)  /* 225 */
HX_SETTING_FLOAT(VUMeterEnergySL, Render, Status, System, -60.0f, -60.0f, 0.0f, 1)  /* 226 */
HX_SETTING_FLOAT(VUMeterEnergySR, Render, Status, System, -60.0f, -60.0f, 0.0f, 1)  /* 227 */
HX_SETTING_FLOAT(VUMeterEnergySW, Render, Status, System, -60.0f, -60.0f, 0.0f, 1)  /* 228 */
HX_SETTING_BOOL(CaptureVUMeterState, Capture, Parameter, General, 0, 0, 1, 1)  /* 229 */
HX_SETTING_FLOAT(CaptureVUMeterEnergyFL, Capture, Status, General, -80.0f, -80.0f, -20.0f, 1)  /* 230 */
HX_SETTING_FLOAT(CaptureVUMeterEnergyFR, Capture, Status, General, -80.0f, -80.0f, -20.0f, 1)  /* 231 */
HX_SETTING_FLOAT(CaptureVUMeterEnergyFC, Capture, Status, General, -80.0f, -80.0f, -20.0f, 1)  /* 232 */
HX_SETTING_FLOAT(CaptureNoiseLevelFL, Capture, Status, General, -60.0f, -60.0f, 0.0f, 1)  /* 233 */
HX_SETTING_FLOAT(CaptureNoiseLevelFR, Capture, Status, General, -60.0f, -60.0f, 0.0f, 1)  /* 234 */
HX_SETTING_LONG(OutputDeviceId, OutputList, Parameter, General, 0L, 0L, 16L, 0)  /* 235 */
HX_SETTING_ARRAY(OutputDeviceUUId, OutputList, Parameter, General, TcharArray, EmptyName, 0)  /* 236 */
HX_SETTING_LONG(OutputDeviceCount, OutputList, Status, General, 0L, 0L, 16L, 0)  /* 237 */
HX_SETTING_ARRAY(OutputDeviceNames, OutputList, Status, General, ShortStringArray, NullArray, 0)  /* 238 */
HX_SETTING_BOOL(UpdateOutputDeviceNames, OutputList, Parameter, General, 0, 0, 1, 0)  /* 239 */
HX_SETTING_BOOL(VADAsDefaultDevice, OutputList, Parameter, General, 0, 0, 1, 0)  /* 240 */
HX_SETTING_ARRAY(OutputDeviceEndpointNames, OutputList, Status, General, ShortStringArray, NullArray, 0)  /* 241 */
HX_SETTING_ARRAY(OutputDeviceCardNames, OutputList, Status, General, ShortStringArray, NullArray, 0)  /* 242 */
HX_SETTING_ARRAY(OutputDeviceEndpointTypes, OutputList, Status, General, ShortStringArray, NullArray, 0)  /* 243 */
HX_SETTING_BOOL(VuvazOdizorState, Render, Parameter, General, 0, 0, 1, 0)  /* 244 */
HX_SETTING_BOOL(VuvazOdizorProcessingState, Render, Parameter, General, 0, 0, 1, 0)  /* 245 */
HX_SETTING_LONG(VuvazOdizorBarCount, Render, Parameter, General, 1L, 1L, 1L, 0)  /* 246 */
HX_SETTING_BOOL(VuvazOdizorGainState, Render, Parameter, General, 0, 0, 1, 0)  /* 247 */
HX_SETTING_ARRAY(VuvazOdizorGainBiquadCoef, Render, Parameter, General, FloatArray, ZeroFilter, 0)  /* 248 */
HX_SETTING_BOOL(VuvazOdizorBloc1State, Render, Parameter, General, 0, 0, 1, 0)  /* 249 */
HX_SETTING_ARRAY(VuvazOdizorBloc1Bars, Render, Status, General, FloatCoupleArray, EmptyMapper, 0)  /* 250 */
HX_SETTING_ARRAY(VuvazOdizorBloc1BiquadCoef, Render, Parameter, General, FloatArray, ZeroFilter, 0)  /* 251 */
HX_SETTING_LONG(VuvazOdizorBloc1ColdFreq, Render, Parameter, General, 1000L, 10L, 24000L, 0)  /* 252 */
HX_SETTING_LONG(VuvazOdizorBloc1HotFreq, Render, Parameter, General, 4000L, 10L, 24000L, 0)  /* 253 */
HX_SETTING_FLOAT(VuvazOdizorBloc1MindB, Render, Parameter, General, -70.0f, -128.0f, 32.0f, 0)  /* 254 */
HX_SETTING_FLOAT(VuvazOdizorBloc1MaxdB, Render, Parameter, General, 0.0f, -128.0f, 32.0f, 0)  /* 255 */
HX_SETTING_FLOAT(VuvazOdizorBloc1RefdB, Render, Parameter, General, -40.0f, -128.0f, 32.0f, 0)  /* 256 */
HX_SETTING_FLOAT(VuvazOdizorBloc1RefVal, Render, Parameter, General, 0.2f, 0.0f, 1.0f, 0)  /* 257 */
HX_SETTING_FLOAT(VuvazOdizorBloc1SmoothTime, Render, Parameter, General, 1.0f, 0.1f, 1.3f, 0)  /* 258 */
HX_SETTING_LONG(VuvazOdizorBloc1discrLvl, Render, Parameter, General, 0L, 0L, 0L, 0)  /* 259 */
HX_SETTING_BOOL(VuvazOdizorBloc2State, Render, Parameter, General, 0, 0, 1, 0)  /* 260 */
HX_SETTING_ARRAY(VuvazOdizorBloc2Bars, Render, Status, General, FloatCoupleArray, EmptyMapper, 0)  /* 261 */
HX_SETTING_ARRAY(VuvazOdizorBloc2BiquadCoef, Render, Parameter, General, FloatArray, ZeroFilter, 0)  /* 262 */
HX_SETTING_LONG(VuvazOdizorBloc2ColdFreq, Render, Parameter, General, 1000L, 10L, 24000L, 0)  /* 263 */
HX_SETTING_LONG(VuvazOdizorBloc2HotFreq, Render, Parameter, General, 4000L, 10L, 24000L, 0)  /* 264 */
HX_SETTING_FLOAT(VuvazOdizorBloc2MindB, Render, Parameter, General, -70.0f, -128.0f, 32.0f, 0)  /* 265 */
HX_SETTING_FLOAT(VuvazOdizorBloc2MaxdB, Render, Parameter, General, 0.0f, -128.0f, 32.0f, 0)  /* 266 */
HX_SETTING_FLOAT(VuvazOdizorBloc2RefdB, Render, Parameter, General, -40.0f, -128.0f, 32.0f, 0)  /* 267 */
HX_SETTING_FLOAT(VuvazOdizorBloc2RefVal, Render, Parameter, General, 0.2f, 0.0f, 1.0f, 0)  /* 268 */
HX_SETTING_FLOAT(VuvazOdizorBloc2SmoothTime, Render, Parameter, General, 1.0f, 0.1f, 1.3f, 0)  /* 269 */
HX_SETTING_LONG(VuvazOdizorBloc2discrLvl, Render, Parameter, General, 0L, 0L, 6L, 0)  /* 270 */
HX_SETTING_BOOL(VuvazOdizorBloc3State, Render, Parameter, General, 0, 0, 1, 0)  /* 271 */
HX_SETTING_ARRAY(VuvazOdizorBloc3Bars, Render, Status, General, FloatCoupleArray, EmptyMapper, 0)  /* 272 */
HX_SETTING_ARRAY(VuvazOdizorBloc3BiquadCoef, Render, Parameter, General, FloatArray, ZeroFilter, 0)  /* 273 */
HX_SETTING_LONG(VuvazOdizorBloc3ColdFreq, Render, Parameter, General, 1000L, 10L, 24000L, 0)  /* 274 */
HX_SETTING_LONG(VuvazOdizorBloc3HotFreq, Render, Parameter, General, 4000L, 10L, 24000L, 0)  /* 275 */
HX_SETTING_FLOAT(VuvazOdizorBloc3MindB, Render, Parameter, General, -70.0f, -128.0f, 32.0f, 0)  /* 276 */
HX_SETTING_FLOAT(VuvazOdizorBloc3MaxdB, Render, Parameter, General, 0.0f, -128.0f, 32.0f, 0)  /* 277 */
HX_SETTING_FLOAT(VuvazOdizorBloc3RefdB, Render, Parameter, General, -40.0f, -128.0f, 32.0f, 0)  /* 278 */
HX_SETTING_FLOAT(VuvazOdizorBloc3RefVal, Render, Parameter, General, 0.2f, 0.0f, 1.0f, 0)  /* 279 */
HX_SETTING_FLOAT(VuvazOdizorBloc3SmoothTime, Render, Parameter, General, 1.0f, 0.1f, 1.3f, 0)  /* 280 */
HX_SETTING_LONG(VuvazOdizorBloc3discrLvl, Render, Parameter, General, 0L, 0L, 6L, 0)  /* 281 */
HX_SETTING_BOOL(VuvazOdizorBloc4State, Render, Parameter, General, 0, 0, 1, 0)  /* 282 */
HX_SETTING_ARRAY(VuvazOdizorBloc4Bars, Render, Status, General, FloatCoupleArray, EmptyMapper, 0)  /* 283 */
HX_SETTING_ARRAY(VuvazOdizorBloc4BiquadCoef, Render, Parameter, General, FloatArray, ZeroFilter, 0)  /* 284 */
HX_SETTING_LONG(VuvazOdizorBloc4ColdFreq, Render, Parameter, General, 1000L, 10L, 24000L, 0)  /* 285 */
HX_SETTING_LONG(VuvazOdizorBloc4HotFreq, Render, Parameter, General, 4000L, 10L, 24000L, 0)  /* 286 */
HX_SETTING_FLOAT(VuvazOdizorBloc4MindB, Render, Parameter, General, -70.0f, -128.0f, 32.0f, 0)  /* 287 */
HX_SETTING_FLOAT(VuvazOdizorBloc4MaxdB, Render, Parameter, General, 0.0f, -128.0f, 32.0f, 0)  /* 288 */
HX_SETTING_FLOAT(VuvazOdizorBloc4RefdB, Render, Parameter, General, -40.0f, -128.0f, 32.0f, 0)  /* 289 */
HX_SETTING_FLOAT(VuvazOdizorBloc4RefVal, Render, Parameter, General, 0.2f, 0.0f, 1.0f, 0)  /* 290 */
HX_SETTING_FLOAT(VuvazOdizorBloc4SmoothTime, Render, Parameter, General, 1.0f, 0.1f, 1.3f, 0)  /* 291 */
HX_SETTING_LONG(VuvazOdizorBloc4discrLvl, Render, Parameter, General, 0L, 0L, 6L, 0)  /* 292 */
HX_SETTING_FLOAT(VuvazOdizorOpacity, Overlay, Parameter, General, 0.0f, 0.6f, 1.0f, 0)  /* 293 */
HX_SETTING_FLOAT(VuvazOdizorPositionX, Overlay, Parameter, General, 0.0f, 0.0f, 1.0f, 0)  /* 294 */
HX_SETTING_FLOAT(VuvazOdizorPositionY, Overlay, Parameter, General, 0.0f, 0.0f, 1.0f, 0)  /* 295 */
HX_SETTING_LONG(VuvazOdizorToggleVisibilityKey, Overlay, Parameter, General, 0L, 0L, 9223372036854775807L, 0)  /* 296 */
HX_SETTING_LONG(VuvazOdizorOpacityPlusKey, Overlay, Parameter, General, 0L, 0L, 9223372036854775807L, 0)  /* 297 */
HX_SETTING_LONG(VuvazOdizorOpacityMinusKey, Overlay, Parameter, General, 0L, 0L, 9223372036854775807L, 0)  /* 298 */
HX_SETTING_LONG(VuvazOdizorCurrentGame, Overlay, Status, General, 0L, 0L, 9223372036854775807L, 0)  /* 299 */
HX_SETTING_BOOL(RoomCorrState, Render, Parameter, General, 0, 0, 1, 0)  /* 300 */
HX_SETTING_FLOAT(RoomCorrFLDist, Render, Parameter, General, 0.3f, 0.0f, 10.0f, 0)  /* 301 */
HX_SETTING_FLOAT(RoomCorrFRDist, Render, Parameter, General, 0.3f, 0.0f, 10.0f, 0)  /* 302 */
HX_SETTING_FLOAT(RoomCorrFCDist, Render, Parameter, General, 0.3f, 0.0f, 10.0f, 0)  /* 303 */
HX_SETTING_FLOAT(RoomCorrRLDist, Render, Parameter, General, 0.3f, 0.0f, 10.0f, 0)  /* 304 */
HX_SETTING_FLOAT(RoomCorrRRDist, Render, Parameter, General, 0.3f, 0.0f, 10.0f, 0)  /* 305 */
HX_SETTING_FLOAT(RoomCorrSLDist, Render, Parameter, General, 0.3f, 0.0f, 10.0f, 0)  /* 306 */
HX_SETTING_FLOAT(RoomCorrSRDist, Render, Parameter, General, 0.3f, 0.0f, 10.0f, 0)  /* 307 */
HX_SETTING_LONG(SwapChMaskFL, Render, Parameter, General, 1L, 0L, 1073741824L, 0)  /* 308 */
HX_SETTING_LONG(SwapChMaskFR, Render, Parameter, General, 2L, 0L, 1073741824L, 0)  /* 309 */
HX_SETTING_LONG(SwapChMaskFC, Render, Parameter, General, 4L, 0L, 1073741824L, 0)  /* 310 */
HX_SETTING_LONG(SwapChMaskSW, Render, Parameter, General, 8L, 0L, 1073741824L, 0)  /* 311 */
HX_SETTING_LONG(SwapChMaskRL, Render, Parameter, General, 16L, 0L, 1073741824L, 0)  /* 312 */
HX_SETTING_LONG(SwapChMaskRR, Render, Parameter, General, 32L, 0L, 1073741824L, 0)  /* 313 */
HX_SETTING_LONG(SwapChMaskSL, Render, Parameter, General, 512L, 0L, 1073741824L, 0)  /* 314 */
HX_SETTING_LONG(SwapChMaskSR, Render, Parameter, General, 1024L, 0L, 1073741824L, 0)  /* 315 */
HX_SETTING_BOOL(DolbyPluginState, Render, Parameter, General, 0, 0, 1, 0)  /* 316 */
HX_SETTING_BOOL(HalvionRenderCommunicationsState, Communication, Parameter, General, 1, 0, 1, 1)  /* 317 */
HX_SETTING_FLOAT(CommunicationStreamInputGainDB, Communication, Parameter, Device, 0.0f, -36.0f, 0.0f, 1)  /* 318 */
HX_SETTING_FLOAT(CommunicationStreamOutputGainDB, Communication, Parameter, Device, 0.0f, -36.0f, 36.0f, 1)  /* 319 */
HX_SETTING_BOOL(CommunicationCompressorState, Communication, Parameter, General, 1, 0, 1, 1)  /* 320 */
HX_SETTING_FLOAT(CommunicationCompressorLevel, Communication, Parameter, General, 0.4f, 0.0f, 1.0f, 1)  /* 321 */
HX_SETTING_FLOAT(CommunicationCompressorAttack, Communication, Parameter, General, 0.0f, 0.0f, 10.0f, 1)  /* 322 */
HX_SETTING_FLOAT(CommunicationCompressorRelease, Communication, Parameter, General, 0.3f, 0.0f, 10.0f, 1)  /* 323 */
HX_SETTING_FLOAT(CommunicationCompressorThresholddB, Communication, Parameter, General, -36.0f, -70.0f, 0.0f, 1)  /* 324 */
HX_SETTING_FLOAT(CommunicationCompressorReferencedB, Communication, Parameter, General, -18.0f, -70.0f, 0.0f, 1)  /* 325 */
HX_SETTING_BOOL(CommunicationNoiseGateState, Communication, Parameter, General, 1, 0, 1, 1)  /* 326 */
HX_SETTING_BOOL(CommunicationNoiseGateAutoThreshold, Communication, Parameter, General, 1, 0, 1, 1)  /* 327 */
HX_SETTING_FLOAT(CommunicationNoiseGateOffsetThreshold, Communication, Parameter, General, 3.0f, -20.0f, 20.0f, 1)  /* 328 */
HX_SETTING_FLOAT(CommunicationNoiseGateThresholdDB, Communication, Parameter, General, -45.0f, -60.0f, -10.0f, 1)  /* 329 */
HX_SETTING_FLOAT(CommunicationNoiseGateAttack, Communication, Parameter, General, 0.05f, 0.0f, 10.0f, 1)  /* 330 */
HX_SETTING_FLOAT(CommunicationNoiseGateRelease, Communication, Parameter, General, 0.5f, 0.0f, 10.0f, 1)  /* 331 */
HX_SETTING_FLOAT(CommunicationNoiseGateAttndB, Communication, Parameter, General, -40.0f, -60.0f, 0.0f, 1)  /* 332 */
HX_SETTING_BOOL(CommunicationAmbientNRState, Communication, Parameter, General, 1, 0, 1, 1)  /* 333 */
HX_SETTING_FLOAT(CommunicationAmbientNRLevel, Communication, Parameter, General, 0.8f, 0.0f, 1.0f, 1)  /* 334 */
HX_SETTING_FLOAT(CommunicationAmbientNRNsyPowAvgTime, Communication, Parameter, General, 0.1f, 0.0f, 2.0f, 1)  /* 335 */
HX_SETTING_FLOAT(CommunicationAmbientNRSNRAvgTime, Communication, Parameter, General, 0.1f, 0.0f, 2.0f, 1)  /* 336 */
HX_SETTING_FLOAT(CommunicationAmbientNRFloor, Communication, Parameter, General, 0.01f, 0.0f, 1.0f, 1)  /* 337 */
HX_SETTING_FLOAT(CommunicationAmbientNROverFactor, Communication, Parameter, General, 25.0f, 0.0f, 50.0f, 1)  /* 338 */
HX_SETTING_FLOAT(CommunicationAmbientNRStatPeriodSeconds, Communication, Parameter, General, 1.0f, 0.4f, 2.0f, 1)  /* 339 */
HX_SETTING_FLOAT(CommunicationAmbientNRDiffNoiseNotif, Communication, Parameter, General, 3.0f, -20.0f, 20.0f, 1)  /* 340 */
HX_SETTING_FLOAT(CommunicationNoiseLevelFL, Communication, Status, General, -60.0f, -60.0f, 0.0f, 1)  /* 341 */
HX_SETTING_FLOAT(CommunicationNoiseLevelFR, Communication, Status, General, -60.0f, -60.0f, 0.0f, 1)  /* 342 */
HX_SETTING_BOOL(CommunicationFilterState, Communication, Parameter, General, 1, 0, 1, 1)  /* 343 */
HX_SETTING_BOOL(CommunicationFilter1State, Communication, Parameter, General, 1, 0, 1, 1)  /* 344 */
HX_SETTING_FLOAT(CommunicationFilter1FreqHz, Communication, Parameter, General, 80.0f, 20.0f, 20000.0f, 1)  /* 345 */
HX_SETTING_FLOAT(CommunicationFilter1Q, Communication, Parameter, General, 1.0f, 0.5f, 10.0f, 1)  /* 346 */
HX_SETTING_FLOAT(CommunicationFilter1GainDb, Communication, Parameter, General, 10.0f, -36.0f, 36.0f, 1)  /* 347 */
HX_SETTING_BOOL(CommunicationFilter2State, Communication, Parameter, General, 1, 0, 1, 1)  /* 348 */
HX_SETTING_FLOAT(CommunicationFilter2FreqHz, Communication, Parameter, General, 233.0f, 20.0f, 20000.0f, 1)  /* 349 */
HX_SETTING_FLOAT(CommunicationFilter2Q, Communication, Parameter, General, 1.9f, 0.5f, 10.0f, 1)  /* 350 */
HX_SETTING_FLOAT(CommunicationFilter2GainDb, Communication, Parameter, General, -7.0f, -36.0f, 36.0f, 1)  /* 351 */
HX_SETTING_BOOL(CommunicationFilter3State, Communication, Parameter, General, 1, 0, 1, 1)  /* 352 */
HX_SETTING_FLOAT(CommunicationFilter3FreqHz, Communication, Parameter, General, 950.0f, 20.0f, 20000.0f, 1)  /* 353 */
HX_SETTING_FLOAT(CommunicationFilter3Q, Communication, Parameter, General, 3.8f, 0.5f, 10.0f, 1)  /* 354 */
HX_SETTING_FLOAT(CommunicationFilter3GainDb, Communication, Parameter, General, -12.0f, -36.0f, 36.0f, 1)  /* 355 */
HX_SETTING_BOOL(CommunicationFilter4State, Communication, Parameter, General, 1, 0, 1, 1)  /* 356 */
HX_SETTING_FLOAT(CommunicationFilter4FreqHz, Communication, Parameter, General, 2500.0f, 20.0f, 20000.0f, 1)  /* 357 */
HX_SETTING_FLOAT(CommunicationFilter4Q, Communication, Parameter, General, 3.46f, 0.5f, 10.0f, 1)  /* 358 */
HX_SETTING_FLOAT(CommunicationFilter4GainDb, Communication, Parameter, General, -4.3f, -36.0f, 36.0f, 1)  /* 359 */
HX_SETTING_BOOL(CommunicationFilter5State, Communication, Parameter, General, 1, 0, 1, 1)  /* 360 */
HX_SETTING_FLOAT(CommunicationFilter5FreqHz, Communication, Parameter, General, 9500.0f, 20.0f, 20000.0f, 1)  /* 361 */
HX_SETTING_FLOAT(CommunicationFilter5Q, Communication, Parameter, General, 5.74f, 0.5f, 10.0f, 1)  /* 362 */
HX_SETTING_FLOAT(CommunicationFilter5GainDb, Communication, Parameter, General, -6.3f, -36.0f, 36.0f, 1)  /* 363 */
HX_SETTING_FLOAT(AmbientExtractSmoothSec, Render, Parameter, General, 0.05f, 0.0001f, 3.0f, 1)  /* 364 */
HX_SETTING_FLOAT(AmbientExtractFactor, Render, Parameter, General, 1.0f, 0.0f, 1.0f, 1)  /* 365 */
HX_SETTING_FLOAT(LowFreqExtractFreqHz, Render, Parameter, General, 177.0f, 0.0f, 200.0f, 1)  /* 366 */
HX_SETTING_FLOAT(CenterExtractSmoothSec, Render, Parameter, General, 0.05f, 0.0001f, 3.0f, 1)  /* 367 */
// clang-format on

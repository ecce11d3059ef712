/*
 * Joins the CAudioApp block frame to the headphone convolver: the format goes to the frame, and
 * each block it delivers goes to m_Fir unchanged.
 */
#include "driver/fx/virtualizers/headphone/ShpEngine.h"

CShpEngine::CShpEngine() : CAudioApp(SHP_INTERNAL_RATE, HEADPHONEFIR_N, 6, 2, 1.0f) {
    m_nDeviceRate = SHP_INTERNAL_RATE;
    m_nInternalRate = SHP_INTERNAL_RATE;
    m_nDataLen = HEADPHONEFIR_N;
    Prepare();
    Reset();
}

CShpEngine::~CShpEngine() {
    m_Fir.Free();
}

INT CShpEngine::SetFormat(INT deviceRate, INT inputChannels, INT outputChannels,
                          INT hostBlockLength) {
    UNREFERENCED_PARAMETER(hostBlockLength);
    m_nDeviceRate = deviceRate;
    m_nInputChannels = inputChannels;
    // The convolver fills two ears at most, so more outputs are cut to 2.
    m_nOutputChannels = outputChannels > 2 ? 2 : outputChannels;
    m_nInternalRate = SHP_INTERNAL_RATE;
    m_nDataLen = HEADPHONEFIR_N;
    const HRESULT hr = Prepare();
    // Runs even when Prepare failed, so no audio from the previous format remains in the
    // convolver.
    Reset();
    return hr == S_OK ? 1 : 0;
}

void CShpEngine::ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs,
                              INT inputCount, INT blockLength) {
    m_Fir.Process(outputs, outputCount, inputs, inputCount, blockLength);
}

void CShpEngine::Reset() {
    m_Fir.Clear();
}

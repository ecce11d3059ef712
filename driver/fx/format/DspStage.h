// Base of the stages of the software format chain: per-channel sample buffers of 7680 floats
// with their fill, and per-channel filter state for each rate direction.
#pragma once

#include <ipp.h>
#include <wdm.h>

#include "driver/fx/format/DspFormat.h"

class CDspStage : public CDspPoolObject {
public:
    static constexpr int kChannels = MAX_SOFTWARE_DSP_PROCESS_CHANNELS;
    static constexpr int kCapacity = 7680;  // 40 ms at 192 kHz

    CDspStage() = default;
    virtual ~CDspStage();
    CDspStage(const CDspStage&) = delete;
    CDspStage& operator=(const CDspStage&) = delete;

    // Bytes of one channel's filter state in each direction.
    virtual int GetUpStateSize() const { return 0; }
    virtual int GetDownStateSize() const { return 0; }
    // Takes up to *count samples of one channel from `input`, appends what it produces to that
    // channel's buffer and sets *count to the samples consumed. False for stages that do not
    // run through it.
    virtual bool ProcessChannel(int channel, const float* input, int* count);
    // Clears every fill; rate stages also rebuild their filters for the current direction.
    virtual bool Reset();

    // Allocates states and buffers for all eight channels ("SRCX"). False when already
    // initialised, when a state size is 0 or at the first failed allocation (what was allocated
    // stays for the destructor).
    bool Init();
    // Drops the first n samples of a channel; false (nothing changes) when it holds fewer.
    bool Consume(int channel, int n);

    float* Buffer(int channel) const { return m_pBuffer[channel]; }
    int Fill(int channel) const { return m_nFill[channel]; }
    int Capacity() const { return m_nCapacity; }
    bool IsUp() const { return m_bUp; }
    void SetDirection(bool up) { m_bUp = up; }
    bool IsInitialised() const { return m_bInitialised; }

protected:
    Ipp8u* m_pUpState[kChannels]{};
    Ipp8u* m_pDownState[kChannels]{};
    IppsFIRState_32f* m_pFilter[kChannels]{};  // inside the state of the current direction
    float* m_pBuffer[kChannels]{};
    int m_nFill[kChannels]{};
    int m_nCapacity = 0;
    bool m_bUp = false;  // true raises the rate, false lowers it
    bool m_bInitialised = false;
};

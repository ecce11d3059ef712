/*
 * Folds or spreads a block of planar float samples between channel counts, writing the result over
 * the input buffers. SetFormat vets and stores a pair of records; Process then reads the two
 * counts back and picks a mix rule from them. Reductions are looked up by the pair of counts,
 * increases by the input count alone. Each output frame depends on the input frame at the same
 * index and on nothing earlier, so a stream may be cut into blocks of any length.
 */
#include "driver/fx/format/ChannelConversion.h"

bool CChannelConversion::SetFormat(const WAVEFORMATEXTENSIBLE* inFormat,
                                   const WAVEFORMATEXTENSIBLE* outFormat) {
    static const char kName[] = "CChannelConversion::SetFormat";
    if (!DspIsFloat(*inFormat)) {
        DbgPrint("%s Tag not WAVE_FORMAT_IEEE_FLOAT\n", kName);
        return false;
    }
    if (!DspIsFloat(*outFormat)) {
        DbgPrint("%s Output Tag not WAVE_FORMAT_IEEE_FLOAT\n", kName);
        return false;
    }
    // Process relies on this limit: it addresses ch[0] to ch[7] and packs both counts into one
    // decimal key, which needs single digits.
    if (inFormat->Format.nChannels > MAX_SOFTWARE_DSP_PROCESS_CHANNELS ||
        outFormat->Format.nChannels > MAX_SOFTWARE_DSP_PROCESS_CHANNELS) {
        DbgPrint("%s InFormat.Format.nChannels > MAX_SOFTWARE_DSP_PROCESS_CHANNELS\n", kName);
        return false;
    }
    m_InFormat = *inFormat;
    m_OutFormat = *outFormat;
    return true;
}

bool CChannelConversion::Process(float* const* ch, int frames) const {
    const int a = InputChannels();
    const int b = OutputChannels();
    // Before the first SetFormat both counts are 0, so this return also covers an unconfigured
    // object.
    if (a == b || frames <= 0)
        return true;

    // All eight entries are read whatever the counts are, so even mono to stereo needs a full
    // pointer table.
    float* c1 = ch[0];
    float* c2 = ch[1];
    float* c3 = ch[2];
    float* c4 = ch[3];
    float* c5 = ch[4];
    float* c6 = ch[5];
    float* c7 = ch[6];
    float* c8 = ch[7];
    // An empty range does nothing: mono to stereo calls zero(3, 2).
    auto zero = [&](int from, int to) {  // channels from..to, numbered from 1
        for (int c = from; c <= to; ++c)
            for (int i = 0; i < frames; ++i)
                ch[c - 1][i] = 0.0f;
    };

    // Six channels to two gives 62. The cases cover each reduction among the 1, 2, 4, 6 and
    // 8-channel layouts; another one, such as 3 to 2, reaches the final return.
    const int pair = a * 10 + b;
    switch (pair) {
        case 21:
            for (int i = 0; i < frames; ++i)
                c1[i] = 0.5f * c1[i] + 0.5f * c2[i];
            return true;
        case 41:
            for (int i = 0; i < frames; ++i)
                c1[i] = 0.25f * (c1[i] + c2[i] + c3[i] + c4[i]);
            return true;
        case 42:
            for (int i = 0; i < frames; ++i) {
                // Rear channels enter the left side negated and the right side as they are,
                // heavier on their own side. The squares of 0.871 and 0.49 add up to about 1, so
                // one rear channel keeps roughly its power: a rear left sample of 0.5 takes 0.4355
                // from the left and adds 0.245 to the right.
                const float s3 = c3[i], s4 = c4[i];
                c1[i] = c1[i] - 0.871f * s3 - 0.49f * s4;
                c2[i] = c2[i] + 0.49f * s3 + 0.871f * s4;
            }
            return true;
        case 61:
            for (int i = 0; i < frames; ++i)
                c1[i] = (c1[i] + c2[i] + c3[i] + c4[i] + c5[i] + c6[i]) / 6.0f;
            return true;
        case 62:
            for (int i = 0; i < frames; ++i) {
                const float front = 0.707f * (c3[i] + c4[i]);
                const float s5 = c5[i], s6 = c6[i];
                c1[i] = c1[i] + front - 0.871f * s5 - 0.49f * s6;
                c2[i] = c2[i] + front + 0.49f * s5 + 0.871f * s6;
            }
            return true;
        case 64:
            for (int i = 0; i < frames; ++i) {
                // The sum must be taken before channels 3 and 4 are overwritten with the surrounds
                // below.
                const float front = 0.707f * (c3[i] + c4[i]);
                c1[i] += front;
                c2[i] += front;
                c3[i] = c5[i];
                c4[i] = c6[i];
            }
            return true;
        case 81:
            for (int i = 0; i < frames; ++i)
                c1[i] = 0.125f * (c1[i] + c2[i] + c3[i] + c4[i] + c5[i] + c6[i] + c7[i] + c8[i]);
            return true;
        case 82:
            for (int i = 0; i < frames; ++i) {
                const float front = 0.707f * (c3[i] + c4[i]);
                // Two surrounds are summed per side, so the weights are half of those for six
                // channels: 0.5 in both left surrounds gives 1.0 and takes 0.4355 from the left.
                const float left = c5[i] + c7[i], right = c6[i] + c8[i];
                c1[i] = c1[i] + front - 0.4355f * left - 0.245f * right;
                c2[i] = c2[i] + front + 0.245f * left + 0.4355f * right;
            }
            return true;
        case 84:
            for (int i = 0; i < frames; ++i) {
                const float front = 0.707f * (c3[i] + c4[i]);
                const float s5 = c5[i], s6 = c6[i];
                c1[i] += front;
                c2[i] += front;
                c3[i] = c7[i] + 0.871f * s5 + 0.49f * s6;
                c4[i] = c8[i] + 0.49f * s5 + 0.871f * s6;
            }
            return true;
        case 86:
            for (int i = 0; i < frames; ++i) {
                // The copies are needed here: channel 5 is overwritten before the line for channel
                // 6 uses its old value.
                const float s5 = c5[i], s6 = c6[i];
                c5[i] = c7[i] + 0.871f * s5 + 0.49f * s6;
                c6[i] = c8[i] + 0.49f * s5 + 0.871f * s6;
            }
            return true;
        default:
            break;
    }

    if (b > a) {
        switch (a) {
            case 1:
                for (int i = 0; i < frames; ++i)
                    c2[i] = c1[i];
                zero(3, b);
                return true;
            case 2:
                zero(3, b);
                return true;
            case 4:
                // The rear pair moves from positions 3 and 4 to 5 and 6, and has to be copied
                // before its old place is silenced as centre and LFE.
                for (int i = 0; i < frames; ++i) {
                    c5[i] = c3[i];
                    c6[i] = c4[i];
                }
                zero(3, 4);
                if (b > 6)
                    zero(7, 8);
                return true;
            case 6:
                zero(7, 8);
                return true;
            default:
                break;
        }
    }
    return true;  // no rule for this pair: samples pass unchanged
}

/*
 * Cuts a USB audio configuration of one fixed layout down to the parts that the feature switches
 * leave enabled. The layout is a table of consecutive blocks, and a configuration is accepted only
 * if its blocks match the table. DeriveGpioSwitches must run on the switches first, so that units
 * depending on a removed terminal go too. The rewrite then plans which blocks stay, copies them in
 * order, rebuilds those whose size or source changes, and finally corrects the two total lengths.
 * The input is only read; the result goes to the caller's buffer.
 */
#include "driver/core/GpioDescriptorRewrite.h"

// Setup stores through the Switch member, so the order here sets the order of the registry reads,
// not the place of a value. The last column is the default: stereo mix recording starts disabled,
// headphone and S/PDIF output supported.
const SGpioSwitchName g_GpioSwitchReadOrder[GpioSwitchCount] = {
    {GpioDisableMicInAAUnit, u"DisableMicInAAUnit", 0},
    {GpioDisableLineInAAUnit, u"DisableLineInAAUnit", 0},
    {GpioDisableMicInRecUnit, u"DisableMicInRecUnit", 0},
    {GpioDisableLineInRecUnit, u"DisableLineInRecUnit", 0},
    {GpioDisableStereoMixRecUnit, u"DisableStereoMixRecUnit", 1},
    {GpioDisableLineInTerminal, u"DisableLineInTerminal", 0},
    {GpioDisableMicInTerminal, u"DisableMicInTerminal", 0},
    {GpioDisableSpdifInTerminal, u"DisableSpdifInTerminal", 0},
    {GpioSupportHPOut, u"SupportHPOut", 1},
    {GpioSupportSpdifOut, u"SupportSpdifOut", 1},
    {GpioDisable2ChOutSupported, u"Disable2ChOutSupported", 0},
    {GpioDisable4ChOutSupported, u"Disable4ChOutSupported", 0},
    {GpioDisable6ChOutSupported, u"Disable6ChOutSupported", 0},
    {GpioDisable8ChOutSupported, u"Disable8ChOutSupported", 0},
};

namespace gpio_descriptor_rewrite_detail {

// The order is that of the bytes in the configuration. It indexes kLayout and SPlan::Keep, and the
// rewrite's class length sum relies on BlockMicTerminal to BlockSpdifRecord being one run.
enum EBlock {
    BlockConfiguration,
    BlockControlInterface,
    BlockHeader,
    BlockPlaybackTerminal,
    BlockMicTerminal,
    BlockMicRecord,
    BlockMicMix,
    BlockMixer,
    BlockPlaybackFeature,
    BlockPlaybackOutput,
    BlockStereoMixRecord,
    BlockRecordOutput,
    BlockRecordSelector,
    BlockLineTerminal,
    BlockLineRecord,
    BlockLineMix,
    BlockSpdifTerminal,
    BlockStereoMixFeature,
    BlockSpdifRecord,
    BlockPlaybackAlt0,
    BlockPlayback8,
    BlockPlayback2,
    BlockPlayback4,
    BlockPlayback6,
    BlockFollowing,
    BlockRecordStreaming,
    BlockCount,
};

struct SBlock {
    USHORT Offset;
    USHORT Size;
    UCHAR Type;     // of the block's first descriptor
    UCHAR Subtype;  // of a class-specific one; 0 for a standard descriptor
    bool Single;    // one descriptor filling the block
};

constexpr UCHAR kConfigurationType = 0x02;
constexpr UCHAR kInterfaceType = 0x04;
constexpr UCHAR kCsInterface = 0x24;

// Blocks lie end to end: each offset is the previous offset plus its size, and the last ends at
// 454 + 55 = 509. The rows must stay in EBlock order.
const SBlock kLayout[BlockCount] = {
    {0, 9, kConfigurationType, 0, true}, {9, 9, kInterfaceType, 0, true},
    {18, 10, kCsInterface, 1, true},     {28, 12, kCsInterface, 2, true},
    {40, 12, kCsInterface, 2, true},     {52, 10, kCsInterface, 6, true},
    {62, 10, kCsInterface, 6, true},     {72, 25, kCsInterface, 4, true},
    {97, 16, kCsInterface, 6, true},     {113, 9, kCsInterface, 3, true},
    {122, 13, kCsInterface, 4, true},    {135, 9, kCsInterface, 3, true},
    {144, 10, kCsInterface, 5, true},    {154, 12, kCsInterface, 2, true},
    {166, 10, kCsInterface, 6, true},    {176, 10, kCsInterface, 6, true},
    {186, 12, kCsInterface, 2, true},    {198, 10, kCsInterface, 6, true},
    {208, 10, kCsInterface, 6, true},    {218, 9, kInterfaceType, 0, true},
    {227, 46, kInterfaceType, 0, false}, {273, 46, kInterfaceType, 0, false},
    {319, 46, kInterfaceType, 0, false}, {365, 46, kInterfaceType, 0, false},
    {411, 43, kInterfaceType, 0, false}, {454, 55, kInterfaceType, 0, false},
};

bool BlockMatches(const UCHAR* c, const SBlock& b) {
    const UCHAR* d = c + b.Offset;
    if (d[1] != b.Type || (b.Subtype && d[2] != b.Subtype))
        return false;
    if (b.Single)
        return d[0] == b.Size;
    if (d[0] != 9)
        return false;
    // Several descriptors: their lengths must chain to the block's end exactly.
    ULONG at = 0;
    while (at < b.Size) {
        // A length below 2 could not hold the length and type bytes, and 0 would loop forever. The
        // second test keeps the walk inside the block. Lengths of 9, 7, 14, 9 and 7, for example,
        // end exactly at 46.
        const UCHAR length = d[at];
        if (length < 2 || at + length > b.Size)
            return false;
        at += length;
    }
    return at == b.Size;
}

struct SPlan {
    bool Keep[BlockCount];
    UCHAR Sources[4];  // the record sources that remain, in order
    ULONG SourceCount;
};

// Turns the switches into a keep flag per block and a list of record source ids. It expects
// switches that DeriveGpioSwitches has already processed, because it does not remove a record unit
// when just its terminal is disabled.
void Plan(const UCHAR* s, SPlan* p) {
    for (bool& k : p->Keep)
        k = true;
    p->Keep[BlockMicTerminal] = !s[GpioDisableMicInTerminal];
    p->Keep[BlockMicRecord] = !s[GpioDisableMicInRecUnit];
    p->Keep[BlockMicMix] = !s[GpioDisableMicInAAUnit];
    // The mixer stays while at least one input is mixed into playback, whereas the stereo mix
    // record unit needs both.
    p->Keep[BlockMixer] = !s[GpioDisableMicInAAUnit] || !s[GpioDisableLineInAAUnit];
    p->Keep[BlockStereoMixRecord] = !s[GpioDisableStereoMixRecUnit] && !s[GpioDisableMicInAAUnit] &&
                                    !s[GpioDisableLineInAAUnit];
    const bool anyInput = !s[GpioDisableMicInTerminal] || !s[GpioDisableLineInTerminal] ||
                          !s[GpioDisableSpdifInTerminal];
    p->Keep[BlockRecordOutput] = anyInput;
    p->Keep[BlockRecordStreaming] = anyInput;
    p->Keep[BlockLineTerminal] = !s[GpioDisableLineInTerminal];
    p->Keep[BlockLineRecord] = !s[GpioDisableLineInRecUnit];
    p->Keep[BlockLineMix] = !s[GpioDisableLineInAAUnit];
    p->Keep[BlockSpdifTerminal] = !s[GpioDisableSpdifInTerminal];
    p->Keep[BlockStereoMixFeature] = !s[GpioDisableStereoMixRecUnit];
    p->Keep[BlockSpdifRecord] = !s[GpioDisableSpdifInTerminal];
    p->Keep[BlockPlayback8] = !s[GpioDisable8ChOutSupported];
    p->Keep[BlockPlayback2] = !s[GpioDisable2ChOutSupported];
    p->Keep[BlockPlayback4] = !s[GpioDisable4ChOutSupported];
    p->Keep[BlockPlayback6] = !s[GpioDisable6ChOutSupported];
    p->SourceCount = 0;
    if (!s[GpioDisableMicInRecUnit])
        p->Sources[p->SourceCount++] = 8;
    if (!s[GpioDisableLineInRecUnit])
        p->Sources[p->SourceCount++] = 15;
    if (!s[GpioDisableSpdifInTerminal])
        p->Sources[p->SourceCount++] = 16;
    if (!s[GpioDisableStereoMixRecUnit])
        p->Sources[p->SourceCount++] = 2;
    // A selector needs at least two sources to choose from. With fewer it is dropped and the
    // record output is connected directly.
    p->Keep[BlockRecordSelector] = p->SourceCount >= 2;
}

}  // namespace gpio_descriptor_rewrite_detail

bool IsGpioLayout(const UCHAR* Configuration, ULONG Length) {
    using namespace gpio_descriptor_rewrite_detail;
    if (!Configuration || Length < kGpioLayoutLength)
        return false;
    // The buffer length and the total in bytes 2 and 3 of the descriptor must both cover the
    // layout before a block is read.
    const ULONG total = ULONG(Configuration[2]) | ULONG(Configuration[3]) << 8;
    if (total < kGpioLayoutLength)
        return false;
    for (const SBlock& b : kLayout) {
        if (!BlockMatches(Configuration, b))
            return false;
    }
    return true;
}

void DeriveGpioSwitches(UCHAR s[GpioSwitchCount]) {
    if (s[GpioDisableMicInTerminal]) {
        s[GpioDisableStereoMixRecUnit] = 1;
        s[GpioDisableMicInAAUnit] = 1;
        s[GpioDisableMicInRecUnit] = 1;
    }
    if (s[GpioDisableLineInTerminal]) {
        s[GpioDisableStereoMixRecUnit] = 1;
        s[GpioDisableLineInAAUnit] = 1;
        s[GpioDisableLineInRecUnit] = 1;
    }
    // Comes after the terminal rules because they may just have set these two switches.
    if (s[GpioDisableMicInAAUnit] || s[GpioDisableLineInAAUnit])
        s[GpioDisableStereoMixRecUnit] = 1;
}

// OutLength is written only on success. With 8-channel output and stereo mix disabled and the rest
// enabled, the 509 bytes of the layout shrink to 433.
NTSTATUS RewriteGpioConfiguration(const UCHAR* c, ULONG Length, const UCHAR s[GpioSwitchCount],
                                  PUCHAR Out, ULONG OutCapacity, PULONG OutLength) {
    using namespace gpio_descriptor_rewrite_detail;
    if (!s || !Out || !OutLength || OutCapacity < kGpioLayoutLength)
        return STATUS_UNSUCCESSFUL;
    if (!IsGpioLayout(c, Length))
        return STATUS_UNSUCCESSFUL;
    SPlan plan;
    Plan(s, &plan);
    const bool six = s[GpioDisable8ChOutSupported] != 0;
    ULONG at = 0;
    // The sum covers the class-specific part of the control interface. With nothing removed it is
    // 22 + 178 = 200.
    ULONG classBytes = 22;  // the header and the playback streaming terminal
    for (ULONG i = 0; i < BlockCount; ++i) {
        if (!plan.Keep[i])
            continue;
        const SBlock& b = kLayout[i];
        const UCHAR* from = c + b.Offset;
        PUCHAR to = Out + at;
        ULONG size = b.Size;
        if (i == BlockMixer) {
            const ULONG p =
                1 + (plan.Keep[BlockMicMix] ? 1 : 0) + (plan.Keep[BlockLineMix] ? 1 : 0);
            const ULONG g = six ? 6 : 8;
            // One bit per pairing of input and output channel, rounded up to bytes; the first pin
            // has g channels and each further one two. Three pins at g = 8 give 8 * 12 = 96 bits,
            // 12 bytes and a size of 25. At g = 6 it is 60 bits, 8 bytes and 21.
            const ULONG n = (g * (g + 2 * (p - 1)) + 7) / 8;
            size = 10 + p + n;
            RtlZeroMemory(to, size);
            RtlCopyMemory(to, from, 4);
            to[0] = UCHAR(size);
            to[4] = UCHAR(p);
            ULONG k = 5;
            to[k++] = 1;
            if (plan.Keep[BlockMicMix])
                to[k++] = 9;
            if (plan.Keep[BlockLineMix])
                to[k++] = 11;
            to[k++] = UCHAR(g);
            const USHORT config = six ? 0x003F : 0x063F;
            to[k++] = UCHAR(config);
            to[k++] = UCHAR(config >> 8);
            // iChannelNames, bmControls and iMixer stay zero.
        } else if (i == BlockRecordSelector) {
            size = plan.SourceCount + 6;
            RtlZeroMemory(to, size);
            RtlCopyMemory(to, from, 4);
            to[0] = UCHAR(size);
            to[4] = UCHAR(plan.SourceCount);
            for (ULONG k = 0; k < plan.SourceCount; ++k)
                to[5 + k] = plan.Sources[k];
        } else if (i == BlockPlaybackFeature && six) {
            // One control byte for the master and one for each of six channels make 7 + 7 = 14
            // bytes, against 16 for eight channels. The last byte, the string index, is cleared
            // because the copy put a control byte there.
            size = 14;
            RtlCopyMemory(to, from, size);
            to[0] = 14;
            to[13] = 0;
        } else {
            RtlCopyMemory(to, from, size);
        }
        if (i == BlockPlaybackTerminal && six) {
            // The terminal's channel count and channel mask have to agree with the six channels
            // used in the mixer and feature unit.
            to[7] = 6;
            to[8] = 0x3F;
            to[9] = 0x00;
        }
        // Without the mixer, the feature unit takes its input straight from 1, the mixer's first
        // source.
        if (i == BlockPlaybackFeature && !plan.Keep[BlockMixer])
            to[4] = 1;
        if (i == BlockRecordOutput && plan.SourceCount < 2) {
            // The last remaining record unit feeds the output; the stereo mix alone keeps it.
            if (plan.Keep[BlockMicRecord])
                to[7] = 8;
            if (plan.Keep[BlockLineRecord])
                to[7] = 15;
            if (plan.Keep[BlockSpdifRecord])
                to[7] = 16;
        }
        if (i == BlockFollowing) {
            // These bytes, low byte first, form 0x017700, which is 96000.
            to[24] = 0x00;
            to[25] = 0x77;
            to[26] = 0x01;
        }
        if (i >= BlockMicTerminal && i <= BlockSpdifRecord)
            classBytes += size;
        at += size;
    }
    // Both totals are known only after the loop. The fixed offsets hold in the output because the
    // first three blocks are kept at full size, which leaves the header at 18.
    Out[18 + 5] = UCHAR(classBytes);
    Out[18 + 6] = UCHAR(classBytes >> 8);
    Out[2] = UCHAR(at);
    Out[3] = UCHAR(at >> 8);
    *OutLength = at;
    return STATUS_SUCCESS;
}

// What both heads share: the SetFormat refusals with their messages, the chain that each pair
// of rates gets, Init and its low-resource paths.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/fx/format/DspNonInterleaveSrc.h"
#include "driver/fx/tests/DspTestSupport.h"

namespace dsp_src_chain_test {

using dsptest::Format;
using dsptest::Sample;

// A row breaks one side of a format pair that both heads accept and gives the outcome for each
// head. CheckRefusals picks the column to read through a pointer to member, so one table serves
// both heads.
struct RefusalCase {
    const char* what;
    // Both records arrive by reference, already filled with a valid pair (16-bit stereo at 48000
    // Hz in, float stereo at 44100 Hz out). A row therefore sets only the fields that make it
    // fail.
    std::function<void(WAVEFORMATEXTENSIBLE& in, WAVEFORMATEXTENSIBLE& out)> change;
    // The message after the head's name; "" refuses silently, nullptr accepts.
    const char* interleaved;
    const char* nonInterleaved;
};

// The leading space and the closing newline belong to the expected text: CheckRefusals puts the
// head's name directly in front and compares the whole debug output.
const char kInChannels[] = " InFormat.Format.nChannels > MAX_SOFTWARE_DSP_PROCESS_CHANNELS\n";
const char kOutChannels[] =
    " Output OutFormat.Format.nChannels > MAX_SOFTWARE_DSP_PROCESS_CHANNELS\n";
const char kInRate[] = " InFormat.Format.nSamplesPerSec not in List\n";
const char kOutRate[] = " OutFormat.Format.nSamplesPerSec not in List\n";
const char kInBits[] = " InFormat.Format.wBitsPerSample not in List\n";
const char kOutBits[] = " OutFormat.Format.wBitsPerSample not in List\n";

// Rows are independent, since each one runs on a fresh head and fresh records. The heads part ways
// in four rows. The interleaved head refuses another output channel count and a block alignment
// that does not fit (3 where 2 x 16 / 8 = 4, or 16 where 2 x 32 / 8 = 8), while the
// non-interleaved head accepts these. For 8-bit output both refuse, but the interleaved head does
// so without a message.
const RefusalCase kRefusals[] = {
    {"input tag", [](auto& in, auto&) { in.Format.wFormatTag = 2; }, " Tag not PCM\n",
     " Tag not PCM\n"},
    {"input subformat",
     [](auto& in, auto&) {
         // The subformat counts only under the extensible tag, so the tag has to change too. Data1
         // = 2 is neither PCM (1) nor IEEE float (3).
         in.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
         in.SubFormat.Data1 = 2;
     },
     " Tag not PCM\n", " Tag not PCM\n"},
    {"nine input channels", [](auto& in, auto&) { in.Format.nChannels = 9; }, kInChannels,
     kInChannels},
    {"no input channels", [](auto& in, auto&) { in.Format.nChannels = 0; }, kInChannels,
     kInChannels},
    {"input 32000 Hz", [](auto& in, auto&) { in.Format.nSamplesPerSec = 32000; }, kInRate, kInRate},
    {"input 20 bits", [](auto& in, auto&) { in.Format.wBitsPerSample = 20; }, kInBits, kInBits},
    {"16-bit float input",
     [](auto& in, auto&) {
         // 16 bits pass in the unchanged PCM record, so this row shows that the list of allowed
         // depths depends on the tag.
         in.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
         in.Format.wBitsPerSample = 16;
     },
     kInBits, kInBits},
    {"output tag", [](auto&, auto& out) { out.Format.wFormatTag = 0x55; }, " Output Tag not PCM\n",
     " Output Tag not PCM\n"},
    {"nine output channels", [](auto&, auto& out) { out.Format.nChannels = 9; }, kOutChannels,
     kOutChannels},
    {"other output channel count",
     [](auto&, auto& out) {
         // The block alignment moves with the channel count (6 x 32 / 8 = 24). Left at 8, the
         // record would also break the alignment rule, and the row would no longer test the
         // channel count alone.
         out.Format.nChannels = 6;
         out.Format.nBlockAlign = 24;
     },
     kOutChannels, nullptr},
    {"output 22050 Hz", [](auto&, auto& out) { out.Format.nSamplesPerSec = 22050; }, kOutRate,
     kOutRate},
    {"output 8 bits",
     [](auto&, auto& out) {
         // The output record starts as float, so the tag goes to PCM first and the sample depth is
         // what remains to be refused.
         out.Format.wFormatTag = WAVE_FORMAT_PCM;
         out.Format.wBitsPerSample = 8;
     },
     "", kOutBits},
    {"input block alignment short", [](auto& in, auto&) { in.Format.nBlockAlign = 3; },
     " InFormat.Format.nBlockAlign not nChannels x wBitsPerSample / 8\n", nullptr},
    {"output block alignment long", [](auto&, auto& out) { out.Format.nBlockAlign = 16; },
     " OutFormat.Format.nBlockAlign not nChannels x wBitsPerSample / 8\n", nullptr},
};

// Runs each row in two steps: a good SetFormat that builds a chain, then the changed pair on the
// same head. The first step gives the refusal something to preserve.
template <class Head>
void CheckRefusals(const char* name, const char* RefusalCase::*expectation) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        // A new head for each row keeps an accepted row from leaving its chain to the next one.
        std::unique_ptr<Head> head(new Head);
        ASSERT_TRUE(head->Init());
        WAVEFORMATEXTENSIBLE in = Format(Sample::S16, 2, 48000);
        WAVEFORMATEXTENSIBLE out = Format(Sample::F32, 2, 44100);
        // 48000 to 44100 Hz needs a rate stage after the format stage ("F R-" in kChains), so the
        // chain to be preserved is more than the format stage.
        ASSERT_TRUE(head->SetFormat(&in, &out));
        const CDspStage* before = head->ChainStage(1);
        c.change(in, out);
        // Clearing after the good call leaves only the second SetFormat's text in the log.
        HxDebugClear();
        const char* expected = c.*expectation;
        // A null expectation means that the changed pair must be accepted. The message is then not
        // looked at.
        EXPECT_EQ(head->SetFormat(&in, &out), expected == nullptr);
        if (expected) {
            // An empty expectation demands an empty log, without even the head's name.
            EXPECT_EQ(HxDebugOutput(), *expected ? std::string(name) + expected : "");
            // The previous chain stays.
            EXPECT_EQ(head->ChainStage(1), before);
            // Shows that the refused record was not stored, which matters most for the 32000 Hz
            // row.
            EXPECT_EQ(head->InputFormat().Format.nSamplesPerSec, 48000u);
        }
    }
}

TEST(DspSrcChain, InterleavedRefusals) {
    CheckRefusals<CDspInterleaveSrc>("CDspInterleaveSrc::SetFormat", &RefusalCase::interleaved);
}

TEST(DspSrcChain, NonInterleavedRefusals) {
    CheckRefusals<CDspNonInterleaveSrc>("CDspNonInterleaveSrc::SetFormat",
                                        &RefusalCase::nonInterleaved);
}

// Uses a pair that needs no rate change, so the missing Init is the reason for the refusal. The
// message names the inner stage whose SetFormat failed, a different one in each head.
TEST(DspSrcChain, SetFormatBeforeInitIsTheFormatStagesRefusal) {
    const WAVEFORMATEXTENSIBLE in = Format(Sample::S16, 2, 48000);
    std::unique_ptr<CDspInterleaveSrc> a(new CDspInterleaveSrc);
    EXPECT_FALSE(a->SetFormat(&in, &in));
    EXPECT_EQ(HxDebugOutput(), "CDspInterleaveSrc::SetFormat m_pSplit->SetFormat False\n");
    // The log is compared whole, so the first head's line has to go before the second head writes
    // its own.
    HxDebugClear();
    std::unique_ptr<CDspNonInterleaveSrc> b(new CDspNonInterleaveSrc);
    EXPECT_FALSE(b->SetFormat(&in, &in));
    EXPECT_EQ(HxDebugOutput(),
              "CDspNonInterleaveSrc::SetFormat m_pBitDepthConvert->SetFormat False\n");
}

// The order matters because the same index picks the rows and columns of kChains. Even indices are
// the 44100 family and odd ones the 48000 family, so an R stage appears exactly when the parities
// differ. Lowering by X2 or X4 comes before R, and raising comes after it: 176400 to 48000 is "F
// X4- R+", passing through 44100, and 44100 to 96000 is "F R+ X2+", passing through 48000.
const ULONG kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
// Rows are input rates, columns output rates; "+" raises the rate, "-" lowers it.
const char* const kChains[6][6] = {
    {"F", "F R+", "F X2+", "F R+ X2+", "F X4+", "F R+ X4+"},
    {"F R-", "F", "F R- X2+", "F X2+", "F R- X4+", "F X4+"},
    {"F X2-", "F X2- R+", "F", "F R+", "F X2+", "F R+ X2+"},
    {"F X2- R-", "F X2-", "F R-", "F", "F R- X2+", "F X2+"},
    {"F X4-", "F X4- R+", "F X2-", "F X2- R+", "F", "F R+"},
    {"F X4- R-", "F X4-", "F X2- R-", "F X2-", "F R-", "F"},
};

// Writes the chain in the notation of kChains. Stages are recognised by comparing pointers with
// the head's own stage accessors, so a stage that belongs to none of them shows as "?" and fails
// the comparison.
std::string Describe(const CDspSrcChain& head) {
    std::string s;
    // Walks all slots and skips empty ones, so a gap would not hide the stages behind it.
    for (int k = 0; k < CDspSrcChain::kMaxStages; ++k) {
        const CDspStage* stage = head.ChainStage(k);
        if (!stage)
            continue;
        if (!s.empty())
            s += ' ';
        const char* direction = stage->IsUp() ? "+" : "-";
        if (stage == head.FormatStage())
            s += "F";
        else if (stage == head.RateX2Stage())
            s += std::string("X2") + direction;
        else if (stage == head.RateX4Stage())
            s += std::string("X4") + direction;
        else if (stage == head.Rate441To48Stage())
            s += std::string("R") + direction;
        else
            s += "?";
    }
    return s;
}

TEST(DspSrcChain, EachPairOfRatesGetsItsChain) {
    std::unique_ptr<CDspInterleaveSrc> a(new CDspInterleaveSrc);
    std::unique_ptr<CDspNonInterleaveSrc> b(new CDspNonInterleaveSrc);
    ASSERT_TRUE(a->Init());
    ASSERT_TRUE(b->Init());
    // One head object through every pair: each SetFormat must start from a clean chain.
    for (int i = 0; i < 6; ++i) {
        for (int o = 0; o < 6; ++o) {
            SCOPED_TRACE(testing::Message() << kRates[i] << " -> " << kRates[o]);
            const WAVEFORMATEXTENSIBLE in = Format(Sample::S16, 2, kRates[i]);
            // The output differs from the input in sample type even where the rates are equal.
            // Without that, the diagonal would give the non-interleaved head an empty chain
            // instead of "F".
            const WAVEFORMATEXTENSIBLE out = Format(Sample::F32, 2, kRates[o], true);
            ASSERT_TRUE(a->SetFormat(&in, &out));
            EXPECT_EQ(Describe(*a), kChains[i][o]);
            ASSERT_TRUE(b->SetFormat(&in, &out));
            EXPECT_EQ(Describe(*b), kChains[i][o]);
            EXPECT_EQ(b->StageCount(), b->ChainLength());
        }
    }
}

TEST(DspSrcChain, IdenticalFormatsGiveTheNonInterleavedHeadAnEmptyChain) {
    std::unique_ptr<CDspNonInterleaveSrc> b(new CDspNonInterleaveSrc);
    ASSERT_TRUE(b->Init());
    const WAVEFORMATEXTENSIBLE f = Format(Sample::F32, 8, 48000);
    ASSERT_TRUE(b->SetFormat(&f, &f));
    EXPECT_EQ(b->StageCount(), 0);
    EXPECT_EQ(b->ChainStage(0), nullptr);
    // The interleaved head always runs its format stage.
    std::unique_ptr<CDspInterleaveSrc> a(new CDspInterleaveSrc);
    ASSERT_TRUE(a->Init());
    ASSERT_TRUE(a->SetFormat(&f, &f));
    EXPECT_EQ(Describe(*a), "F");
}

TEST(DspSrcChain, InitTwiceIsRefused) {
    std::unique_ptr<CDspInterleaveSrc> a(new CDspInterleaveSrc);
    std::unique_ptr<CDspNonInterleaveSrc> b(new CDspNonInterleaveSrc);
    EXPECT_TRUE(a->Init());
    // The refusal depends on the first Init having succeeded: FailEachAllocation shows that a head
    // whose Init failed can be initialised again.
    EXPECT_FALSE(a->Init());
    EXPECT_TRUE(b->Init());
    EXPECT_FALSE(b->Init());
}

// Every allocation of Init, failed in turn under each tag: Init says false, nothing leaks (the
// verifier checks at the end of the test), and a later Init builds the head completely.
template <class Head>
void FailEachAllocation() {
    for (ULONG tag : {kDspObjectTag, kDspBufferTag}) {
        // The loop has no bound of its own. It ends when skip exceeds the number of allocations
        // under the tag, because the injected failure is then never reached and Init succeeds.
        for (ULONG skip = 0;; ++skip) {
            SCOPED_TRACE(testing::Message() << HxTagText(tag) << " after " << skip);
            HxPoolFailTag(tag, skip, 1);
            Head* head = new Head;
            // The head's own block carries the object tag, so the injected failure can hit it and
            // new gives null.
            if (!head) {
                HxPoolFailNone();
                continue;  // the head's own block
            }
            const bool ok = head->Init();
            // Injection ends before anything is checked, so that the second Init and SetFormat
            // below can allocate normally.
            HxPoolFailNone();
            if (ok) {
                delete head;
                break;
            }
            EXPECT_FALSE(head->IsInitialised());
            EXPECT_TRUE(head->Init());
            // 44100 to 192000 Hz gives "F R+ X4+", one of the longest chains in the table, so
            // several stages of the repaired head have to work.
            const WAVEFORMATEXTENSIBLE in = Format(Sample::S16, 2, 44100);
            const WAVEFORMATEXTENSIBLE out = Format(Sample::S16, 2, 192000);
            EXPECT_TRUE(head->SetFormat(&in, &out));
            delete head;
        }
    }
}

TEST(DspSrcChain, InterleavedInitSurvivesEveryFailedAllocation) {
    FailEachAllocation<CDspInterleaveSrc>();
}

TEST(DspSrcChain, NonInterleavedInitSurvivesEveryFailedAllocation) {
    FailEachAllocation<CDspNonInterleaveSrc>();
}

TEST(DspSrcChain, PoolTags) {
    // Counts are taken before the head is created and compared as differences, so blocks that
    // already exist do not disturb the result.
    const size_t objects = HxPoolBlocksByTag(kDspObjectTag);
    const size_t buffers = HxPoolBlocksByTag(kDspBufferTag);
    std::unique_ptr<CDspInterleaveSrc> a(new CDspInterleaveSrc);
    ASSERT_TRUE(a->Init());
    // The head, four stages, the channel conversion and the float buffer.
    EXPECT_EQ(HxPoolBlocksByTag(kDspObjectTag) - objects, 7u);
    // Four stages x eight channels x (two states and a sample buffer).
    EXPECT_EQ(HxPoolBlocksByTag(kDspBufferTag) - buffers, 96u);
}

}  // namespace dsp_src_chain_test

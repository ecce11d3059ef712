// The engine's own state: stream type and visible formats, format matching, names, the callback
// object, and a destruction that waits for its clients.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ntstrsafe.h>

#include "driver/core/stream/tests/support/StreamTestSupport.h"

namespace {

using namespace streamtest;

// A table drives the stream type test: each row gives a direction, 0 for render and 1 for capture,
// a function that builds new entities, and the type a pipe must report for them. The remaining
// tests set up their own pipe or bare engine. A pipe ends with Destroy, while a bare engine is
// counted by hand with NonDelegatingAddRef and NonDelegatingRelease. Pool failures and the manual
// clock are switched on through global helpers, so a test that uses them must switch them off
// again.
struct TypeCase {
    const char* name;
    ULONG direction;
    std::vector<IUacEntity*> (*entities)();
    ULONG expected;
};

std::vector<IUacEntity*> NoTerminals() {
    return {};
}
// Both terminals have a non-zero type. The expected 18 is neither terminal's own type but the
// result for more than one typed capture terminal.
std::vector<IUacEntity*> TwoCaptureTerminals() {
    return {new CTestTerminal(1, kEntityKindPlain, 7), new CTestTerminal(2, kEntityKindPlain, 11)};
}
std::vector<IUacEntity*> SpdifThenMic() {
    // One counted terminal of type 3 and an untyped one: the result stays "SPDIF".
    return {new CTestTerminal(1, kEntityKindPlain, 3), new CTestTerminal(2, kEntityKindPlain, 0)};
}
// Types 1 and 2 in that order must give 2, so on the render side a later terminal replaces an
// earlier one.
std::vector<IUacEntity*> RenderLastTerminalWins() {
    return {new CTestTerminal(1, kEntityKindTerminalTypeList, 1),
            new CTestTerminal(2, kEntityKindTerminalTypeList, 2)};
}
// The selector's 14 must win. Without the early end, the terminal behind it would turn the result
// into 2.
std::vector<IUacEntity*> RenderSelectorEndsTheWalk() {
    return {new CTestTerminal(1, kEntityKindTerminalTypeList, 1), new CTestSelector(5, 14),
            new CTestTerminal(2, kEntityKindTerminalTypeList, 2)};
}
// 19 is one above 18, the largest type expected in this table, and must fall back to 0.
std::vector<IUacEntity*> RenderOutOfRange() {
    return {new CTestTerminal(1, kEntityKindTerminalTypeList, 19)};
}
std::vector<IUacEntity*> CaptureOutOfRange() {
    return {new CTestTerminal(1, kEntityKindPlain, 0xC0000001u)};
}
// Both entities carry type 7, so a result of 7 would show that one of them was wrongly counted.
std::vector<IUacEntity*> WrongKinds() {
    // A render terminal's kind on a capture engine and an entity without IUacTerminal.
    return {new CTestTerminal(1, kEntityKindTerminalTypeList, 7),
            new CTestTerminal(2, kEntityKindPlain, 7, false)};
}

const TypeCase kTypeCases[] = {
    {"NoTerminals", 0, NoTerminals, 0},
    {"TwoTypedCaptureTerminalsAreRec", 1, TwoCaptureTerminals, 18},
    {"OneCountedSpdif", 1, SpdifThenMic, 3},
    {"RenderLastTerminalWins", 0, RenderLastTerminalWins, 2},
    {"RenderSelectorEndsTheWalk", 0, RenderSelectorEndsTheWalk, 14},
    {"RenderCodeOutOfRange", 0, RenderOutOfRange, 0},
    {"CaptureCodeOutOfRange", 1, CaptureOutOfRange, 0},
    {"CaptureIgnoresOtherKinds", 1, WrongKinds, 0},
};

class StreamType : public testing::TestWithParam<TypeCase> {};

TEST_P(StreamType, FromTheTerminalList) {
    const TypeCase& c = GetParam();
    CTestPipe* pipe = CTestPipe::Create(c.direction);
    ASSERT_NE(pipe, nullptr);
    for (IUacEntity* e : c.entities()) {
        EXPECT_EQ(pipe->AddTerminal(e), STATUS_SUCCESS);
        // The list was built with one reference per entity, owned by the test. Dropping it here
        // leaves the pipe's reference to keep a listed terminal alive.
        e->Release();
    }
    EXPECT_EQ(pipe->GetStreamType(), c.expected);
    pipe->Destroy();
}

// The row names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, StreamType, testing::ValuesIn(kTypeCases),
                         [](const testing::TestParamInfo<TypeCase>& i) { return i.param.name; });

TEST(StreamEngine, BeforeInitTheTypeIsStreamAndNothingIsListed) {
    auto* engine = new (NonPagedPool, kTag) CStreamEngine(1);
    // This is the reference that NonDelegatingRelease drops at the end, which destroys an engine
    // that never went through Init.
    engine->NonDelegatingAddRef();
    EXPECT_EQ(engine->GetStreamType(), 0u);
    EXPECT_EQ(engine->GetFormatCount(), 0u);
    WAVEFORMATEXTENSIBLE f{};
    // Without Init the answer is STATUS_UNSUCCESSFUL. An index past the end on a working pipe
    // gives STATUS_INVALID_PARAMETER instead, as the next test shows.
    EXPECT_EQ(engine->GetFormat(0, &f), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->MatchFormat(&f), STATUS_NO_MATCH);
    PVOID handle = nullptr;
    EXPECT_EQ(engine->RegisterCallback([](PVOID, PVOID, PVOID) {}, nullptr, &handle),
              STATUS_UNSUCCESSFUL);
    engine->NonDelegatingRelease();
}

TEST(StreamEngine, AHeadphoneRenderEngineShowsOnlyStereoFormats) {
    // Both directions get the same formats and the same type 2, so the direction alone decides
    // whether the six-channel format is hidden.
    for (ULONG direction : {0u, 1u}) {
        CTestPipe* pipe = CTestPipe::Create(direction);
        ASSERT_NE(pipe, nullptr);
        const WAVEFORMATEXTENSIBLE formats[] = {MakeFormat(2, 48000, 16), MakeFormat(6, 48000, 16),
                                                MakeFormat(2, 48000, 24)};
        for (const auto& f : formats)
            ASSERT_EQ(pipe->AddFormat(&f, 1), STATUS_SUCCESS);
        // The terminal's kind has to suit the direction, or it would not count towards the stream
        // type.
        auto* hp = new CTestTerminal(
            1, direction == 0 ? kEntityKindTerminalTypeList : kEntityKindPlain, 2);
        pipe->AddTerminal(hp);
        hp->Release();
        ASSERT_EQ(pipe->GetStreamType(), 2u);
        WAVEFORMATEXTENSIBLE f{};
        if (direction == 0) {
            ASSERT_EQ(pipe->GetFormatCount(), 2u);
            // Indexes count visible formats only. Index 1 skips the hidden six-channel entry and
            // reaches the 24-bit one, which was added third.
            EXPECT_EQ(pipe->GetFormat(1, &f), STATUS_SUCCESS);
            EXPECT_EQ(f.Format.wBitsPerSample, 24);
            EXPECT_EQ(pipe->GetFormat(2, &f), STATUS_INVALID_PARAMETER);
        } else {
            ASSERT_EQ(pipe->GetFormatCount(), 3u);
            EXPECT_EQ(pipe->GetFormat(1, &f), STATUS_SUCCESS);
            EXPECT_EQ(f.Format.nChannels, 6);
        }
        pipe->Destroy();
    }
}

TEST(StreamEngine, MatchFormatNormalisesPlainFormatsAndComparesExtensibleOnes) {
    CTestPipe* pipe = CTestPipe::Create(0);
    ASSERT_NE(pipe, nullptr);
    const WAVEFORMATEXTENSIBLE listed = MakeFormat(2, 48000, 16, WAVE_FORMAT_PCM, 3);
    ASSERT_EQ(pipe->AddFormat(&listed, 1), STATUS_SUCCESS);

    WAVEFORMATEXTENSIBLE plain = MakePlainFormat(2, 48000, 16);
    plain.Format.nBlockAlign = 99;  // comes from the list
    // A match rewrites the caller's record from the listed format: 2 channels * 2 bytes = 4 per
    // frame, and 48000 * 4 = 192000 bytes per second.
    EXPECT_EQ(pipe->MatchFormat(&plain), STATUS_SUCCESS);
    EXPECT_EQ(plain.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(plain.Format.cbSize, 0);
    EXPECT_EQ(plain.Format.nBlockAlign, 4);
    EXPECT_EQ(plain.Format.nAvgBytesPerSec, 192000u);

    WAVEFORMATEXTENSIBLE other = MakePlainFormat(2, 44100, 16);
    EXPECT_EQ(pipe->MatchFormat(&other), STATUS_NO_MATCH);

    WAVEFORMATEXTENSIBLE same = listed;
    EXPECT_EQ(pipe->MatchFormat(&same), STATUS_SUCCESS);
    // Only the channel mask differs from the listed 3, and that is enough to refuse an extensible
    // format.
    WAVEFORMATEXTENSIBLE mask = MakeFormat(2, 48000, 16, WAVE_FORMAT_PCM, 0x600);
    EXPECT_EQ(pipe->MatchFormat(&mask), STATUS_NO_MATCH);

    // A cbSize beyond the 40-byte record matches nothing and reads nothing past it (the record
    // is a pool block of exactly 40 bytes, so the sanitizer sees any read beyond).
    auto* big = static_cast<WAVEFORMATEXTENSIBLE*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(WAVEFORMATEXTENSIBLE), kTag));
    *big = listed;
    // The base structure has 18 bytes and the extension 22, together 40. A cbSize of 23 is
    // therefore the smallest value that reaches past the record.
    big->Format.cbSize = 23;
    EXPECT_EQ(pipe->MatchFormat(big), STATUS_NO_MATCH);
    big->Format.cbSize = 0xFFFF;
    EXPECT_EQ(pipe->MatchFormat(big), STATUS_NO_MATCH);
    ExFreePoolWithTag(big, kTag);
    pipe->Destroy();
}

TEST(StreamEngine, NamesOfAHundredBytesAreTakenLongerOnesRefused) {
    CTestPipe* pipe = CTestPipe::Create(0);
    ASSERT_NE(pipe, nullptr);
    std::u16string fifty(50, u'a');  // 100 bytes
    EXPECT_EQ(pipe->SetName(fifty.c_str()), STATUS_SUCCESS);
    // 51 units hold the longest accepted name and its terminator.
    WCHAR out[51] = {};
    EXPECT_EQ(pipe->GetName(out), STATUS_BUFFER_OVERFLOW);  // 100 bytes of room: one short
    std::u16string fiftyOne(51, u'b');                      // 102 bytes
    EXPECT_EQ(pipe->SetName(fiftyOne.c_str()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pipe->SetName(nullptr), STATUS_INVALID_PARAMETER);
    // A shorter name replaces the stored one, and with its terminator it needs only 22 bytes, so
    // GetName now succeeds.
    EXPECT_EQ(pipe->SetName(u"Headphones"), STATUS_SUCCESS);
    EXPECT_EQ(pipe->GetName(out), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(out), u"Headphones");
    EXPECT_EQ(pipe->GetName(nullptr), STATUS_INVALID_PARAMETER);
    pipe->Destroy();
}

TEST(StreamEngine, TerminalsAreListedOncePerIdAndTheirSinksCollected) {
    CTestPipe* pipe = CTestPipe::Create(0);
    ASSERT_NE(pipe, nullptr);
    auto* a = new CTestTerminal(4, kEntityKindTerminalTypeList, 1);
    // The same id 4 with another kind and type. Adding it reports success, but the first entry
    // stays and the list does not grow.
    auto* again = new CTestTerminal(4, kEntityKindPlain, 2);
    EXPECT_EQ(pipe->AddTerminal(a), STATUS_SUCCESS);
    EXPECT_EQ(pipe->AddTerminal(again), STATUS_SUCCESS);
    EXPECT_EQ(pipe->GetTerminalCount(), 1u);
    PUACENTITY got = nullptr;
    EXPECT_EQ(pipe->GetTerminal(0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, static_cast<IUacEntity*>(a));
    EXPECT_EQ(pipe->GetTerminal(1, &got), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pipe->AddTerminal(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(a->m_lRefs, 2);  // the engine's reference
    again->Release();
    pipe->Destroy();
    // Destroy gives back the engine's reference. The test still holds its own, so the count can be
    // read after the pipe is gone.
    EXPECT_EQ(a->m_lRefs, 1);
    a->Release();
}

TEST(StreamEngine, TransferBuffersNeedEveryChannelBuffer) {
    CTestPipe* pipe = CTestPipe::Create(0);
    ASSERT_NE(pipe, nullptr);
    // Lets three allocations with the engine's tag pass and fails the next one.
    HxPoolFailTag(CStreamEngine::kTag, 3, 1);  // the third channel buffer
    EXPECT_EQ(pipe->AllocateTransferBuffers(), STATUS_INSUFFICIENT_RESOURCES);
    HxPoolFailNone();
    // The retry runs on the same pipe, so the failed call must have left it in a state from which
    // allocation can continue.
    EXPECT_EQ(pipe->AllocateTransferBuffers(), STATUS_SUCCESS);  // fills the gap only
    pipe->Destroy();
}

TEST(StreamEngine, InitFailuresLeaveNothing) {
    // Init makes ten allocations with this tag: skipping 0 to 9 fails each in turn, and skipping
    // 10 lets them all pass. If Init gains or loses one, both limits here must change.
    for (ULONG skip = 0; skip < 11; ++skip) {
        auto* engine = new (NonPagedPool, kTag) CStreamEngine(1);
        engine->NonDelegatingAddRef();
        // Set only after the engine object exists, so that the failure hits Init and not the
        // object's own allocation.
        HxPoolFailTag(CStreamEngine::kTag, skip, 1);
        const NTSTATUS s = engine->Init(0);
        HxPoolFailNone();
        if (skip < 10)
            EXPECT_EQ(s, STATUS_INSUFFICIENT_RESOURCES) << skip;
        else
            EXPECT_EQ(s, STATUS_SUCCESS);
        // The release must also clean up an engine whose Init stopped halfway.
        engine->NonDelegatingRelease();
    }
}

TEST(StreamEngine, TheCallbackObjectIsNamedAfterTheEngine) {
    CTestPipe* pipe = CTestPipe::Create(0);
    ASSERT_NE(pipe, nullptr);
    WCHAR name[64];
    // The size is in bytes, as the Cb variant expects. The name holds the address of the
    // CStreamEngine part, which the cast selects because it may differ from the address of the
    // pipe.
    RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\StreamEngineAddr%p",
                       static_cast<void*>(static_cast<CStreamEngine*>(pipe)));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES a;
    InitializeObjectAttributes(&a, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT found = nullptr;
    // With Create set to FALSE the call only opens an existing object, so success proves that the
    // engine registered this name.
    ASSERT_EQ(ExCreateCallback(&found, &a, FALSE, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(found, pipe->GetEngineCallbackObject());
    // Opening the object added a reference, which has to be returned.
    ObDereferenceObject(found);

    // A lambda without captures is needed for the callback pointer, so the counter is static. It
    // is reset because a static keeps its value when the test is repeated in one process.
    static int calls = 0;
    calls = 0;
    PVOID handle = nullptr;
    ASSERT_EQ(pipe->RegisterCallback([](PVOID, PVOID, PVOID) { ++calls; }, nullptr, &handle),
              STATUS_SUCCESS);
    ExNotifyCallback(pipe->GetEngineCallbackObject(), nullptr, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pipe->UnregisterCallback(handle), STATUS_SUCCESS);
    pipe->Destroy();
}

TEST(StreamEngine, DestructionWaitsUntilEveryClientListIsEmpty) {
    // With the manual clock, time moves only through HxClockAdvance, so the engine's wait can be
    // stepped.
    HxClockSetManual(true);
    auto* engine = new (NonPagedPool, kTag) CStreamEngine(1);
    engine->NonDelegatingAddRef();
    ASSERT_EQ(engine->Init(0), STATUS_SUCCESS);
    StreamClientRecord record{};
    // The record's own address serves as its handle, and the same address is passed to
    // TakeRegisteredClient below.
    record.RegistrationHandle = &record;
    ASSERT_EQ(engine->AddRegisteredClient(&record), STATUS_SUCCESS);

    std::atomic<bool> done{false};
    // The last release blocks while a client is listed, so it needs a thread of its own.
    std::thread destroyer([&] {
        engine->NonDelegatingRelease();
        done = true;
    });
    // Four steps of 50 ms in units of 100 ns. After 200 ms the release must still be waiting for
    // the client.
    for (int i = 0; i < 4; ++i)
        HxClockAdvance(50 * 10000LL);
    EXPECT_FALSE(done);
    // The client unregisters while the engine is going.
    EXPECT_EQ(engine->TakeRegisteredClient(&record), &record);
    // The clock keeps moving until the release returns, since the other thread may enter another
    // wait after any single step.
    while (!done)
        HxClockAdvance(50 * 10000LL);
    // The thread is joined before the clock goes back to normal, so the release never sees the
    // switch.
    destroyer.join();
    HxClockSetManual(false);
}

}  // namespace

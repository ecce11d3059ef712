// Each verifier check stops the run on a deliberate fault; the test main's end-of-test checks
// fail a test that leaks pool, leaves IRQL raised or holds a lock, without blaming the next.
#include <array>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include <gtest/gtest.h>

#include <wdm.h>

namespace {

// Shows that misuse of IRQL, locks and pool stops the run with the expected report, and that
// faults left behind by one test do not spoil the next. Each Fault pairs a function with a regular
// expression, and the parameterized death test runs it in a child process, so the damage ends
// there. The later part starts this same program again with an environment variable that registers
// extra tests, and then searches the child's output for their verdicts.
struct Fault {
    const char* name;
    void (*cause)();
    const char* stop;  // what the report on standard error must say
};

void WaitAtDispatchLevel() {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KeRaiseIrqlToDpcLevel();
    LARGE_INTEGER timeout;
    // A relative timeout of 1 ms means the wait could block, which is what is forbidden at this
    // level. A zero timeout is allowed, as a later test shows.
    timeout.QuadPart = -10000;
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
}

void PagedAllocationAtDispatchLevel() {
    KeRaiseIrqlToDpcLevel();
    ExAllocatePoolWithTag(PagedPool, 16, HX_TAG("Dead"));
}

void LowerIrqlToHigherLevel() {
    // The thread is at PASSIVE_LEVEL here, so this "lowering" would in fact raise the level.
    KeLowerIrql(DISPATCH_LEVEL);
}

void RaiseIrqlToLowerLevel() {
    KeRaiseIrqlToDpcLevel();
    KIRQL old;
    // Goes from DISPATCH_LEVEL, 2, to APC_LEVEL, 1, which is downwards.
    KeRaiseIrql(APC_LEVEL, &old);
}

void ReleaseSpinLockNotHeld() {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Raises the level as holding the lock would, so the missing ownership is the only fault.
    KeRaiseIrqlToDpcLevel();
    KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
}

void ReleaseSpinLockHeldByAnotherThread() {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // The thread ends without releasing, so the lock is still held, but not by the thread that
    // releases it below.
    std::thread([&] {
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
    }).join();
    KeRaiseIrqlToDpcLevel();
    KeReleaseSpinLockFromDpcLevel(&lock);
}

void AcquireSpinLockTwice() {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KLOCK_QUEUE_HANDLE first;
    KLOCK_QUEUE_HANDLE second;
    KeAcquireInStackQueuedSpinLock(&lock, &first);
    // Each acquisition has its own queue handle, so the fault lies in taking the same lock again
    // on one thread.
    KeAcquireInStackQueuedSpinLock(&lock, &second);
}

void ReleaseMutexNotOwned() {
    // Static, so the lambda can use it without a capture.
    static KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    std::thread([] {
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    }).join();
    KeReleaseMutex(&mutex, FALSE);
}

void FreeStackPointer() {
    int local = 0;
    ExFreePool(&local);
}

void FreeTwice() {
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, HX_TAG("Dead"));
    ExFreePool(p);
    ExFreePool(p);
}

void FreeWithWrongTag() {
    ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 8, HX_TAG("Good")), HX_TAG("Evil"));
}

void WritePastBlockEnd() {
    auto* p = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, 10, HX_TAG("Over")));
    // The block has 10 bytes, at offsets 0 to 9, so this writes the first byte past it. The free
    // that follows gives the pool the occasion to examine the block.
    p[10] = 0;
    ExFreePool(p);
}

// The patterns are regular expressions, so literal parentheses are escaped, and \n ties the stop
// line to the detail line after it. Names become part of the test names, so they must be unique
// and made only of letters, digits and underscores.
const Fault kFaults[] = {
    {"WaitAtDispatchLevel", WaitAtDispatchLevel, "STOP: 0x000000B8 .*ATTEMPTED_SWITCH_FROM_DPC"},
    {"PagedAllocationAtDispatchLevel", PagedAllocationAtDispatchLevel,
     "STOP: 0x000000C4 .*DRIVER_VERIFIER_DETECTED_VIOLATION\npaged pool allocated"},
    {"LowerIrqlToHigherLevel", LowerIrqlToHigherLevel, "STOP: 0x0000000A .*IRQL_NOT_LESS_OR_EQUAL"},
    {"RaiseIrqlToLowerLevel", RaiseIrqlToLowerLevel,
     "STOP: 0x00000009 .*IRQL_NOT_GREATER_OR_EQUAL"},
    {"ReleaseSpinLockNotHeld", ReleaseSpinLockNotHeld,
     "STOP: 0x00000010 .*SPIN_LOCK_NOT_OWNED\nspin lock released while not held"},
    {"ReleaseSpinLockHeldByAnotherThread", ReleaseSpinLockHeldByAnotherThread,
     "SPIN_LOCK_NOT_OWNED\nspin lock released by a thread that does not hold it"},
    {"AcquireSpinLockTwice", AcquireSpinLockTwice, "STOP: 0x0000000F .*SPIN_LOCK_ALREADY_OWNED"},
    {"ReleaseMutexNotOwned", ReleaseMutexNotOwned,
     "STOP: 0x00000011 .*THREAD_NOT_MUTEX_OWNER\nmutex released by a thread that does not own"},
    {"FreeStackPointer", FreeStackPointer,
     "STOP: 0x000000C2 \\(0x0000000000000046,.*BAD_POOL_CALLER\n.*not a pool block"},
    {"FreeTwice", FreeTwice, "STOP: 0x000000C2 \\(0x0000000000000007,.*freed twice"},
    {"FreeWithWrongTag", FreeWithWrongTag,
     "BAD_POOL_CALLER\n.*\"Evil\" on a block tagged \"Good\""},
    {"WritePastBlockEnd", WritePastBlockEnd, "BAD_POOL_HEADER\n.*\"Over\" written past its end"},
};

class VerifierDeathTest : public testing::TestWithParam<Fault> {};

TEST_P(VerifierDeathTest, StopsTheRun) {
    EXPECT_DEATH(GetParam().cause(), GetParam().stop);
}

INSTANTIATE_TEST_SUITE_P(Faults, VerifierDeathTest, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Prints only the first nine characters of the report, exactly "*** STOP:", which is enough to
// show that the hook received the same text.
void ReportToHook(ULONG code, const char* text) {
    std::fprintf(stderr, "hook saw 0x%X: %.9s\n", unsigned(code), text);
}

TEST(BugCheckDeathTest, ReportsParametersToStderrAndHook) {
    EXPECT_DEATH(
        {
            HxSetBugCheckHook(ReportToHook);
            KeBugCheckEx(0xDEAD, 1, 2, 3, 0xFFFF);
        },
        "\\*\\*\\* STOP: 0x0000DEAD \\(0x0000000000000001,0x0000000000000002,0x0000000000000003,"
        "0x000000000000FFFF\\) .*\nhook saw 0xDEAD: \\*\\*\\* STOP:");
}

TEST(Verifier, WaitWithZeroTimeoutIsAllowedAtDispatchLevel) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old = KeRaiseIrqlToDpcLevel();
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, HX_TAG("Dpc "));
    EXPECT_NE(p, nullptr);
    ExFreePool(p);
    // Without this the test would end at DISPATCH_LEVEL and be failed by the end-of-test check.
    KeLowerIrql(old);
}

TEST(Verifier, CountsLocksHeldByTheThread) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ASSERT_EQ(HxLocksHeldByCurrentThread(), 0u);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);  // recursion: one lock
    KIRQL old;
    // Taken after the mutex because it raises the IRQL to DISPATCH_LEVEL, where a wait without a
    // timeout is a stop.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(HxLocksHeldByCurrentThread(), 2u);
    KeReleaseSpinLock(&lock, old);
    KeReleaseMutex(&mutex, FALSE);
    // The mutex was acquired twice, so it still counts as one held lock until the second release.
    EXPECT_EQ(HxLocksHeldByCurrentThread(), 1u);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(HxLocksHeldByCurrentThread(), 0u);
}

// Faulty tests run in a child run of this program (and exist only there); the end-of-test
// checks must fail each with a clear message, reset what they found and leave the following
// test passing.
class ChildTest : public testing::Test {
public:
    explicit ChildTest(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

void LeaksPool() {
    ExAllocatePoolWithTag(NonPagedPool, 24, HX_TAG("Leak"));
}

void LeavesIrqlRaised() {
    KeRaiseIrqlToDpcLevel();
}

void HoldsMutex() {
    // Static, so the mutex still exists when the end-of-test check finds it held after this
    // function has returned.
    static KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
}

// Fails no check of its own; the test that follows shows whether the clock and pool allocation are
// back to normal.
void LeavesInjectionAndManualClock() {
    HxPoolFailEveryNth(1);
    HxClockSetManual(true);
}

void CleanAfterwards() {
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(HxLocksHeldByCurrentThread(), 0u);
    EXPECT_FALSE(HxClockIsManual());
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, HX_TAG("Cln "));
    EXPECT_NE(p, nullptr);
    ExFreePool(p);
}

// The initializer runs before main, so the tests are registered before the framework runs them.
// Without the environment variable nothing is registered and an ordinary run never meets these
// deliberate failures.
const bool kChildTestsRegistered = [] {
    if (std::getenv("HX_VERIFIER_CHILD") == nullptr) {
        return false;
    }
    const std::pair<const char*, void (*)()> tests[] = {
        {"LeaksPool", LeaksPool},
        {"LeavesIrqlRaised", LeavesIrqlRaised},
        {"HoldsMutex", HoldsMutex},
        {"LeavesInjectionAndManualClock", LeavesInjectionAndManualClock},
        {"CleanAfterwards", CleanAfterwards},
    };
    for (const auto& [name, body] : tests) {
        // The init-capture copies the function pointer, because C++17 does not let a lambda
        // capture a structured binding directly. The framework owns and deletes the test object
        // returned by the factory.
        testing::RegisterTest("VerifierMainChild", name, nullptr, nullptr, __FILE__, __LINE__,
                              [body = body]() -> testing::Test* { return new ChildTest(body); });
    }
    return true;
}();

// The filter goes into a shell command between single quotes, so it must not contain one. The path
// uses this process's id because /proc/self would name the shell or whatever process resolves it.
// Standard error is merged in, so reports and test results arrive in one string.
std::string RunChild(const std::string& filter) {
    const std::string command = "HX_VERIFIER_CHILD=1 ASAN_OPTIONS=detect_leaks=0 /proc/" +
                                std::to_string(::getpid()) + "/exe --gtest_filter='" + filter +
                                "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        // The chunk is not terminated, so the number of bytes read decides how much is appended.
        output.append(chunk.data(), n);
    }
    ::pclose(pipe);
    return output;
}

// The child's exit status is not used, since its failures are intended; the output alone decides.
// If the child could not be started, the output is empty and the searches fail.
TEST(VerifierMain, FailsFaultyTestsAndNotTheNext) {
    const std::string out = RunChild("VerifierMainChild.*");
    EXPECT_NE(out.find("still live: \"Leak\" 1 block(s) 24 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("[  FAILED  ] VerifierMainChild.LeaksPool"), std::string::npos);
    // Level 2 is DISPATCH_LEVEL, where LeavesIrqlRaised stopped.
    EXPECT_NE(out.find("ended at IRQL 2, not PASSIVE_LEVEL"), std::string::npos) << out;
    EXPECT_NE(out.find("[  FAILED  ] VerifierMainChild.LeavesIrqlRaised"), std::string::npos);
    EXPECT_NE(out.find("ended holding 1 lock(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("[  FAILED  ] VerifierMainChild.HoldsMutex"), std::string::npos);
    EXPECT_NE(out.find("[       OK ] VerifierMainChild.LeavesInjectionAndManualClock"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[       OK ] VerifierMainChild.CleanAfterwards"), std::string::npos) << out;
    // Of the five child tests, the pool, IRQL and mutex ones must fail; this total shows that no
    // other did.
    EXPECT_NE(out.find("3 FAILED TESTS"), std::string::npos) << out;
}

}  // namespace

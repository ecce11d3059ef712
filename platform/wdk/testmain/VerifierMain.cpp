// The main of every driver test program: after each test, the verifier's checks. A test fails
// when pool it allocated is still live, when the main thread is left above PASSIVE_LEVEL or
// still holds a lock, or when a system thread it started still runs. Failure injection and the
// clock are put back for the next test.
#include <sstream>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/ke.h>

namespace {

class VerifierListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        // Blocks allocated before this point belong to earlier tests or to the program.
        mark_ = HxPoolMark();
        HxDebugClear();
    }

    void OnTestEnd(const testing::TestInfo&) override {
        const auto leaks = HxPoolOutstanding(mark_);
        if (!leaks.empty()) {
            std::ostringstream text;
            text << "pool allocated by this test is still live:";
            for (const HxPoolTagUsage& u : leaks) {
                text << " \"" << HxTagText(u.Tag) << "\" " << u.Blocks << " block(s) " << u.Bytes
                     << " bytes;";
            }
            ADD_FAILURE() << text.str();
        }
        const KIRQL irql = KeGetCurrentIrql();
        if (irql != PASSIVE_LEVEL) {
            ADD_FAILURE() << "the test ended at IRQL " << int(irql) << ", not PASSIVE_LEVEL";
        }
        const size_t locks = HxLocksHeldByCurrentThread();
        if (locks != 0) {
            ADD_FAILURE() << "the test ended holding " << locks << " lock(s)";
        }
        // A thread that was told to stop may still be on its way out of its routine: once the
        // computer has settled, every thread still there is blocked in a wait.
        HxWaitUntilIdle();
        if (HxSystemThreadsRunning() != 0) {
            ADD_FAILURE() << "the test ended with " << HxSystemThreadsRunning()
                          << " system thread(s) still running";
        }
        HxVerifierResetCurrentThread();
        HxPoolFailNone();
        HxClockSetManual(false);
    }

private:
    ULONG mark_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Bug checks end the process, so checks are tested by death tests; the threadsafe style
    // re-runs the program for each, as tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new VerifierListener);
    return RUN_ALL_TESTS();
}

/*
 * Runs program bodies and threads through the Win32 process, wait and synchronisation calls and
 * checks what each side sees of the other. Program bodies are lambdas given to HxStartProgram:
 * they reach the test's variables by capture, but a handle value belongs to the process that
 * opened it, so separate programs meet through object names. The tests use exit codes, atomics and
 * blocked-wait counts to know how far the other side has come before they signal an object or move
 * the clock.
 */
#include <atomic>
#include <thread>

#include <process.h>
#include <windows.h>

#include "platform/win32/tests/Win32Fixture.h"

namespace {

class Win32ProcessTest : public Win32Test {
protected:
    // Waits for the process to end, reads its exit code and closes the handle, so the caller must
    // not use or close that handle afterwards. A failed check is recorded without stopping the
    // test, and the code then stays 0 if it could not be read.
    static DWORD WaitProcess(HANDLE process) {
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        CloseHandle(process);
        return code;
    }
};

// The control program's single-instance check: the second start sees the first's mutex; once
// the first closes it, the name is free again.
TEST_F(Win32ProcessTest, TwoProgramsShareNamedObjects) {
    HANDLE firstHolds = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE releaseFirst = CreateEventW(nullptr, TRUE, FALSE, u"HxTestReleaseFirst");
    std::atomic<DWORD> firstPid{0}, secondPid{0};
    std::u16string firstName, secondLine;

    HANDLE first = HxStartProgram(
        u"C:\\Program Files\\Tervel\\Control.exe", u"\"Control.exe\" /tray", [&]() -> DWORD {
            firstPid = GetCurrentProcessId();
            WCHAR name[MAX_PATH];
            GetModuleFileNameW(nullptr, name, MAX_PATH);
            firstName = name;
            HANDLE m = CreateMutexW(nullptr, TRUE, u"TervelControlSingleInstance");
            // CreateMutexW also succeeds for a name that exists and shows the difference by the
            // last error, so both are checked. Code 1 is told apart from the 7 of a full run.
            if (!m || GetLastError() != ERROR_SUCCESS)
                return 1;
            HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, u"HxTestReleaseFirst");
            SetEvent(firstHolds);  // a handle value of the host's process: not this one's
            WaitForSingleObject(release, INFINITE);
            ReleaseMutex(m);
            CloseHandle(m);
            CloseHandle(release);
            return 7;
        });
    ASSERT_NE(first, nullptr);
    // The first program cannot use the host's handle value: its SetEvent failed. Wait by name.
    for (int i = 0; i < 2000; ++i) {
        // Finding the name shows that the first program has created its mutex. The probe is closed
        // at once, because a handle left open here would keep the name alive and the third start
        // would still find it.
        HANDLE probe = OpenMutexW(SYNCHRONIZE, FALSE, u"TervelControlSingleInstance");
        if (probe) {
            CloseHandle(probe);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(WaitForSingleObject(firstHolds, 0), DWORD(WAIT_TIMEOUT));

    auto second = [&]() -> DWORD {
        secondPid = GetCurrentProcessId();
        secondLine = GetCommandLineW();
        HANDLE m = CreateMutexW(nullptr, TRUE, u"TervelControlSingleInstance");
        // Read before CloseHandle, which may set a last error of its own. As the exit code it
        // tells whether the name was already taken or was free.
        const DWORD error = GetLastError();
        CloseHandle(m);
        return error;
    };
    HANDLE again = HxStartProgram(u"C:\\Program Files\\Tervel\\Control.exe", u"", second);
    EXPECT_EQ(WaitProcess(again), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_NE(firstPid.load(), secondPid.load());
    EXPECT_EQ(firstName, u"C:\\Program Files\\Tervel\\Control.exe");
    EXPECT_EQ(secondLine, u"\"C:\\Program Files\\Tervel\\Control.exe\"");

    // Set after the second program has ended; any earlier, the first could close the mutex before
    // the second looked for it.
    SetEvent(releaseFirst);
    EXPECT_EQ(WaitProcess(first), 7u);
    HANDLE third = HxStartProgram(u"C:\\Program Files\\Tervel\\Control.exe", u"", second);
    EXPECT_EQ(WaitProcess(third), DWORD(ERROR_SUCCESS));
    CloseHandle(firstHolds);
    CloseHandle(releaseFirst);
}

TEST_F(Win32ProcessTest, HandlesBelongToTheirProcessAndCloseWithIt) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE leftOpen = nullptr;
    HANDLE p = HxStartProgram(u"C:\\Program Files\\App\\App.exe", u"App.exe", [&]() -> DWORD {
        if (SetEvent(event) || GetLastError() != ERROR_INVALID_HANDLE)
            return 1;  // the host's handle value means nothing here
        // No CloseHandle follows: the end of the process has to close this handle.
        leftOpen = CreateMutexW(nullptr, TRUE, u"HxLeftOpen");
        ExitProcess(3);
    });
    EXPECT_EQ(WaitProcess(p), 3u);
    // The program ended holding the mutex: its handle closed, the name is gone.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"HxLeftOpen"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    CloseHandle(event);
}

TEST_F(Win32ProcessTest, WaitsEndOnTheManualClock) {
    // From here the test moves time itself with HxClockAdvance, in units of 100 ns, so 10000 of
    // them make one millisecond.
    HxClockSetManual(true);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> result{0xDEAD};
    HANDLE waiter = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 5000); },
        never, 0, nullptr);
    ASSERT_NE(waiter, nullptr);
    // The time-out counts from the start of the wait. An advance made before that would put the
    // deadline at 4999 + 5000 ms, and the 2 ms added later would not reach it.
    while (HxBlockedWaits() == 0)
        std::this_thread::yield();  // the waiter has taken its time-out from the clock
    HxClockAdvance(4999 * 10000LL);
    while (HxBlockedWaits() == 0)
        std::this_thread::yield();  // woken by the advance, it waits again
    // A zero time-out polls and returns at once, even on a standing clock. At 4999 of 5000 ms the
    // thread must still be waiting.
    EXPECT_EQ(WaitForSingleObject(waiter, 0), DWORD(WAIT_TIMEOUT));
    HxClockAdvance(2 * 10000LL);
    EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(waiter, &code));
    EXPECT_EQ(code, DWORD(WAIT_TIMEOUT));
    CloseHandle(waiter);
    CloseHandle(never);
    (void)result;

    const DWORD before = GetTickCount();
    HxClockAdvance(1500 * 10000LL);
    EXPECT_EQ(GetTickCount() - before, 1500u);
    EXPECT_EQ(timeGetTime(), GetTickCount());
}

// A program thread that waits in a loop sees each period of one long advance, exactly: the
// advance stops at each wait's deadline and lets the thread run before the clock moves on.
TEST_F(Win32ProcessTest, ALoopOfTimedWaitsSeesEveryPeriodOfOneAdvance) {
    HxClockSetManual(true);
    struct Loop {
        HANDLE never;
        bool sleep;
        std::atomic<int> periods{0};
        std::atomic<bool> stop{false};
    };
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (const bool sleep : {true, false}) {
        Loop loop;
        loop.never = never;
        loop.sleep = sleep;
        HANDLE t = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* l = static_cast<Loop*>(p);
                while (!l->stop) {
                    if (l->sleep)
                        Sleep(5);
                    else
                        WaitForSingleObject(l->never, 5);
                    ++l->periods;
                }
                return 0;
            },
            &loop, 0, nullptr);
        ASSERT_NE(t, nullptr);
        // The thread must be in its first wait before the clock moves, or its deadlines would
        // count from a later time and fewer periods would fit.
        EXPECT_TRUE(HxWaitUntilIdle());
        HxClockAdvance(50 * 10000LL);
        // Waits of 5 ms in an advance of 50 ms end at 5, 10 and so on up to 50, which makes ten
        // with the last one included. The count is read at once, so the tenth increment must be
        // done when the advance returns.
        EXPECT_EQ(loop.periods.load(), 10) << (sleep ? "Sleep" : "WaitForSingleObject");
        // The thread is now in its eleventh wait. The flag is set first, then 5 ms end that wait
        // and the loop condition sees it. The thread must end before loop goes out of scope.
        loop.stop = true;
        HxClockAdvance(5 * 10000LL);
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    CloseHandle(never);
}

TEST_F(Win32ProcessTest, AutoResetEventReleasesOneWaiter) {
    // Auto-reset: a satisfied wait clears the event, so one SetEvent lets one thread through. A
    // signal set before either thread waits is kept for the first to arrive, so the order of start
    // does not matter.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    struct Args {
        HANDLE e;
        std::atomic<int>* woken;
    } args{e, &woken};
    auto body = [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        if (WaitForSingleObject(a->e, INFINITE) == WAIT_OBJECT_0)
            ++*a->woken;
        return 0;
    };
    HANDLE threads[2] = {CreateThread(nullptr, 0, body, &args, 0, nullptr),
                         CreateThread(nullptr, 0, body, &args, 0, nullptr)};
    SetEvent(e);
    // Either thread may be the one released, so index 0 or 1 will do; a time-out or failure code
    // is larger than both.
    EXPECT_LT(WaitForMultipleObjects(2, threads, FALSE, INFINITE) - WAIT_OBJECT_0, 2u);
    while (HxBlockedWaits() == 0)
        std::this_thread::yield();  // the other waiter is still there
    EXPECT_EQ(woken.load(), 1);
    SetEvent(e);
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(woken.load(), 2);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    CloseHandle(e);
}

TEST_F(Win32ProcessTest, MutexOwnershipAndAbandonment) {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);  // ends owning it
        },
        m, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    // WAIT_ABANDONED still grants ownership, so the wait after it is a second entry. Two releases
    // balance the two, and a third finds the mutex unowned.
    EXPECT_EQ(WaitForSingleObject(m, 0), DWORD(WAIT_ABANDONED));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // re-entered by its owner
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    CloseHandle(t);
    CloseHandle(m);
}

TEST_F(Win32ProcessTest, CriticalSectionReentersOnItsOwnerAndBlocksOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_EQ(cs.RecursionCount, 2);
    std::atomic<int> state{0};
    struct Args {
        CRITICAL_SECTION* cs;
        std::atomic<int>* state;
    } args{&cs, &state};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            // The try must fail while the test's thread is inside, and 99 would show that it got
            // in. Storing 1 tells the test that the try is over.
            const BOOL tried = TryEnterCriticalSection(a->cs);
            a->state->store(tried ? 99 : 1);
            EnterCriticalSection(a->cs);
            a->state->store(2);
            LeaveCriticalSection(a->cs);
            return 0;
        },
        &args, 0, nullptr);
    while (state.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(state.load(), 1);
    LeaveCriticalSection(&cs);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state.load(), 1);  // still held once
    LeaveCriticalSection(&cs);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(state.load(), 2);
    CloseHandle(t);
    DeleteCriticalSection(&cs);
}

TEST_F(Win32ProcessTest, ThreadsExitWithTheirCodes) {
    unsigned id = 0;
    // Created suspended, so the first checks see a thread that has not run yet. _endthreadex
    // leaves the handle open, and closing it stays with the test.
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, 0, [](void*) -> unsigned { _endthreadex(42); }, nullptr, CREATE_SUSPENDED, &id));
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
    EXPECT_FALSE(CloseHandle(t));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

// A std::thread takes the free mutex and ends without releasing it. The join makes sure it has
// ended before the second wait, which grants ownership along with the abandoned result, so the
// release succeeds.
TEST(Win32HostThreads, AHostThreadEndingWithAMutexAbandonsIt) {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    std::thread([m] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 0), DWORD(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

}  // namespace

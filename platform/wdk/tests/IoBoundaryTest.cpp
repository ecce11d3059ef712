// The user-mode boundary: the I/O manager's buffer rules for device controls, the process and
// mode a driver sees, user events reached by handle, pending and cancelled requests.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "platform/wdk/tests/WdmTestDriver.h"

namespace {

using namespace wdmtest;

// Each test talks to a started device from the user side and compares the status and bytes that
// come back with what the driver recorded in Driver().last. SetUp has to register the driver
// before it enumerates the device, and enumerate before it opens links[2], because the driver
// supplies that link while its device is being added. The shared handle_ belongs to a 64-bit
// process and is opened for reading only, which the access case depends on. TearDown resets the
// whole machine, so tests may end with handles, events and processes still open.
class IoBoundary : public testing::Test {
protected:
    void SetUp() override {
        HxClockSetManual(true);
        ResetDriver();
        ASSERT_EQ(Register(), STATUS_SUCCESS);
        HxRootDevice device;
        device.HardwareIds = {kHardwareId};
        ASSERT_EQ(HxRootEnumerateDevice(device, &id_), STATUS_SUCCESS);
        process_ = HxCreateProcess(false);
        ASSERT_EQ(HxCreateFile(process_, Driver().links[2], GENERIC_READ, &handle_),
                  STATUS_SUCCESS);
    }
    void TearDown() override { HxMachineReset(); }

    HxDeviceId id_ = 0;
    HXPROCESS process_ = nullptr;
    HANDLE handle_ = nullptr;
};

TEST_F(IoBoundary, BufferedAndNeitherControlsFollowTheCopyRules) {
    struct Case {
        const char* what;
        ULONG code;
        bool script;  // input carries a ScriptHeader
        NTSTATUS status;
        ULONG information;
        ULONG inLength;
        ULONG outLength;
        NTSTATUS expectStatus;
        ULONG expectReturned;
        ULONG expectCopied;  // bytes of the output buffer the driver's data reached
    };
    constexpr ULONG kHeader = sizeof(ScriptHeader);
    // Information decides what the caller is told, and the output length limits what is copied.
    // With Information 40 and a 16-byte buffer, the caller reads 40 in returned but only 16 bytes
    // arrive. A warning status still copies and reports, while an error status copies nothing and
    // reports 0.
    const Case cases[] = {
        {"input only", kIoctlScript, true, STATUS_SUCCESS, 0, kHeader, 0, STATUS_SUCCESS, 0, 0},
        {"output only", kIoctlScript, false, 0, 0, 0, 16, STATUS_SUCCESS, 16, 16},
        {"both", kIoctlScript, true, STATUS_SUCCESS, 10, kHeader, 24, STATUS_SUCCESS, 10, 10},
        {"output shorter than Information", kIoctlScript, true, STATUS_SUCCESS, 40, kHeader, 16,
         STATUS_SUCCESS, 40, 16},
        {"warning still copies", kIoctlScript, true, STATUS_BUFFER_OVERFLOW, 8, kHeader, 8,
         STATUS_BUFFER_OVERFLOW, 8, 8},
        {"error copies nothing", kIoctlScript, true, STATUS_INVALID_PARAMETER, 8, kHeader, 8,
         STATUS_INVALID_PARAMETER, 0, 0},
        {"access the handle lacks", kIoctlScriptNeedsWrite, true, STATUS_SUCCESS, 4, kHeader, 8,
         STATUS_ACCESS_DENIED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UCHAR> in(c.inLength);
        if (c.script) {
            ScriptHeader h{c.status, c.information, 0x10};
            std::memcpy(in.data(), &h, sizeof h);
        }
        // A buffer of 16 becomes a vector of 24 filled with 0xEE, so both the uncopied tail of the
        // buffer and the bytes behind it must still read 0xEE afterwards.
        std::vector<UCHAR> out(c.outLength + 8, 0xEE);  // 8 guard bytes after the buffer
        // A starting value that no case expects, so an expected 0 proves that the count was
        // written.
        ULONG returned = 12345;
        EXPECT_EQ(HxDeviceIoControl(process_, handle_, c.code, in.empty() ? nullptr : in.data(),
                                    c.inLength, c.outLength ? out.data() : nullptr, c.outLength,
                                    &returned),
                  c.expectStatus);
        EXPECT_EQ(returned, c.expectReturned);
        // The third header field, 0x10, is the first byte of the scripted pattern, so byte 3 must
        // be 0x13. Without a header the pattern is expected to start at 0x40.
        const UCHAR first = c.script ? 0x10 : 0x40;
        for (ULONG i = 0; i < c.outLength + 8; ++i) {
            const UCHAR want = i < c.expectCopied ? UCHAR(first + i) : 0xEE;
            ASSERT_EQ(out[i], want) << "byte " << i;
        }
        // A control refused for access is left out, because last would then describe an earlier
        // request.
        if (c.expectStatus != STATUS_ACCESS_DENIED) {
            EXPECT_EQ(Driver().last.InputLength, c.inLength);
            EXPECT_EQ(Driver().last.OutputLength, c.outLength);
            EXPECT_EQ(Driver().last.RequestorMode, UserMode);
            EXPECT_EQ(Driver().last.PreviousMode, UserMode);
            EXPECT_EQ(Driver().last.Irql, PASSIVE_LEVEL);
            // One system buffer serves both directions, so it must exist as soon as either length
            // is nonzero.
            EXPECT_EQ(Driver().last.SystemBuffer != nullptr, c.inLength || c.outLength);
        }
    }

    // METHOD_NEITHER: the caller's own pointers, no system buffer.
    UCHAR in[5] = {1, 2, 3, 4, 5};
    UCHAR out[7] = {};
    // Starts at 1 so that the 0 expected below has to be written by the call.
    ULONG returned = 1;
    ASSERT_EQ(HxDeviceIoControl(process_, handle_, kIoctlNeither, in, sizeof in, out, sizeof out,
                                &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(Driver().last.Type3InputBuffer, in);
    EXPECT_EQ(Driver().last.UserBuffer, out);
    EXPECT_EQ(Driver().last.SystemBuffer, nullptr);
    EXPECT_EQ(Driver().last.InputLength, 5u);
    EXPECT_EQ(Driver().last.OutputLength, 7u);
    EXPECT_EQ(returned, 0u);

    // A null input pointer with a length of 4 is refused, whereas null with length 0 is a valid
    // empty input, as the Is32 control below uses it.
    EXPECT_EQ(HxDeviceIoControl(process_, handle_, kIoctlNeither, nullptr, 4, nullptr, 0, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HxDeviceIoControl(process_, reinterpret_cast<HANDLE>(0x7770), kIoctlNeither, nullptr,
                                0, nullptr, 0, nullptr),
              STATUS_INVALID_HANDLE);
}

TEST_F(IoBoundary, ThirtyTwoBitProcessesAreSeenAsSuch) {
    HXPROCESS wow = HxCreateProcess(true, u"wow.exe");
    HANDLE h = nullptr;
    ASSERT_EQ(HxCreateFile(wow, Driver().links[2], GENERIC_READ, &h), STATUS_SUCCESS);
    // Handle values differ by process width: the 32-bit one fits in four bytes, while the 64-bit
    // one lies at or above 2^32, so code that cuts a handle to 32 bits loses part of it.
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(h), ULONG_PTR(1) << 32);
    EXPECT_GE(reinterpret_cast<ULONG_PTR>(handle_), ULONG_PTR(1) << 32);
    for (auto [process, handle, expected] :
         {std::tuple{wow, h, 1u}, std::tuple{process_, handle_, 0u}}) {
        // 7 is neither possible answer, so a driver that writes nothing fails the comparison.
        ULONG is32 = 7;
        ULONG returned = 0;
        ASSERT_EQ(HxDeviceIoControl(process, handle, kIoctlIs32, nullptr, 0, &is32, sizeof is32,
                                    &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(is32, expected);
        EXPECT_EQ(returned, 4u);
    }
    EXPECT_FALSE(IoIs32bitProcess(nullptr));  // the test itself runs in the system process
    // Destroying the process closes h without an explicit close. The one file still counted is the
    // fixture's handle_.
    HxDestroyProcess(wow);
    EXPECT_EQ(HxDeviceOpenFiles(id_), 1u);
}

TEST_F(IoBoundary, UserEventReferencedByTheDriverWakesAUserThread) {
    for (bool is32 : {true, false}) {
        SCOPED_TRACE(is32 ? "32-bit" : "64-bit");
        HXPROCESS process = HxCreateProcess(is32);
        HANDLE file = nullptr;
        ASSERT_EQ(HxCreateFile(process, Driver().links[2], GENERIC_READ, &file), STATUS_SUCCESS);
        HANDLE event = nullptr;
        ASSERT_EQ(HxCreateEvent(process, false, false, &event), STATUS_SUCCESS);
        // Written by the waiter thread and read only after the join, so it needs no lock.
        NTSTATUS woke = STATUS_PENDING;
        // The signal may come before this thread starts to wait. That does no harm, because a
        // synchronization event stays signalled until one wait takes it.
        std::thread waiter([&] { woke = HxWaitForEvent(process, event, -1); });
        // The handle is widened to 64 bits, and a 32-bit process then passes only the first 4
        // bytes, which are the low half on a little-endian machine.
        const ULONG64 value = reinterpret_cast<ULONG_PTR>(event);
        EXPECT_EQ(HxDeviceIoControl(process, file, kIoctlSignal, &value, is32 ? 4 : 8, nullptr, 0,
                                    nullptr),
                  STATUS_SUCCESS);
        waiter.join();
        EXPECT_EQ(woke, STATUS_SUCCESS);
        // A synchronization event: taken by the waiter.
        EXPECT_EQ(HxWaitForEvent(process, event, 0), STATUS_TIMEOUT);

        // A handle of another type, a handle without EVENT_MODIFY_STATE, a closed one.
        const ULONG64 fileValue = reinterpret_cast<ULONG_PTR>(file);
        EXPECT_EQ(HxDeviceIoControl(process, file, kIoctlSignal, &fileValue, is32 ? 4 : 8, nullptr,
                                    0, nullptr),
                  STATUS_OBJECT_TYPE_MISMATCH);
        HANDLE weak = nullptr;
        ASSERT_EQ(HxCreateEvent(process, true, false, &weak, SYNCHRONIZE), STATUS_SUCCESS);
        const ULONG64 weakValue = reinterpret_cast<ULONG_PTR>(weak);
        EXPECT_EQ(HxDeviceIoControl(process, file, kIoctlSignal, &weakValue, is32 ? 4 : 8, nullptr,
                                    0, nullptr),
                  STATUS_ACCESS_DENIED);
        // value keeps the number of the closed handle, so the next call looks up a handle that no
        // longer exists.
        HxCloseHandle(process, event);
        EXPECT_EQ(HxDeviceIoControl(process, file, kIoctlSignal, &value, is32 ? 4 : 8, nullptr, 0,
                                    nullptr),
                  STATUS_INVALID_HANDLE);
        // The handle's size is the process's.
        EXPECT_EQ(HxDeviceIoControl(process, file, kIoctlSignal, &value, is32 ? 8 : 4, nullptr, 0,
                                    nullptr),
                  STATUS_INVALID_PARAMETER);
        HxDestroyProcess(process);
    }
}

TEST_F(IoBoundary, OverlappedRequestsCompleteLaterOrAreCancelled) {
    HANDLE event = nullptr;
    ASSERT_EQ(HxCreateEvent(process_, true, false, &event), STATUS_SUCCESS);
    UCHAR out[6] = {};
    // The request keeps using this block and out while it is pending, so both must outlive it.
    // Each request below is therefore finished before the test returns.
    HxOverlapped overlapped;
    overlapped.Event = event;
    ASSERT_EQ(HxDeviceIoControlAsync(process_, handle_, kIoctlPend, nullptr, 0, out, sizeof out,
                                     &overlapped),
              STATUS_PENDING);
    EXPECT_EQ(HxWaitForEvent(process_, event, 0), STATUS_TIMEOUT);
    // A second, synchronous control on the same handle makes the driver complete the held one. The
    // pending request must not block it.
    ASSERT_EQ(HxDeviceIoControl(process_, handle_, kIoctlRelease, nullptr, 0, nullptr, 0, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(HxWaitForEvent(process_, event, 0), STATUS_SUCCESS);
    EXPECT_EQ(HxWaitOverlapped(process_, &overlapped, 0), STATUS_SUCCESS);
    EXPECT_EQ(overlapped.Information, sizeof out);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[5], 0x5A);

    // No event is set this time, so completion can be seen only through HxWaitOverlapped.
    HxOverlapped second;
    ASSERT_EQ(HxDeviceIoControlAsync(process_, handle_, kIoctlPend, nullptr, 0, out, sizeof out,
                                     &second),
              STATUS_PENDING);
    EXPECT_EQ(HxWaitOverlapped(process_, &second, 0), STATUS_TIMEOUT);
    ASSERT_EQ(HxCancelIo(process_, handle_), STATUS_SUCCESS);
    // The wait has no time limit, because cancellation only asks for completion and the request
    // ends when the driver has completed it.
    EXPECT_EQ(HxWaitOverlapped(process_, &second, -1), STATUS_CANCELLED);
    EXPECT_EQ(second.Information, 0u);
}

TEST_F(IoBoundary, OpensRelativeToAFileAndRefusedOpens) {
    // The name is counted, not terminated: five characters of text and two binary ones make 7, or
    // 14 bytes, which is sizeof pin less the 2 bytes of the closing zero.
    const char16_t pin[] = u"{pin}\x0001\x0002";
    HANDLE child = nullptr;
    ASSERT_EQ(HxCreateFileRelative(process_, handle_, pin, sizeof pin - 2, GENERIC_READ, &child),
              STATUS_SUCCESS);
    EXPECT_TRUE(Driver().last.HadRelatedFile);
    EXPECT_EQ(Driver().last.FileName, std::u16string(pin, 7));
    EXPECT_EQ(HxDeviceOpenFiles(id_), 2u);
    // The parent's handle goes first; the child keeps the parent's file object alive.
    HxCloseHandle(process_, handle_);
    EXPECT_EQ(HxDeviceOpenFiles(id_), 2u);
    HxCloseHandle(process_, child);
    EXPECT_EQ(HxDeviceOpenFiles(id_), 0u);

    HANDLE h = nullptr;
    // The device is found and the driver itself turns the open down, so no handle may come back
    // and no open file may remain counted.
    EXPECT_EQ(HxCreateFile(process_, Driver().links[2] + u"\\Refuse", GENERIC_READ, &h),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(HxDeviceOpenFiles(id_), 0u);
    // No such device instance exists, so this open fails at the name lookup.
    EXPECT_EQ(HxCreateFile(process_, u"\\??\\ROOT#NOTHERE#0000#{5b8c0b1f-4c3a-4f0e-9d55-1a2b3c4d5e6f}",
                           GENERIC_READ, &h),
              STATUS_OBJECT_NAME_NOT_FOUND);
    HANDLE event = nullptr;
    ASSERT_EQ(HxCreateEvent(process_, true, false, &event), STATUS_SUCCESS);
    EXPECT_EQ(HxCreateFileRelative(process_, event, nullptr, 0, GENERIC_READ, &h),
              STATUS_OBJECT_TYPE_MISMATCH);
    // Both files are closed by now, so the event is the only handle left. A refused open that
    // leaked one would raise the count.
    EXPECT_EQ(HxProcessHandleCount(process_), 1u);
}

}  // namespace

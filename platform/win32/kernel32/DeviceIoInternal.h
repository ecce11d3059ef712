// The user-mode boundary to the kernel (DeviceIo.cpp): NTSTATUS to Win32 and HRESULT mapping,
// the kernel processes that user-mode calls reach the I/O manager through, and the device
// paths CreateFileW opens. Every layer above kernel32 (COM, Core Audio) maps its statuses here.
#pragma once

#include <string>

#include <objbase.h>
#include <wdk/hxmachine.h>

namespace hx::win32 {

// RtlNtStatusToDosError's table for the codes the system meets.
DWORD NtStatusToWin32(NTSTATUS status);
// The HRESULT a status reaches user mode as: S_OK for success, the Win32 error's HRESULT for
// the codes of the table, HRESULT_FROM_NT for the rest.
HRESULT NtStatusToHResult(NTSTATUS status);

// The kernel's process for the calling program (made on first use, made again after the
// simulated computer was reset).
HXPROCESS KernelProcessOfCurrent();
// Destroys the kernel's process of a program that ends (its device handles are closed by then).
void EndKernelProcess(DWORD processId);

// CreateFileW's device paths: "\\?\" or "\\.\" names other than drive paths, opened in the
// kernel's process of the program.
bool IsDeviceName(std::u16string_view path);
HANDLE OpenDeviceFile(std::u16string_view path, DWORD access);

}  // namespace hx::win32

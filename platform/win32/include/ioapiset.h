// kernel32's device controls: a handle that CreateFileW opened on a device interface path
// ("\\?\..." as SetupDiGetDeviceInterfaceDetailW gives it) reaches the driver through the I/O
// manager, which copies the buffers.
#pragma once

#include <winbase.h>

// Synchronous in every case: with lpOverlapped the request is finished on return and its
// Internal and InternalHigh hold the status and the byte count. The driver's status becomes the
// last error (ERROR_MORE_DATA for a buffer overflow, with the partial output copied).
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);
// Cancels the requests pending on a handle (a HID collection's waiting ReadFile fails with
// ERROR_OPERATION_ABORTED); lpOverlapped is not used.
BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);

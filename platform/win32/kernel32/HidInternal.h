// The HID stand-in's hooks into setupapi, CreateFileW, ReadFile and CancelIoEx.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace hx::win32::hid {

// {4D1E55B2-F16F-11CF-88CB-001111000030}
inline constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The "\\?\hid#..." paths of the collections of the headsets plugged in now.
std::vector<std::u16string> CollectionPaths();
bool IsCollectionPath(std::u16string_view path);
HANDLE OpenCollection(std::u16string_view path, DWORD access);
// ReadFile and CancelIoEx on a collection handle: false when the handle is not one.
bool Read(HANDLE handle, void* buffer, DWORD bytes, DWORD* read, BOOL* result);
bool Cancel(HANDLE handle);

}  // namespace hx::win32::hid

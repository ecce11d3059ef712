// A program's side of the installed configuration library, as the simulated computer's tools
// and tests use it: the module loaded from the program folder, its lists read, and property
// calls in the control program's form (1024-byte value and arguments buffers, a text answer).
#pragma once

#include <string>
#include <vector>

#include <cfglink.h>

// What a result of the library's calls means, in words; -1 is the client's own: the library or
// the export is not there.
const char* CfglinkResultText(int result);

class CHxCfglinkClient {
public:
    CHxCfglinkClient() = default;
    CHxCfglinkClient(const CHxCfglinkClient&) = delete;
    CHxCfglinkClient& operator=(const CHxCfglinkClient&) = delete;
    ~CHxCfglinkClient() { Unload(); }

    // Loads "Driver/x64/vista/Cfglink.dll" of the program folder (a Windows path, "C:\...\")
    // and binds its exports; false when the module or one of its exports is missing.
    bool Load(const std::u16string& programFolder);
    // ConfLibUnInit, then FreeLibrary.
    void Unload();
    bool Loaded() const { return m_Module != nullptr; }

    // ConfLibInitWithGUID with the driver's enumeration interface and CreateDeviceList.
    int Start();
    int Refresh() { return m_CreateDeviceList ? m_CreateDeviceList() : -1; }
    void Stop();
    int RegisterEvents(PFN_CFGLINK_EVENT function);
    // The endpoints of a list (0 render, 1 capture) in the library's order.
    std::vector<DeviceIdentity> List(int list);

    // A get: the library's result and its text answer; `arguments` are 32-bit words put at the
    // start of the arguments buffer, and come back as the library left them.
    int Get(const DeviceIdentity& device, const std::u16string& name, std::u16string* text,
            std::vector<LONG>* arguments = nullptr);
    // A set of a 32-bit integer or float value.
    int SetInt(const DeviceIdentity& device, const std::u16string& name, LONG value,
               const std::vector<LONG>& arguments = {});
    int SetFloat(const DeviceIdentity& device, const std::u16string& name, float value,
                 const std::vector<LONG>& arguments = {});

    PFN_PlayTestSound PlayTestSound() const { return m_PlayTestSound; }

private:
    int Set(const DeviceIdentity& device, const std::u16string& name, const void* value,
            const std::vector<LONG>& arguments);

    HMODULE m_Module = nullptr;
    bool m_bStarted = false;
    PFN_ConfLibInitWithGUID m_InitWithGuid = nullptr;
    PFN_ConfLibUnInit m_UnInit = nullptr;
    PFN_CreateDeviceList m_CreateDeviceList = nullptr;
    PFN_GetDeviceCount m_GetDeviceCount = nullptr;
    PFN_GetDeviceById m_GetDeviceById = nullptr;
    PFN_PropertyControl m_PropertyControl = nullptr;
    PFN_RegisterCallbackFunction m_RegisterCallback = nullptr;
    PFN_PlayTestSound m_PlayTestSound = nullptr;
    BYTE m_Value[CFGLINK_BUFFER_SIZE] = {};
    BYTE m_Arguments[CFGLINK_BUFFER_SIZE] = {};
};

// The ASCII part of a wide text (for printing).
std::string HxNarrowText(std::u16string_view text);

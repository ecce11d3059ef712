// The driver link against the scripted fake of its two libraries, installed in the sandbox.
#pragma once

#include <cstring>
#include <functional>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/tests/CoreFixture.h"
#include "platform/vendor/fake/FakeVendor.h"

namespace vf = hx::vendorfake;

// Tests derive from this to start with an empty call record and with both driver libraries in
// place under the sandbox's program folder. A derived SetUp must call this one first and script
// its endpoints afterwards, since they belong to the state being reset here.
class DriverTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        vf::Reset();
        CDeviceInfoSetting::ResetTables();
        GetDefaultSettingWriters() = {};
        Install("Program Files/Vistaro/Driver/x64/vista/Cfglink.dll", HX_FAKE_CFGLINK);
        Install("Program Files/Vistaro/Driver/QVHID/QVHID_X64.dll", HX_FAKE_QVHID);
    }
    void Install(const std::string& relative, const char* module) {
        std::filesystem::path p = Host(relative);
        // copy_file does not create missing folders, so the target's parent must exist first.
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(module, p, std::filesystem::copy_options::overwrite_existing);
    }
    // Runs `body` as the program with its folders and settings and a fresh link.
    void WithLink(const std::function<void(CDriverInstance&)>& body) {
        RunAsProgram([&] {
            CVistaroApp app;
            app.InitFolders();
            app.CreateSettings();
            // Runs before the link is created, so a change such as clearing m_bVista still decides
            // which library folder is bound.
            if (prepare)
                prepare(app);
            auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
            body(*link);
            // A fatal assertion inside body only leaves body, so the link is still released here
            // while the app is alive.
            ReleaseDriverInstance(link);
        });
    }
    std::function<void(CVistaroApp&)> prepare;
};

// A usable endpoint: its id and a feature text of seven items.
inline void Usable(ULONG endpoint, const std::u16string& id = u"usb\\vid_1234&pid_abcd",
                   const std::u16string& features = u"0,0,0,0,0,0,0") {
    vf::AddGet(endpoint, u"GetDeviceID", id);
    vf::AddGet(endpoint, u"GetSupportFeature", features);
}

inline void Default(ULONG endpoint, int on = 1) {
    vf::AddGet(endpoint, u"DefaultDeviceControl", on ? u"1" : u"0");
}

inline std::u16string Text(const std::vector<BYTE>& buffer) {
    std::u16string out;
    // Reads whole two-byte units up to the first zero; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
        char16_t c;
        std::memcpy(&c, &buffer[i], 2);
        if (!c)
            break;
        out.push_back(c);
    }
    return out;
}

// Answers 0 when fewer than four bytes remain: in a 12-byte buffer offset 8 is read, offset 9
// gives 0.
inline int IntAt(const std::vector<BYTE>& buffer, size_t offset = 0) {
    int v = 0;
    if (buffer.size() >= offset + 4)
        std::memcpy(&v, &buffer[offset], 4);
    return v;
}

// The profile tests' fixture: the fixture data folder (shipped pairs, user pairs per kind, the
// layout template and the factory default) installed in the program and data folders, scripted
// Speaker, HeadPhone and SpeakerQuarter devices, and the writes the library saw per endpoint.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>

#include "controlprogram/core/UIDialog.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/markup/ProfileControl.h"
#include "platform/vendor/fake/FakeVendor.h"

namespace profile_test {

namespace vf = hx::vendorfake;

constexpr ULONG kSpeaker = 1, kHeadPhone = 2, kQuarter = 3;
constexpr ULONG kEQ = 0x4, kVirtual = 0x1;

// A program dialog whose end code can be read without a modal run.
class EndableDialog : public CUIDialog {
public:
    EndableDialog() : CUIDialog(kPopupDialogTemplate, nullptr) {}
    INT_PTR Result() const { return m_nModalResult; }
};

class ProfileTest : public device_test::DevicePanelTest {
protected:
    void SetUp() override {
        DevicePanelTest::SetUp();
        for (const char16_t* n : {u"HWEQBassControl", u"HWEQTrebleControl"})
            devices.MarkFloat(n);
        InstallProfiles();
        // A language whose texts are their keys, so the boxes show which message they carry.
        std::string entries;
        for (const char* key :
             {"ml_DialogMsgBox_Error", "ml_DialogMsgBox_Warning", "ml_DialogMsgBox_Confirm",
              "ml_PanelProfile_ProfileName_Prompt", "ml_PanelProfile_ProfileName_Invalid",
              "ml_PanelProfile_HasTheSameUserDefineName", "ml_PanelProfile_ProfileName_SaveError",
              "ml_PanelProfile_ProfileName_DeleteConfirm",
              "ml_PanelProfile_ProfileName_DeleteError"})
            entries +=
                std::string("  <sys:String x:Key=\"") + key + "\">" + key + "</sys:String>\n";
        Write("Program Files/Vistaro/lang/en-US/common.xaml",
              "<ResourceDictionary xmlns:x=\"x\" xmlns:sys=\"s\">\n" + entries +
                  "</ResourceDictionary>\n");
    }

    static std::string Source(const std::string& relative) {
        const char* source = std::getenv("HX_SOURCE_DIR");
        return std::string(source ? source : ".") +
               "/controlprogram/handlers/device/tests/fixtures/" + relative;
    }
    void InstallProfiles() {
        namespace fs = std::filesystem;
        const auto copy = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
        fs::create_directories(Host("Program Files/Vistaro"));
        fs::create_directories(Host("ProgramData/Vistaro"));
        fs::copy(Source("profiles/Program"), Host("Program Files/Vistaro"), copy);
        fs::copy(Source("profiles/Data"), Host("ProgramData/Vistaro"), copy);
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string ReadHost(const std::string& relative) { return ReadFile(Host(relative)); }

    // The three devices, each with the equaliser; `defaultRender` answers DefaultDeviceControl 1.
    void AddDevices(ULONG defaultRender = kSpeaker, ULONG features = kEQ) {
        AddDevice(kSpeaker, 1, 0, features);
        AddDevice(kHeadPhone, 7, 0, features);
        AddDevice(kQuarter, 12, 0, features);
        for (ULONG e : {kSpeaker, kHeadPhone, kQuarter})
            devices.Set(e, u"DefaultDeviceControl", e == defaultRender ? 1 : 0);
    }

    // Runs `body` as the program with its folders, settings, scripted boxes and the driver link.
    void WithProgram(const std::function<void(CVistaroApp&, CDriverInstance*)>& body) {
        RunAsProgram([&] {
            CVistaroApp app;
            app.InitFolders();
            app.CreateSettings();
            app.LoadLanguage(u"en-US");
            app.SetMessageBoxPresenter([this](HWND, const std::u16string& text,
                                              const std::u16string& title,
                                              UINT type) { return boxes.Show(text, title, type); });
            SetSkinHost(app.GetSkinHost());
            RegisterDeviceHandlers();
            auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
            link->RefreshDeviceList();
            body(app, link);
            ReleaseDriverInstance(link);
            GetHandlerCreationTable().Clear();
            GetDefaultSettingWriters() = {};
            SetSkinHost(nullptr);
        });
    }

    // The sets the library saw on an endpoint since the last ClearCalls, as "name=value".
    static std::vector<std::string> SetsOn(ULONG endpoint) {
        std::vector<std::string> out;
        for (const vf::Call& c : vf::CallsTo("PropertyControl")) {
            if (!c.set || c.identity.ulLibraryValue != endpoint)
                continue;
            int32_t v = 0;
            if (c.value.size() >= 4)
                std::memcpy(&v, c.value.data(), 4);
            std::string line = effect_test::Narrow(c.name) + "=" + std::to_string(v);
            if (c.name == u"DevFormatControl" && c.value.size() >= 12) {
                int32_t f[3];
                std::memcpy(f, c.value.data(), 12);
                line = "DevFormatControl=" + std::to_string(f[0]) + "," + std::to_string(f[1]) +
                       "," + std::to_string(f[2]);
            }
            out.push_back(line);
        }
        return out;
    }
    static void ClearCalls() {
        std::lock_guard hold(vf::Lock());
        vf::State().calls.clear();
    }
};

}  // namespace profile_test

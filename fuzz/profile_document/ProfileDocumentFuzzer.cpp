// A fuzzed ".profile" document through the real profile controller into the profile panel's
// handler: loaded (walk and completion), matched, applied to the scripted devices, checked for
// property changes. The records must stay consistent (every key "Kind.Name" with the value's
// own kind, "Unknown" for none) and nothing may fault, hang or leak. Once per run, a document
// nested deeper than the XML reader allows must be refused before any walk sees it. The control
// program, its application object and its driver link are made once for the run, as a test
// fixture's would be: each input's devices are scripted anew and the link lists them again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <hxwin32.h>
#include <windows.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectTestSupport.h"
#include "controlprogram/skin/SkinHost.h"
#include "fuzz/common/FuzzSupport.h"
#include "fuzz/common/ProgramRunner.h"
#include "platform/vendor/fake/FakeVendor.h"

namespace vf = hx::vendorfake;

namespace {

std::string g_root;
effect_test::ScriptedDevices* g_devices = nullptr;
hxfuzz::ProgramRunner* g_Program = nullptr;
bool g_depthChecked = false;
CVistaroApp* g_App = nullptr;  // the program's, for the run
CAppSettings* g_Settings = nullptr;  // as the settings file left them, for every input

const char16_t* const kValues[] = {
    u"Enable_EQ_GFX",        u"EQ_Slider1",           u"HWEQBassControl", u"DevSampleRateControl",
    u"DevChannelNumControl", u"DefaultDeviceControl", u"Enable_SS_LFX"};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "inconsistent profile record: %s\n", what);
        std::abort();
    }
}

void CheckRecords(CPanelProfileHandler& handler, IDriverInstance* link) {
    for (auto& [key, record] : handler.GetProfiles()) {
        Check(record && record->document, "a record without its document");
        for (auto& [valueKey, value] : record->values) {
            const size_t dot = valueKey.find(u'.');
            Check(dot != std::u16string::npos, "a key without a point");
            Check(valueKey.substr(0, dot) == link->KindName(value->kind),
                  "a key's kind differs from its value's");
            Check(value->included == 0 || value->included == 1, "included is a flag");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = root.Path();
    HxSetSandboxRoot(g_root);
    for (const auto& [path, module] :
         {std::pair{"/Program Files/Vistaro/Driver/x64/vista/Cfglink.dll", HX_FAKE_CFGLINK},
          std::pair{"/Program Files/Vistaro/Driver/QVHID/QVHID_X64.dll", HX_FAKE_QVHID}}) {
        std::filesystem::path p = g_root + path;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(module, p, std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::create_directories(g_root + "/ProgramData/Vistaro/Profile/Speaker");
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<Endpoint Name=\"Speakers\" DataFlow=\"Out\">";
    deep += "<Property Name=\"EQ_Slider1\" Value=\"1\"/>";
    for (int i = 0; i < 300; ++i)
        deep += "</Endpoint>";
    std::ofstream(g_root + "/ProgramData/Vistaro/Profile/Speaker/Deep.profile") << deep;
    g_devices = new effect_test::ScriptedDevices;
    g_devices->MarkFloat(u"HWEQBassControl");
    // Lives for the process, with its program.
    g_Program = new hxfuzz::ProgramRunner(
        {u"C:\\Program Files\\Vistaro\\Driver\\x64\\vista\\Cfglink.dll",
         u"C:\\Program Files\\Vistaro\\Driver\\QVHID\\QVHID_X64.dll"});
    g_Program->Run([] {
        g_App = new CVistaroApp;
        g_App->InitFolders();
        g_App->CreateSettings();
        g_Settings = new CAppSettings(*g_App->GetSettings());
        SetSkinHost(g_App->GetSkinHost());
        CDriverInstance::GetInstance();  // the program's link, for the run
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    vf::Reset();
    CDeviceInfoSetting::ResetTables();
    PropertyCopyStore::Destroy();
    g_devices->Clear();
    g_devices->Install();
    const uint8_t layout = byte();
    const int kinds[3] = {1, 7, 12};
    for (ULONG e = 1; e <= 3; ++e) {
        vf::AddEndpoint(0, e, kinds[e - 1], 1, 0);
        vf::AddGet(e, u"GetDeviceID", u"usb\\vid_1234&pid_abcd");
        vf::AddGet(e, u"GetSupportFeature", (layout & 0x80) ? u"5,0,0,0,0,0,0" : u"4,0,0,0,0,0,0");
        g_devices->Set(e, u"DefaultDeviceControl", ULONG(layout % 3) + 1 == e ? 1 : 0);
        for (const char16_t* name : kValues) {
            const uint8_t mode = byte();
            if (mode & 1)
                g_devices->Set(e, name, int(int8_t(byte())));
            if (mode & 2)
                g_devices->Fail(e, name, mode & 4, int(mode >> 4) + 1);
        }
    }
    const int source = byte() & 1;
    const std::string text(reinterpret_cast<const char*>(data) + at, size - at);
    std::ofstream(g_root + "/ProgramData/Vistaro/Profile/Speaker/F.profile", std::ios::binary)
        << text;
    g_Program->Run([&] {
        CVistaroApp& app = *g_App;
        *app.GetSettings() = *g_Settings;
        auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
        link->RefreshDeviceList();
        {
            CPanelProfileHandler handler;
            const std::u16string folder = app.m_strDataFolder + u"Profile\\Speaker\\";
            if (!g_depthChecked) {
                g_depthChecked = true;
                if (handler.LoadProfile(folder + u"Deep.profile", 0) != 0 ||
                    !handler.GetProfiles().empty()) {
                    std::fprintf(stderr, "a document deeper than the reader's limit loaded\n");
                    std::abort();
                }
            }
            handler.LoadProfile(folder + u"F.profile", source);
            handler.LoadProfile(folder + u"F.profile", 0);  // a reload replaces the record
            CheckRecords(handler, link);
            for (auto& [key, record] : handler.GetProfiles()) {
                handler.MatchesProfile(record.get());
                handler.CompleteProfile(record.get());
            }
            CheckRecords(handler, link);
            handler.UpdateProfileSelection(0);
            handler.HasNoMatchingProfile();
            if (!handler.GetProfiles().empty())
                handler.SelectProfile(handler.GetProfiles().begin()->first);
            handler.OnProfilePropertyChanged(link->GetDefaultRenderName() + u".EQ_Slider1");
            std::u16string changed;
            handler.FindChangedProperty(&changed);
            CheckRecords(handler, link);
        }
        GetHandlerCreationTable().Clear();
        GetDefaultSettingWriters() = {};
    });
    return 0;
}

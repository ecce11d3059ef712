// A fuzzed "Profile.xml" (the program's own per-endpoint settings) through the device
// information store: loaded into the built-in tables, or, when it cannot be read, kept beside
// as "Profile.xml.bad" and the defaults written over it. Whatever the file held, what the store
// then writes must read back into the same model (names, flows, effects and every property's
// value), and nothing may fault, hang or leak. The control program and its application object
// (folders and settings) are made once for the run, as a test fixture's would be.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <hxwin32.h>
#include <windows.h>

#include "controlprogram/core/DeviceInfoSetting.h"
#include "controlprogram/core/VistaroApp.h"
#include "fuzz/common/FuzzSupport.h"
#include "fuzz/common/ProgramRunner.h"

namespace {

std::string g_root;
hxfuzz::ProgramRunner* g_Program = nullptr;
CVistaroApp* g_App = nullptr;  // the program's, for the run

bool SameModel(const std::vector<DeviceInfoEndpoint>& a, const std::vector<DeviceInfoEndpoint>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t e = 0; e < a.size(); ++e) {
        if (a[e].strName != b[e].strName || a[e].strDataFlow != b[e].strDataFlow ||
            a[e].effects.size() != b[e].effects.size())
            return false;
        for (size_t f = 0; f < a[e].effects.size(); ++f) {
            const auto& x = a[e].effects[f];
            const auto& y = b[e].effects[f];
            if (x.strName != y.strName || x.properties.size() != y.properties.size())
                return false;
            for (size_t p = 0; p < x.properties.size(); ++p) {
                const auto& s = x.properties[p];
                const auto& t = y.properties[p];
                if (s.strName != t.strName || s.strValue != t.strValue ||
                    s.strUIName != t.strUIName || s.strValueType != t.strValueType)
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = root.Path();
    HxSetSandboxRoot(g_root);
    // Lives for the process, with its program.
    g_Program = new hxfuzz::ProgramRunner({});
    g_Program->Run([] {
        g_App = new CVistaroApp;
        g_App->InitFolders();
        g_App->CreateSettings();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDeviceInfoSetting::ResetTables();
    std::ofstream(g_root + "/ProgramData/Vistaro/Profile.xml", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    bool same = true;
    g_Program->Run([&] {
        std::vector<DeviceInfoEndpoint> written;
        std::u16string name;
        {
            CDeviceInfoSetting store;
            if (!store.Load())
                store.KeepUnreadable();
            store.Save();
            written = store.GetEndpoints();
            name = store.GetModelName();
        }
        CDeviceInfoSetting::ResetTables();
        CDeviceInfoSetting again;
        same = again.Load() && SameModel(written, again.GetEndpoints()) &&
               again.GetModelName() == name;
    });
    if (!same) {
        std::fprintf(stderr, "what the store wrote did not read back as the same model\n");
        std::abort();
    }
    return 0;
}

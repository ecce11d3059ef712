// A fuzzed "setting.ini" read at the program's start, its language name turned into the
// language folder and the dictionary built from it. Text from outside the program's language
// folder must never reach the dictionary, whatever the file says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <hxwin32.h>
#include <windows.h>

#include "controlprogram/core/VistaroApp.h"
#include "fuzz/common/FuzzSupport.h"
#include "fuzz/common/ProgramRunner.h"

namespace {

std::string g_root;

void PutDictionary(const std::string& relative, const char* text) {
    const std::filesystem::path path = g_root + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        << "<ResourceDictionary xmlns:x=\"x\" xmlns:sys=\"s\">\r\n  <sys:String "
           "x:Key=\"ml_Welcome\">"
        << text << "</sys:String>\r\n</ResourceDictionary>\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = root.Path();
    HxSetSandboxRoot(g_root);
    PutDictionary("Prog/lang/en-US/common.xaml", "Welcome");
    PutDictionary("Prog/lang/de-DE/common.xaml", "Willkommen");
    // Every folder a path of the setting could reach outside the language folder.
    for (const char* outside :
         {"Prog/evil/x.xaml", "Prog/x.xaml", "Prog/lang/x.xaml", "x.xaml", "evil/x.xaml",
          "ProgramData/Vistaro/evil/x.xaml", "Data/x.xaml", "Data/evil/x.xaml"})
        PutDictionary(outside, "injected");
    std::filesystem::create_directories(g_root + "/Data");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One program for the run, as a fixture: each input's start of the application runs on
    // its main thread (a thread started and ended per input cost more than the input's work).
    static hxfuzz::ProgramRunner* program = new hxfuzz::ProgramRunner({});  // lives for the process
    std::ofstream(g_root + "/Data/setting.ini", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    program->Run([] {
        CVistaroApp app;
        app.m_strProgramFolder = u"C:\\Prog\\";
        app.m_strDataFolder = u"C:\\Data\\";
        app.CreateSettings();
        const std::u16string asked = app.GetSettings()->GetLanguage();
        app.LoadLanguage(asked);
        const std::u16string text = app.GetLanguageString(u"ml_Welcome");
        if (text != u"Welcome" && text != u"Willkommen") {
            std::fprintf(stderr, "the dictionary holds text from outside its folder\n");
            std::abort();
        }
        if (!IsLocaleName(app.GetSettings()->GetLanguage())) {
            std::fprintf(stderr, "the chosen language is no locale name\n");
            std::abort();
        }
    });
    return 0;
}

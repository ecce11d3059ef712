// The control program on a simulated computer with its screen, taskbar and clock: the program
// installed in "C:\Program Files\Vistaro\" with the scripted fake of the driver maker's
// libraries and the minimal test skin, and ways to run code as the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gdiplus.h>
#include <hxgdi.h>
#include <hxuser.h>
#include <shellapi.h>

#include "controlprogram/core/tests/DriverFixture.h"
#include "controlprogram/core/tests/HandlerTestSupport.h"
#include "platform/gfx/Surface.h"

// What a test skin holds besides its layouts.
struct TestSkinOptions {
    bool language = true;     // "lang\en-US\common.xaml"
    bool emptyTitle = false;  // "ml_Main_Title" without text
};

// Copies the test skin's layouts into `skinFolder` and its language folder into `langFolder`
// (host paths), and writes the images the layouts name: plain colours in small PNGs, and the
// tray icon.
inline void InstallTestSkin(const std::string& skinFolder, const std::string& langFolder,
                            const TestSkinOptions& options = {}) {
    namespace fs = std::filesystem;
    const fs::path source = HX_TEST_SKIN_DIR;
    fs::create_directories(skinFolder);
    fs::copy(source / "Vistaro", skinFolder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::create_directories(fs::path(skinFolder) / "Main");
    fs::copy_file(HX_VISTARO_ICON, fs::path(skinFolder) / "Main" / "SystemTray.ico",
                  fs::copy_options::overwrite_existing);
    if (options.language) {
        fs::create_directories(langFolder);
        fs::copy(source / "lang", langFolder,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        if (options.emptyTitle) {
            const fs::path common = fs::path(langFolder) / "en-US" / "common.xaml";
            std::ifstream in(common, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            in.close();
            const std::string full = ">Tervel Audio Center</sys:String>";
            const size_t at = text.find("\"ml_Main_Title\"" + full);
            if (at != std::string::npos)
                text.replace(at + 15, full.size(), "></sys:String>");
            std::ofstream(common, std::ios::binary) << text;
        }
    }

    // Straight ARGB; a frame of `edge` in a lighter colour, and a disc for the round ones.
    struct Image {
        const char* name;
        int w, h;
        uint32_t fill, edge;
        bool round;
    };
    static const Image kImages[] = {
        {"Back", 480, 300, 0xFF18202A, 0xFF3A4C60, false},
        {"Logo", 36, 30, 0xFF2E86DE, 0xFF9CCBFF, false},
        {"Setting", 22, 22, 0xFF5A6B7C, 0xFFB8C4D0, true},
        {"SettingOver", 22, 22, 0xFF7A8B9C, 0xFFFFFFFF, true},
        {"Info", 22, 22, 0xFF3B7DD8, 0xFFB8C4D0, true},
        {"Minimize", 22, 22, 0xFF5A6B7C, 0xFFB8C4D0, false},
        {"Close", 22, 22, 0xFFC0392B, 0xFFF5B7B1, false},
        {"Switch", 18, 18, 0xFF8E44AD, 0xFFD7BDE2, true},
        {"Unmuted", 28, 28, 0xFF27AE60, 0xFFA9DFBF, true},
        {"Muted", 28, 28, 0xFF7F8C8D, 0xFFD5DBDB, true},
        {"Bar", 150, 12, 0xFF34495E, 0xFF5D6D7E, false},
        {"BarFill", 150, 12, 0xFF2E86DE, 0xFF85C1E9, false},
        {"Thumb", 12, 12, 0xFFF4F6F7, 0xFFAAB7B8, true},
        {"SmartVolOff", 56, 28, 0xFF34495E, 0xFF5D6D7E, false},
        {"SmartVolOn", 56, 28, 0xFF1ABC9C, 0xFFA3E4D7, false},
        {"GXOff", 56, 28, 0xFF34495E, 0xFF5D6D7E, false},
        {"GXOn", 56, 28, 0xFFE67E22, 0xFFF5CBA7, false},
        {"ENCOff", 56, 28, 0xFF34495E, 0xFF5D6D7E, false},
        {"ENCOn", 56, 28, 0xFF2E86DE, 0xFF85C1E9, false},
        {"ASIO", 52, 28, 0xFF6C3483, 0xFFD2B4DE, false},
        {"Dialog", 300, 140, 0xFF22303E, 0xFF4A6078, false},
        {"Button", 80, 26, 0xFF2E86DE, 0xFF85C1E9, false},
        {"Popup", 180, 96, 0xFF22303E, 0xFF4A6078, false},
        {"PanelDevices", 140, 180, 0xFF26303C, 0xFF3A4C60, false},
        {"PanelStatus", 296, 60, 0xFF2C3A48, 0xFF3A4C60, false},
        {"PanelProfile", 296, 60, 0xFF38304A, 0xFF4A3C60, false},
        {"PanelContent", 296, 112, 0xFF1E262F, 0xFF3A4C60, false},
    };
    for (const Image& image : kImages) {
        auto s = hx::gfx::Surface::Create(image.w, image.h);
        const auto pixel = [](uint32_t argb) {
            return hx::gfx::Premultiply({uint8_t(argb >> 24), uint8_t(argb >> 16),
                                         uint8_t(argb >> 8), uint8_t(argb)});
        };
        const double cx = (image.w - 1) / 2.0, cy = (image.h - 1) / 2.0;
        const double r = std::min(image.w, image.h) / 2.0;
        for (int y = 0; y < image.h; ++y) {
            for (int x = 0; x < image.w; ++x) {
                uint32_t c;
                if (image.round) {
                    const double d = std::hypot(x - cx, y - cy);
                    c = d > r ? 0 : d > r - 2 ? image.edge : image.fill;
                } else {
                    const bool frame = x < 1 || y < 1 || x >= image.w - 1 || y >= image.h - 1;
                    c = frame ? image.edge : image.fill;
                }
                s->SetPixel(x, y, pixel(c));
            }
        }
        s->WritePng((fs::path(skinFolder) / "Main" / (std::string(image.name) + ".png")).string());
    }
}

class ProgramTest : public DriverTest {
protected:
    static constexpr const char* kProgram = "Program Files/Vistaro";
    static constexpr const char16_t* kProgramPath =
        u"C:\\Program Files\\Vistaro\\Tervel Audio Center.exe";

    void SetUp() override {
        DriverTest::SetUp();
        HxResetWindows();
        HxResetUserSystem();
        HxResetScreen();
        HxSetDesktopColor(RGB(236, 240, 244));
        HxClockSetManual(true);
        Gdiplus::GdiplusStartupInput in;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
        HxShellStart();
    }
    void TearDown() override {
        HxShellStop();
        Gdiplus::GdiplusShutdown(token_);
        HxResetWindows();
        HxResetUserSystem();
        DriverTest::TearDown();
    }
    void InstallSkin(const TestSkinOptions& options = {}) {
        InstallTestSkin(Host(std::string(kProgram) + "/Skin/Vistaro"),
                        Host(std::string(kProgram) + "/lang"), options);
    }
    // Runs `body` on the main thread of the program ("Tervel Audio Center.exe", whose image
    // carries the program's resources) and waits for it to end.
    void RunAsProgram(const std::function<void()>& body, const std::u16string& commandLine = u"") {
        HANDLE process = HxStartProgram(kProgramPath, commandLine, [&]() -> DWORD {
            body();
            return 0;
        });
        ASSERT_NE(process, nullptr);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    void Advance(int ms) { HxClockAdvance(LONGLONG(ms) * 10000); }
    // Dispatches what the calling thread has queued.
    static void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // Keeps a screenshot when HX_SCREENSHOT_DIR names a folder.
    static void Screenshot(const std::string& name) {
        if (const char* keep = getenv("HX_SCREENSHOT_DIR"))
            HxScreenshot(std::string(keep) + "/" + name);
    }

    ULONG_PTR token_ = 0;
};

/*
 * Checks the folders, the Vista flag and the common data folder that CVistaroApp works out from
 * the program's location, the system version and the registry. The tests arrange a simulated
 * system first, then run InitFolders through RunAsProgram or call GetCommonDataFolder directly,
 * and compare the members and return values. The fixture class adds a writer for the registry
 * value that names the common data folder.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <winreg.h>

#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/tests/CoreFixture.h"
#include "controlprogram/skin/SkinHost.h"

namespace {

using hx::test::Narrow;

class VistaroAppTest : public CoreTest {
protected:
    void SetCommonAppData(DWORD type, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
                                  u"Folders",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and counts the terminating null, as RegSetValueExW expects for
        // string types.
        const DWORD size = DWORD((value.size() + 1) * sizeof(WCHAR));
        ASSERT_EQ(RegSetValueExW(key, u"Common AppData", 0, type,
                                 reinterpret_cast<const BYTE*>(value.c_str()), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(VistaroAppTest, FoldersComeFromTheProgramAndTheSystem) {
    CVistaroApp app;
    RunAsProgram([&] { app.InitFolders(); });
    EXPECT_EQ(app.m_strProgramFolder, u"C:\\Program Files\\Vistaro\\");
    EXPECT_EQ(app.m_strDataFolder, u"C:\\ProgramData\\Vistaro\\");
    EXPECT_EQ(app.m_strSkinFolder, u"C:\\Program Files\\Vistaro\\Skin\\Vistaro\\");
    EXPECT_EQ(app.m_strProfileFolder, u"C:\\Program Files\\Vistaro\\profile\\");
    EXPECT_TRUE(std::filesystem::is_directory(Host("ProgramData/Vistaro/Profile")));
    EXPECT_TRUE(std::filesystem::is_directory(Host("ProgramData/Vistaro/EffectPlugins")));
    EXPECT_TRUE(app.IsVistaOrLater());

    // An empty path stays empty and one with a drive is kept, while a relative one gets the skin
    // folder in front.
    EXPECT_EQ(MakeSkinPath(u""), u"");
    EXPECT_EQ(MakeSkinPath(u"C:\\x.png"), u"C:\\x.png");
    EXPECT_EQ(MakeSkinPath(u"Main\\SystemTray.ico"),
              u"C:\\Program Files\\Vistaro\\Skin\\Vistaro\\Main\\SystemTray.ico");
    EXPECT_EQ(app.GetSkinHost()->MakeSkinPath(u"a.png"),
              u"C:\\Program Files\\Vistaro\\Skin\\Vistaro\\a.png");
}

TEST_F(VistaroAppTest, VistaFlagFollowsTheVersion) {
    const struct {
        DWORD major, minor, platform;
        BOOL vista;
    } versions[] = {
        {4, 0, VER_PLATFORM_WIN32_NT, FALSE}, {4, 10, VER_PLATFORM_WIN32_WINDOWS, FALSE},
        {5, 1, VER_PLATFORM_WIN32_NT, FALSE}, {6, 0, VER_PLATFORM_WIN32_NT, TRUE},
        {6, 1, VER_PLATFORM_WIN32_NT, TRUE},  {10, 0, VER_PLATFORM_WIN32_NT, TRUE}};
    for (const auto& v : versions) {
        SCOPED_TRACE(testing::Message() << v.major << "." << v.minor);
        // The version has to be in place before InitFolders runs, and each case takes a fresh app
        // so no earlier flag carries over.
        HxSetSystemVersion(v.major, v.minor, 1000, v.platform);
        CVistaroApp app;
        RunAsProgram([&] { app.InitFolders(); });
        EXPECT_EQ(app.IsVistaOrLater(), v.vista);
    }
}

TEST_F(VistaroAppTest, CommonAppDataValue) {
    const std::u16string tooLong(300, u'x');
    // With the added backslash this makes 259 characters, 260 with the null, which is MAX_PATH.
    const std::u16string longest = u"C:\\" + std::u16string(255, u'y');  // 258 characters
    // Variables are not expanded: a closed %ALLUSERSPROFILE% stays as text, and the unclosed one
    // gives the program folder. A binary or overlong value leaves just the backslash.
    const struct {
        DWORD type;
        std::u16string value;
        std::u16string folder;
    } cases[] = {
        {REG_SZ, u"D:\\Shared", u"D:\\Shared\\"},
        {REG_EXPAND_SZ, u"D:\\Expand", u"D:\\Expand\\"},
        {REG_SZ, u"%ALLUSERSPROFILE\\Data", u"C:\\Prog\\"},
        {REG_SZ, u"%ALLUSERSPROFILE%\\Data", u"%ALLUSERSPROFILE%\\Data\\"},
        {REG_BINARY, u"D:\\Binary", u"\\"},
        {REG_SZ, tooLong, u"\\"},
        {REG_SZ, longest, longest + u"\\"},
    };
    CVistaroApp app;
    // Set by hand because InitFolders is not run here; the unclosed variable case expects this
    // folder back.
    app.m_strProgramFolder = u"C:\\Prog\\";
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.value));
        // The same app serves every case, so GetCommonDataFolder has to read the registry anew at
        // each call.
        SetCommonAppData(c.type, c.value);
        EXPECT_EQ(app.GetCommonDataFolder(), c.folder);
    }
}

}  // namespace

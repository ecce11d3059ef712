// Saves cut off between their write and their rename: the old file stays whole, the next start
// takes the temporary away, and the next save puts the new file in place whole.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <hxwin32.h>

#include "controlprogram/skin/markup/ProfileControl.h"
#include "controlprogram/skin/Utility.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

constexpr int kCutOff = 42;

void CutOffAtRename(const char*, const char*) {
    _exit(kCutOff);
}

// Runs `save` in a child process that ends at its first rename; the child's exit code.
int SaveCutOff(const std::function<bool()>& save) {
    const pid_t child = fork();
    if (child == 0) {
        HxSetRenameHook(&CutOffAtRename);
        save();
        _exit(0);  // no rename: the save did not go through one
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class SaveFileWholeTest : public Win32Test {};

TEST_F(SaveFileWholeTest, ACrashBeforeTheRenameKeepsTheOldFileWhole) {
    const std::string oldIni = "[Setting]\r\nMultiLanguage=en-US\r\nKeep=1\r\n";
    const struct {
        const char* name;
        const char* file;
        std::string old;
        std::function<bool()> save;
        std::string saved;
    } cases[] = {
        {"bytes", "data.dat", std::string(70000, 'o'),
         [] {
             const std::string bytes(90000, 'n');
             return SaveFileWhole(u"C:\\data.dat", bytes.data(), bytes.size());
         },
         std::string(90000, 'n')},
        {"profile tree", "Profile.xml", "<Profile Name=\"Old\" />\n",
         [] {
             CProfileControl* control = CProfileControl::GetInstance();
             IXmlObject* root = control->CreateObject();
             root->SetName(u"Profile", nullptr);
             root->SetAttribute(u"Name", u"New");
             const bool ok = control->Save(u"C:\\Profile.xml", root) == 1;
             root->Release();
             return ok;
         },
         "<Profile Name=\"New\" >\n</Profile>\n"},
        {"settings file", "setting.ini", oldIni,
         [] {
             return WritePrivateProfileStringW(u"Setting", u"MultiLanguage", u"de-DE",
                                               u"C:\\setting.ini") == TRUE;
         },
         "[Setting]\r\nMultiLanguage=de-DE\r\nKeep=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.file, c.old);
        const std::u16string path = u"C:\\" + std::u16string(c.file, c.file + strlen(c.file));
        ASSERT_EQ(SaveCutOff(c.save), kCutOff);
        EXPECT_EQ(Read(c.file), c.old);
        // The cut-off save's temporary is complete but never took the name; a start removes it.
        const std::string leftover = std::string(c.file) + ".hxnew";
        EXPECT_EQ(Read(leftover), c.saved);
        RemoveSaveLeftover(path);
        EXPECT_FALSE(std::filesystem::exists(Host(leftover)));

        ASSERT_TRUE(c.save());
        EXPECT_EQ(Read(c.file), c.saved);
        EXPECT_FALSE(std::filesystem::exists(Host(leftover)));
    }
    // A save that cannot put its file in place leaves the old one and no temporary.
    std::filesystem::create_directory(Host("folder.dat"));
    EXPECT_FALSE(SaveFileWhole(u"C:\\folder.dat", "x", 1));
    EXPECT_TRUE(std::filesystem::is_directory(Host("folder.dat")));
    EXPECT_FALSE(std::filesystem::exists(Host("folder.dat.hxnew")));
}

}  // namespace

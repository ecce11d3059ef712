// Mac code's view of the file calls: these headers are the Mac's, so the calls below go
// through the sandbox root.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/mac/system/Sandbox.h"
#include "mac/XmlText.h"

namespace {

class MacLibcTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hx-maclibc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_outer = tmpl;
        m_root = m_outer + "/root";
        ASSERT_EQ(::mkdir(m_root.c_str(), 0755), 0);  // a host path: passed through
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root));
    }
    void TearDown() override {
        MacSystem::SandboxSetRoot("");
        std::string cmd = "rm -rf '" + m_outer + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string Host(const std::string& rel) const { return MacSystem::SandboxRoot() + rel; }

    std::string m_outer, m_root;
};

bool HostExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST_F(MacLibcTest, MacPathsLiveUnderTheRoot) {
    ASSERT_EQ(mkdir("/Library/x", 0755), 0);
    FILE* f = fopen("/Library/x/y", "w");
    ASSERT_NE(f, nullptr);
    fputs("settings", f);
    fclose(f);
    EXPECT_TRUE(HostExists(Host("/Library/x/y")));

    struct stat st;
    ASSERT_EQ(stat("/Library/x/y", &st), 0);
    EXPECT_EQ(st.st_size, 8);
    EXPECT_EQ(access("/Library/x/y", R_OK), 0);
    int fd = open("/Library/x/z", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(rename("/Library/x/z", "/Library/x/w"), 0);
    EXPECT_TRUE(HostExists(Host("/Library/x/w")));

    DIR* d = opendir("/Library/x");
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d)) {
        entries += e->d_name[0] != '.';
    }
    closedir(d);
    EXPECT_EQ(entries, 2);

    EXPECT_EQ(unlink("/Library/x/w"), 0);
    EXPECT_EQ(remove("/Library/x/y"), 0);
    EXPECT_EQ(rmdir("/Library/x"), 0);
    EXPECT_FALSE(HostExists(Host("/Library/x")));
    // The home folder is there from the start.
    EXPECT_EQ(access(MacSystem::SandboxHomeDirectory().c_str(), F_OK), 0);
}

TEST_F(MacLibcTest, NoPathClimbsOutOfTheRoot) {
    const char* escapes[] = {"/Library/../../etc/passwd", "/Library/../etc/passwd",
                             "/Users/../../../tmp", "/private/../..", "/System/./../.."};
    for (const char* p : escapes) {
        errno = 0;
        EXPECT_EQ(fopen(p, "r"), nullptr) << p;
        EXPECT_EQ(errno, ENOENT) << p;
        EXPECT_NE(mkdir(p, 0755), 0) << p;
    }
    // Inside its own folder ".." is fine.
    ASSERT_EQ(mkdir("/Library/a", 0755), 0);
    EXPECT_EQ(access("/Library/a/../a", F_OK), 0);

    // A link inside the root that points outside is not followed, dangling or not; one that
    // stays inside is.
    ASSERT_EQ(::symlink(m_outer.c_str(), Host("/Library/out").c_str()), 0);
    ASSERT_EQ(::symlink((m_outer + "/new").c_str(), Host("/Library/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("../Library/a", Host("/Users/in").c_str()), 0);
    ASSERT_EQ(::symlink("../../..", Host("/Library/a/up").c_str()), 0);
    errno = 0;
    EXPECT_EQ(fopen("/Library/out/f", "w"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fopen("/Library/dangling", "w"), nullptr);
    EXPECT_EQ(open("/Library/dangling", O_CREAT | O_WRONLY, 0644), -1);
    EXPECT_EQ(opendir("/Library/a/up"), nullptr);
    EXPECT_FALSE(HostExists(m_outer + "/f"));
    EXPECT_FALSE(HostExists(m_outer + "/new"));
    FILE* f = fopen("/Users/in/through", "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(HostExists(Host("/Library/a/through")));
    // The link itself can be looked at and removed.
    struct stat st;
    EXPECT_EQ(lstat("/Library/out", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(unlink("/Library/out"), 0);
    EXPECT_TRUE(HostExists(m_outer));
}

TEST_F(MacLibcTest, WithoutARootMacPathsFail) {
    MacSystem::SandboxSetRoot("");
    for (const char* p : {"/Library/x", "/Applications", "/Users/user", "/System/Library",
                          "/private/tmp/x"}) {
        errno = 0;
        EXPECT_NE(access(p, F_OK), 0) << p;
        EXPECT_EQ(errno, ENOENT) << p;
        EXPECT_EQ(fopen(p, "r"), nullptr) << p;
    }
    // Other paths are the host's own.
    EXPECT_EQ(access("/tmp", F_OK), 0);
    EXPECT_FALSE(MacSystem::SandboxIsMacPath("/Libraryx/y"));
    EXPECT_FALSE(MacSystem::SandboxIsMacPath("Library/y"));
    EXPECT_TRUE(MacSystem::SandboxIsMacPath("//Library"));
}

// Only whole, well-formed UTF-8 with its NUL at the stated length goes to the XML library.
TEST(XmlText, OnlyWellFormedTerminatedTextIsSafe) {
    const struct {
        std::string text;
        bool safe;
    } cases[] = {
        {"", true},
        {"<a>plain</a>", true},
        {"<a>\xc3\xa9\xe4\xb8\xad\xf0\x9f\x8e\xa7\xf4\x8f\xbf\xbf</a>", true},
        {"<a>\xee", false},      // a lead byte at the end
        {"<a>\xe4\xb8", false},  // a sequence cut short
        {"<a>\xf0\x9f\x8e", false},
        {"\x80", false},      // a continuation byte alone
        {"\xc0\xaf", false},  // overlong
        {"\xe0\x80\xaf", false},
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},
        {"\xff", false},
        {std::string("<a>\0</a>", 8), false},  // a NUL before the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MacSystem::XmlTextIsSafe(c.text.c_str(), c.text.size()), c.safe);
    }
    EXPECT_FALSE(MacSystem::XmlTextIsSafe("<a>x</a>", 3));  // its NUL is not at the length
    EXPECT_FALSE(MacSystem::XmlTextIsSafe(nullptr, 0));
}

}  // namespace

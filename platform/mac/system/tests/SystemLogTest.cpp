/*
 * Checks that nested captures each collect the messages logged while they live, and that the same
 * messages reach the log file under the sandbox root with their stamp.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/mac/system/Sandbox.h"
#include "mac/SystemLog.h"

TEST(SystemLogTest, CapturesAndTheRootsLogFile) {
    char tmpl[] = "/tmp/hx-syslog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_TRUE(MacSystem::SandboxSetRoot(tmpl));
    {
        MacSystem::LogCapture outer;
        {
            MacSystem::LogCapture inner;
            MacSystem::LogWrite("Error 12 in function -[TervelAudioPlugin_CHBServer CreateServer]: Unable to create a socket\n");
            EXPECT_EQ(inner.Count(), 1u);
            EXPECT_EQ(inner.Lines()[0], "Error 12 in function -[TervelAudioPlugin_CHBServer CreateServer]: Unable to create a socket");
        }
        // The inner capture is gone by now, so only the outer one counts this message, as its
        // second.
        MacSystem::LogWrite("second");
        EXPECT_EQ(outer.Count(), 2u);
        EXPECT_TRUE(outer.Contains("CreateServer"));
        outer.Clear();
        EXPECT_EQ(outer.Count(), 0u);
    }
    std::ifstream file(std::string(MacSystem::SandboxRoot()) + "/private/var/log/system.log");
    std::stringstream text;
    text << file.rdbuf();
    // The stamp ends in "name[pid] ", so finding "] " right before the text shows that the message
    // follows the stamp directly.
    EXPECT_NE(text.str().find("] Error 12 in function"), std::string::npos);
    EXPECT_NE(text.str().find("] second\n"), std::string::npos);
    // The root is cleared before its folder is deleted, so later messages of this process are not
    // mapped into it.
    MacSystem::SandboxSetRoot("");
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

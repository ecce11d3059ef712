/*
 * Runs AppleScript "do shell script" texts against a throwaway sandbox root and compares both the
 * answer and the files left on disk. SetUp builds a new tree for each test, Run turns success or
 * failure into one string, and Exists then looks at the host file behind a Mac path, which is
 * m_root plus that path. The canary file lies beside the root, so its survival shows that a
 * removal stayed inside. The prompt permission is static state of NSAppleScript, which SetUp sets
 * again before each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <Foundation/Foundation.h>

#include "platform/mac/system/Sandbox.h"

namespace {

// Uses lstat, so a symbolic link counts as present by itself, whatever it points to.
bool Exists(const std::string& host) {
    struct stat st;
    return lstat(host.c_str(), &st) == 0;
}

// Does not create parent directories. The stream is a temporary, so the file is written and closed
// before the call returns.
void Touch(const std::string& host) {
    std::ofstream(host) << "x";
}

// A sandbox root with an installation-like tree and a canary file beside the root.
class AppleScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/hx-applescript-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_base = dir;
        m_root = m_base + "/root";
        ASSERT_EQ(mkdir(m_root.c_str(), 0755), 0);
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root));
        m_canary = m_base + "/canary";
        Touch(m_canary);
        // mkdir makes one level at a time and nothing here creates /Applications, so this relies
        // on SandboxSetRoot having laid it out.
        mkdir((m_root + "/Applications/A.app").c_str(), 0755);
        mkdir((m_root + "/Applications/A.app/Contents").c_str(), 0755);
        Touch(m_root + "/Applications/A.app/Contents/file");
        Touch(m_root + "/Applications/B.txt");
        NSAppleScript::SetAdministratorPromptAllowed(true);
    }
    void TearDown() override {
        // The root is given up before its directory is deleted, so the sandbox does not keep
        // pointing at a tree that is gone.
        MacSystem::SandboxSetRoot("");
        std::string command = "rm -rf '" + m_base;
        command += "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // Runs the script: the result text, or "error <number>: <message>".
    static std::string Run(const std::string& source) {
        // A non-null result means success, even when its text is empty, as it is for rm. On a null
        // result the error dictionary is read at once, so a failing script must fill it; a missing
        // number reads as 0 and a missing message as empty text.
        NSRef<NSAppleScript> script =
            NSNew<NSAppleScript>(NSString::stringWithUTF8String(source.c_str()).get());
        NSRef<NSDictionary> error;
        NSRef<NSAppleEventDescriptor> result = script->executeAndReturnError(&error);
        if (result) {
            return result->stringValue()->UTF8String();
        }
        auto* number = static_cast<NSNumber*>(error->objectForKey(NSAppleScriptErrorNumber));
        auto* message = static_cast<NSString*>(error->objectForKey(NSAppleScriptErrorMessage));
        std::string text = "error " + std::to_string(number ? number->intValue() : 0);
        text += ": ";
        text += message ? message->UTF8String() : "";
        return text;
    }
    std::string m_base, m_root, m_canary;
};

TEST_F(AppleScriptTest, RemovesQuotedMacPaths) {
    EXPECT_EQ(Run("do shell script \"rm -r '/Applications/A.app' '/Applications/B.txt'\" with "
                  "administrator privileges"),
              "");
    EXPECT_FALSE(Exists(m_root + "/Applications/A.app"));
    EXPECT_FALSE(Exists(m_root + "/Applications/B.txt"));
    EXPECT_TRUE(Exists(m_root + "/Applications"));
}

TEST_F(AppleScriptTest, EscapesAndQuotingFormsMakeOneArgument) {
    const std::string dir = m_root + "/Users/" + MacSystem::SandboxUserName();
    // The text below is decoded three times. C++ leaves '\\'' and \"file\", the AppleScript
    // literal turns these into '\'' and "file", and the shell then joins the pieces into the
    // single name it's a "file".
    Touch(dir + "/it's a \"file\"");
    // Single quotes with the closing-escaped-reopening form, inside an escaped literal.
    EXPECT_EQ(Run("do shell script \"rm -r '/Users/" + MacSystem::SandboxUserName() +
                  "/it'\\\\''s a \\\"file\\\"'\""),
              "");
    EXPECT_FALSE(Exists(dir + "/it's a \"file\""));
    Touch(dir + "/two words");
    EXPECT_EQ(Run("do shell script \"rm \\\"/Users/" + MacSystem::SandboxUserName() +
                  "/two\\\\ words\\\"\""),
              "error 1: rm: /Users/" + MacSystem::SandboxUserName() +
                  "/two\\ words: No such file or directory");
    // Without the quotes the same backslash escapes the space, so the shell passes one argument,
    // "two words", and the file goes.
    EXPECT_EQ(
        Run("do shell script \"rm /Users/" + MacSystem::SandboxUserName() + "/two\\\\ words\""),
        "");
    EXPECT_FALSE(Exists(dir + "/two words"));
}

TEST_F(AppleScriptTest, AMissingPathFailsAfterTheOthersAreRemoved) {
    // The missing path comes first on purpose: rm must go on to A.app and still report the failure
    // at the end.
    EXPECT_EQ(Run("do shell script \"rm -r /Applications/Missing.app /Applications/A.app\""),
              "error 1: rm: /Applications/Missing.app: No such file or directory");
    EXPECT_FALSE(Exists(m_root + "/Applications/A.app"));
    // With -f a missing path is no error, so the result is empty.
    EXPECT_EQ(Run("do shell script \"rm -rf /Applications/Missing.app\""), "");
}

TEST_F(AppleScriptTest, CancelledPromptRunsNothing) {
    NSAppleScript::SetAdministratorPromptAllowed(false);
    // The count runs on across tests in the process, so only the difference is checked. A
    // cancelled prompt still counts as one.
    const int before = NSAppleScript::AdministratorPromptCount();
    EXPECT_EQ(Run("do shell script \"rm -r /Applications/A.app\" with administrator privileges"),
              "error -128: User canceled.");
    EXPECT_EQ(NSAppleScript::AdministratorPromptCount(), before + 1);
    EXPECT_TRUE(Exists(m_root + "/Applications/A.app"));
}

TEST_F(AppleScriptTest, RefusedScriptsChangeNothing) {
    const std::string canary = m_canary;
    // Makes a way out of the root: followed, /Applications/out/canary would be the canary.
    // "/Applications/../../canary" tries the same with dots, since the first ".." reaches the root
    // and the second would reach m_base.
    ASSERT_EQ(symlink(m_base.c_str(), (m_root + "/Applications/out").c_str()), 0);
    // The shell syntax cases expect the line to be refused as a whole before anything runs: in "rm
    // A.app; rm B.txt" even the first, valid command must not remove A.app.
    struct Case {
        std::string script;
        std::string expected;
    } cases[] = {
        {"do shell script \"rm -r /Applications/A.app; rm -r /Applications/B.txt\"",
         "error 2: sh: -c: line 0: syntax error near unexpected token `;'"},
        {"do shell script \"rm -r /Applications/A.app | cat\"",
         "error 2: sh: -c: line 0: syntax error near unexpected token `|'"},
        {"do shell script \"rm -r /Applications/A.app && true\"",
         "error 2: sh: -c: line 0: syntax error near unexpected token `&'"},
        {"do shell script \"rm -r $(echo /Applications/A.app)\"",
         "error 2: sh: -c: line 0: syntax error near unexpected token `$'"},
        {"do shell script \"rm -r `echo /Applications/A.app`\"",
         "error 2: sh: -c: line 0: syntax error near unexpected token ``'"},
        {"do shell script \"rm -r /Applications/A.app > /Applications/B.txt\"",
         "error 2: sh: -c: line 0: syntax error near unexpected token `>'"},
        {"do shell script \"rm -r \\\"$HOME\\\"\"",
         "error 2: sh: -c: line 0: syntax error near unexpected token `$'"},
        {"do shell script \"mv /Applications/A.app /Applications/C.app\"",
         "error 127: sh: mv: command not found"},
        {"do shell script \"rm -r " + canary + "\"",
         "error 1: rm: " + canary + ": Operation not permitted"},
        {"do shell script \"rm -r /Applications/../../canary\"",
         "error 1: rm: /Applications/../../canary: No such file or directory"},
        {"do shell script \"rm -r /Applications/..\"",
         "error 1: rm: /Applications/..: \".\" and \"..\" may not be removed"},
        {"do shell script \"rm -r /Applications\"",
         "error 1: rm: /Applications: Operation not permitted"},
        {"do shell script \"rm -r /Applications/out/canary\"",
         "error 1: rm: /Applications/out/canary: No such file or directory"},
        {"do shell script \"rm -x /Applications/A.app\"",
         "error 64: rm: illegal option -- x\nusage: rm [-f | -i] [-dPRrvW] file ..."},
        {"tell application \"Finder\" to quit",
         "error -2741: A syntax error was found in the script."},
        {"do shell script \"rm -r /Applications/A.app",
         "error -2741: Expected string but found end of script."},
    };
    // The cases share one tree, so the three files are checked after each script; a wrongful
    // removal is then reported with the script that caused it.
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.script), c.expected) << c.script;
        EXPECT_TRUE(Exists(m_root + "/Applications/A.app")) << c.script;
        EXPECT_TRUE(Exists(m_root + "/Applications/B.txt")) << c.script;
        EXPECT_TRUE(Exists(canary)) << c.script;
    }
    // A link is removed as a link: what it names stays.
    EXPECT_EQ(Run("do shell script \"rm -r /Applications/out\""), "");
    // Exists does not follow links, so false here means that the link itself is gone.
    EXPECT_FALSE(Exists(m_root + "/Applications/out"));
    EXPECT_TRUE(Exists(canary));
}

}  // namespace

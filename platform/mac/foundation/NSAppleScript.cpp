/*
 * Runs one form of AppleScript, do shell script with a quoted command and an optional
 * administrator clause, without a script engine or a shell. executeAndReturnError parses the
 * source, settles the administrator prompt and hands the command line to RunCommandLine, which
 * splits it into words and carries out rm itself through RemovePath. A failure comes back as an
 * Outcome with a status and a message, which end up in the error dictionary. The prompt setting
 * and the prompt count are atomics shared by the whole process.
 */
#include <Foundation/NSAppleScript.h>

#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <Foundation/NSValue.h>

#include "platform/mac/system/Sandbox.h"

NSString* const NSAppleScriptErrorNumber = NSSTR("NSAppleScriptErrorNumber");
NSString* const NSAppleScriptErrorMessage = NSSTR("NSAppleScriptErrorMessage");

NS_DEFINE_CLASS(NSAppleEventDescriptor, NSObject, "NSAppleEventDescriptor")
NS_DEFINE_CLASS(NSAppleScript, NSObject, "NSAppleScript")

namespace NSAppleScriptFile {

// -1: not set in this process, take the environment.
std::atomic<int> g_promptAllowed{-1};
// Counts requests for administrator rights, including those that are then refused.
std::atomic<int> g_promptCount{0};

// A value stored by SetAdministratorPromptAllowed wins over the environment. With nothing stored,
// the prompt counts as accepted unless the variable is exactly "cancel"; an unset variable also
// means accepted.
bool PromptAllowed() {
    const int set = g_promptAllowed.load();
    if (set >= 0) {
        return set != 0;
    }
    const char* env = std::getenv("HX_MAC_ADMIN_PROMPT");
    return env == nullptr || std::strcmp(env, "cancel") != 0;
}

struct Outcome {
    // Follows shell exit codes: 2 for a line that cannot be split, 127 for an unknown command, 64
    // for wrong usage, 1 when a path could not be removed.
    int status = 0;  // 0: success
    std::string output;
    std::string message;
};

// Reads the AppleScript string literal at text[pos] (a double quote); false when it is not one.
bool ReadLiteral(std::string_view text, size_t& pos, std::string& value) {
    if (pos >= text.size() || text[pos] != '"') {
        return false;
    }
    // On success pos is left just past the closing quote, so the caller can go on with the rest of
    // the script. The source "a\"b" yields a"b, and running out of text before the closing quote
    // gives false.
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (++pos >= text.size()) {
                return false;
            }
            const char e = text[pos];
            value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
            value += c;
        }
    }
    return false;
}

// Splits a command line into words; false (with the shell's message) for anything but plain
// words: operators, substitutions, redirections and globs run nothing.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    std::string word;
    bool inWord = false;
    auto refuse = [&](char c) {
        error = "sh: -c: line 0: syntax error near unexpected token `";
        error += c;
        error += "'";
        return false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Set before the quote cases, so that an empty pair of quotes still produces a word, an
        // empty one, as in a shell.
        inWord = true;
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                error = "sh: -c: line 0: unexpected EOF while looking for matching `''";
                return false;
            }
            // Single quotes take everything up to the next one literally, backslashes included.
            // Moving i to the closing quote lets the loop step past it, and text that follows
            // directly joins the same word: 'a b'c gives a bc.
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) {
                    error = "sh: -c: line 0: unexpected EOF while looking for matching `\"'";
                    return false;
                }
                const char d = line[i];
                if (d == '"') {
                    break;
                }
                // Double quotes do not switch off substitution in a shell, so these two characters
                // are refused here as well, while operators and globs inside the quotes are plain
                // text.
                if (d == '$' || d == '`') {
                    return refuse(d);
                }
                // Within double quotes a backslash escapes just these characters; before another
                // one it stays in the word, so "\d" keeps both characters.
                if (d == '\\' && i + 1 < line.size() &&
                    std::strchr("\\\"$`\n", line[i + 1]) != nullptr) {
                    word += line[++i];
                } else {
                    word += d;
                }
            }
        } else if (c == '\\') {
            if (i + 1 >= line.size()) {
                return refuse(c);
            }
            word += line[++i];
        } else if (std::strchr(";|&<>()$`*?[]{}~#!\n\r", c) != nullptr) {
            return refuse(c);
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return true;
}

// Called by nftw for each entry. FTW_DP marks a folder whose contents have been visited already,
// so rmdir finds it empty; a non-zero return stops the walk, and what was removed before that
// stays removed.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
    const int rc = type == FTW_DP ? rmdir(path) : unlink(path);
    return rc == 0 ? 0 : -1;
}

// One path argument of rm; appends the message of a failure.
bool RemovePath(const std::string& macPath, bool recursive, bool force, std::string& message) {
    auto fail = [&](const char* why) {
        if (!message.empty()) {
            message += "\n";
        }
        message += "rm: " + macPath;
        message += ": ";
        message += why;
        return false;
    };
    // Trailing slashes are dropped before the last component is taken, so that /a/../ is caught
    // just like /a/.. is.
    std::string_view last(macPath);
    while (last.size() > 1 && last.back() == '/') {
        last.remove_suffix(1);
    }
    last = last.substr(last.rfind('/') + 1);
    if (last == "." || last == "..") {
        return fail("\".\" and \"..\" may not be removed");
    }
    std::string host;
    // The last component is not followed, so removing a symbolic link removes the link and leaves
    // its target alone.
    if (macPath.empty() || macPath[0] != '/' || !MacSystem::SandboxIsMacPath(macPath) ||
        !MacSystem::SandboxMapPath(macPath, host, MacSystem::kSandboxNoFollowLast)) {
        return fail(macPath.empty() || !MacSystem::SandboxIsMacPath(macPath)
                        ? "Operation not permitted"
                        : "No such file or directory");
    }
    // Only what lies inside one of the Mac's top folders: never a top folder, the home folder
    // or the root. The folder holding the entry decides (the entry may be a link).
    const size_t slash = host.rfind('/');
    std::string parent;
    if (slash == std::string::npos || slash == 0 ||
        !MacSystem::SandboxMacPathForHost(host.substr(0, slash), parent)) {
        return fail("Operation not permitted");
    }
    // A parent of "/" becomes empty to avoid a double slash, which would spoil the comparison with
    // the home folder below.
    std::string inside = parent == "/" ? "" : parent;
    inside += host.substr(slash);
    // Counts the non-empty components of the Mac path: /tmp gives 1 and is refused, /tmp/x gives 2
    // and may go on.
    size_t depth = 0;
    for (size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '/' && i + 1 < inside.size() && inside[i + 1] != '/') {
            ++depth;
        }
    }
    if (depth < 2 || inside == MacSystem::SandboxHomeDirectory()) {
        return fail("Operation not permitted");
    }
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) {
        // With -f an entry that is not there counts as removed; the refusals above and failures of
        // the removal itself are still reported.
        return force ? true : fail("No such file or directory");
    }
    if (S_ISDIR(st.st_mode)) {
        if (!recursive) {
            return fail("is a directory");
        }
        // Depth first, never through a symbolic link, never onto another file system.
        if (nftw(host.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0) {
            return fail(std::strerror(errno));
        }
        return true;
    }
    if (unlink(host.c_str()) != 0) {
        return fail(std::strerror(errno));
    }
    return true;
}

// Nothing is passed to a real shell: the words are interpreted here, and rm is the one command
// known. A blank line succeeds without doing anything, as in a shell.
Outcome RunCommandLine(const std::string& line) {
    Outcome outcome;
    std::vector<std::string> words;
    if (!SplitWords(line, words, outcome.message)) {
        outcome.status = 2;
        return outcome;
    }
    if (words.empty()) {
        return outcome;
    }
    if (words[0] != "rm" && words[0] != "/bin/rm") {
        outcome.status = 127;
        outcome.message = "sh: " + words[0];
        outcome.message += ": command not found";
        return outcome;
    }
    bool recursive = false;
    bool force = false;
    size_t i = 1;
    // Options end at the first word without a leading dash, at a lone "-", which is taken as a
    // path, or after "--", which allows names that begin with a dash. Letters may be combined, so
    // -rf sets both flags.
    for (; i < words.size() && words[i].size() > 1 && words[i][0] == '-'; ++i) {
        if (words[i] == "--") {
            ++i;
            break;
        }
        for (size_t k = 1; k < words[i].size(); ++k) {
            const char o = words[i][k];
            if (o == 'r' || o == 'R') {
                recursive = true;
            } else if (o == 'f') {
                force = true;
            } else {
                outcome.status = 64;
                outcome.message = "rm: illegal option -- ";
                outcome.message += o;
                outcome.message += "\nusage: rm [-f | -i] [-dPRrvW] file ...";
                return outcome;
            }
        }
    }
    if (i >= words.size()) {
        // rm -f without a path is a success; without -f it is a usage error.
        if (force) {
            return outcome;
        }
        outcome.status = 64;
        outcome.message = "usage: rm [-f | -i] [-dPRrvW] file ...";
        return outcome;
    }
    // A failing path does not stop the others. RemovePath adds one line per failure to the same
    // message, and the status stays 1 even if later paths succeed.
    for (; i < words.size(); ++i) {
        if (!RemovePath(words[i], recursive, force, outcome.message)) {
            outcome.status = 1;
        }
    }
    return outcome;
}

NSRef<NSDictionary> ErrorInfo(int number, const std::string& message) {
    return NSDictionary::dictionaryWithEntries(
        {{NSAppleScriptErrorNumber, NSNumber::numberWithInt(number).get()},
         {NSAppleScriptErrorMessage, NSString::stringWithUTF8String(message.c_str()).get()}});
}

}  // namespace NSAppleScriptFile

NSRef<NSString> NSAppleEventDescriptor::stringValue() const {
    return NSString::stringWithUTF8String(m_text.c_str());
}

// The source is not checked here. Without one, executeAndReturnError sees empty text and reports a
// syntax error.
NSAppleScript::NSAppleScript(const NSString* source) {
    if (source != nullptr) {
        m_source = NSString::stringWithString(source);
    }
}

// Overrides the environment from now on for every script in the process; no call here goes back to
// the unset state.
void NSAppleScript::SetAdministratorPromptAllowed(bool allowed) {
    NSAppleScriptFile::g_promptAllowed.store(allowed ? 1 : 0);
}

int NSAppleScript::AdministratorPromptCount() {
    return NSAppleScriptFile::g_promptCount.load();
}

// Returns a descriptor on success and a null reference on failure. errorInfo may be null, and it
// is written on failure only, so callers should judge by the returned reference.
NSRef<NSAppleEventDescriptor> NSAppleScript::executeAndReturnError(NSRef<NSDictionary>* errorInfo) {
    using namespace NSAppleScriptFile;
    auto failWith = [&](int number, const std::string& message) {
        if (errorInfo != nullptr) {
            *errorInfo = ErrorInfo(number, message);
        }
        return NSRef<NSAppleEventDescriptor>();
    };
    const std::string_view text = m_source ? std::string_view(m_source->UTF8String()) : "";
    constexpr std::string_view kDo = "do shell script ";
    constexpr std::string_view kAdmin = " with administrator privileges";
    // substr shortens itself to the text there is, so a source shorter than the prefix simply
    // compares unequal.
    if (text.substr(0, kDo.size()) != kDo) {
        return failWith(-2741, "A syntax error was found in the script.");
    }
    size_t pos = kDo.size();
    std::string line;
    if (!ReadLiteral(text, pos, line)) {
        return failWith(-2741, "Expected string but found end of script.");
    }
    std::string_view rest = text.substr(pos);
    // Trailing spaces and newlines are ignored. What is left must be empty or exactly the
    // administrator clause, with its single leading space; other text makes the script fail before
    // anything runs.
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) {
        rest.remove_suffix(1);
    }
    const bool admin = rest == kAdmin;
    if (!admin && !rest.empty()) {
        return failWith(-2741, "Expected end of line but found identifier.");
    }
    // The count goes up before the answer is known, and a refusal returns before the command line
    // is touched.
    if (admin) {
        g_promptCount.fetch_add(1);
        if (!PromptAllowed()) {
            return failWith(-128, "User canceled.");
        }
    }
    const Outcome outcome = RunCommandLine(line);
    // The status of the command becomes the error number, so a failed removal reports 1 with the
    // text of rm.
    if (outcome.status != 0) {
        return failWith(outcome.status, outcome.message);
    }
    return NSNew<NSAppleEventDescriptor>(outcome.output);
}

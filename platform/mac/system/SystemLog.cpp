/*
 * Hands each message to the registered sinks in turn, then, when the echo is on or a sandbox root
 * is set, stamps it and writes it to standard error, the root's log file or both. The sinks, the
 * next token and the echo setting share one lock. LogWrite holds it from the first sink to the
 * last write, so sinks and file see messages in the same order, and a sink that logs, adds or
 * removes a sink would block on it. A capture is an ordinary sink that copies messages into its
 * own list under a second lock.
 */
#include "mac/SystemLog.h"

#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "platform/mac/system/Sandbox.h"

namespace MacSystem {

namespace {

struct SystemLogState {
    std::mutex lock;
    std::map<int, LogSink> sinks;
    int next = 1;
    int echo = -1;  // -1: not yet read from the environment
};

SystemLogState& LogState() {
    static SystemLogState* state = new SystemLogState;  // lives past static destruction
    return *state;
}

bool EchoFromEnvironment() {
    const char* v = std::getenv("HX_MAC_LOG_STDERR");
    // Unset, empty and exactly "0" mean off; other values, even "00" or "no", turn the echo on.
    return v && *v && std::string_view(v) != "0";
}

const char* ProcessShortName() {
    static std::string name = [] {
        const char* given = std::getenv("HX_MAC_PROCESS_NAME");
        std::string n = given && *given ? given : program_invocation_short_name;
        // A line break left at the end of the given name would split every stamped line in two.
        while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) {
            n.pop_back();
        }
        return n.empty() ? std::string("process") : n;
    }();
    return name.c_str();
}

// "2026-12-15 18:20:01.123 name[pid] message"
std::string StampedLine(std::string_view message) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm parts{};
    localtime_r(&tv.tv_sec, &parts);
    char head[96];
    // The head is cut to 95 characters if the process name is long, while the message is appended
    // whole. Microseconds become milliseconds by whole division: 123987 gives 123.
    std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s[%d] ",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, static_cast<int>(tv.tv_usec / 1000),
                  ProcessShortName(), static_cast<int>(getpid()));
    std::string line(head);
    line.append(message);
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    return line;
}

void AppendToRootLog(const std::string& line) {
    std::string path;
    // Without a root the mapping fails, so a message that is only echoed leaves no file behind.
    if (!SandboxMapPath("/private/var/log/system.log", path, kSandboxCreateParents)) {
        return;
    }
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace

void LogWrite(std::string_view message) {
    SystemLogState& s = LogState();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.echo < 0) {
        s.echo = EchoFromEnvironment() ? 1 : 0;
    }
    std::string_view text = message;
    // Sinks get the text without its final line breaks; StampedLine puts exactly one back.
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    for (auto& [token, sink] : s.sinks) {
        sink(text);
    }
    if (s.echo > 0 || SandboxRootSet()) {
        std::string line = StampedLine(text);
        if (s.echo > 0) {
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        AppendToRootLog(line);
    }
}

int LogAddSink(LogSink sink) {
    SystemLogState& s = LogState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Tokens count up from 1 and are not handed out again, so removing an old token cannot take
    // away a newer sink. The map is ordered by token, so sinks are called in the order they were
    // added.
    int token = s.next++;
    s.sinks.emplace(token, std::move(sink));
    return token;
}

void LogRemoveSink(int token) {
    SystemLogState& s = LogState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.sinks.erase(token);
}

void LogSetEcho(bool echo) {
    SystemLogState& s = LogState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.echo = echo ? 1 : 0;
}

bool LogEcho() {
    SystemLogState& s = LogState();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.echo < 0) {
        s.echo = EchoFromEnvironment() ? 1 : 0;
    }
    return s.echo > 0;
}

LogCapture::LogCapture() {
    // The sink keeps a pointer to this object, which is why a capture cannot be copied. The locks
    // are taken log first, then m_lock; the readers below take m_lock alone, so the order is not
    // reversed.
    m_token = LogAddSink([this](std::string_view message) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.emplace_back(message);
    });
}

// Removal waits for the log's lock, so a message being delivered is finished before the list is
// destroyed.
LogCapture::~LogCapture() { LogRemoveSink(m_token); }

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
}

bool LogCapture::Contains(std::string_view text) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& line : m_lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

size_t LogCapture::Count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines.size();
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
}

}  // namespace MacSystem

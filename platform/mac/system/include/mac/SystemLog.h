// The simulated Mac's system log: every message of a process (NSLog, the system's own notices)
// goes to its sinks. Tests add a capture and read what was logged; tools turn on the echo to
// standard error; with a sandbox root set, the root's log file receives every message too.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace MacSystem {

// Writes one message (no trailing line break needed) to every sink of the process.
void LogWrite(std::string_view message);

using LogSink = std::function<void(std::string_view message)>;
// Adds a sink; the token removes it again. Sinks are called under the log's lock, in the
// order messages are written, and must not log themselves.
int LogAddSink(LogSink sink);
void LogRemoveSink(int token);

// Copies every message to standard error (off unless HX_MAC_LOG_STDERR is set to non-zero).
void LogSetEcho(bool echo);
bool LogEcho();

// Collects what the process logs while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // True when a message holds the text.
    bool Contains(std::string_view text) const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    int m_token;
};

}  // namespace MacSystem

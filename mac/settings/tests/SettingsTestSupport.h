// What the settings tests share: a logger that keeps every line, and a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mac/common/Log.h"

// Makes itself the global logger for as long as it lives. The destructor installs no logger
// instead of the previous one, so two of these must not overlap.
class SettingsLogCapture : public Common::ILogger {
public:
    SettingsLogCapture() {
        // The lowest threshold, so that no line is filtered out before it reaches LogString.
        Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_Trace);
        Common::CLogSettings::GetSingleton().SetLogger(this);
    }
    ~SettingsLogCapture() override {
        // Detaches before the members are destroyed, so that later log lines do not reach a dead
        // object.
        Common::CLogSettings::GetSingleton().SetLogger(nullptr);
        Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_Warning);
    }
    void LogString(const char* text, const char*) override {
        // Lines can arrive from one thread while another counts them, so each access to m_lines
        // takes the lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(text);
    }
    size_t Count(const std::string& part) {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t n = 0;
        for (const std::string& line : m_lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/hx_settings_XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "/tmp";
    }
    ~ScratchFolder() {
        const std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ReadTextFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

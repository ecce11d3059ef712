// Errors and logging of the Mac libraries. Every failure is reported once, where it is found,
// through NewError, which writes one line at level 1 under the tag "Oaklyn" and hands the code
// back; messages go through Log with a level (the lower, the more important) and a tag. In the
// plug-in every message ends in the process's system log; tools and tests may also open a log
// file or install a logger through CLogSettings.
//
// Every call formats into buffers of its own (on the caller's stack), the line counter is
// atomic and writes to a log file are serialised, so the CoreAudio IO thread and the plug-in's
// other threads may log at once; nothing on the way to the system log takes a lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "mac/engine/common/Result.h"

class NSString;

// Formats with vsnprintf limited to size - 1, then stores 0 at index size - 1: the text is cut
// to at most size - 2 characters. Returns what the formatter returned (the whole text's length);
// with size 0 it writes nothing.
int t_snprintf_safe(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace Common {

enum ELogLevel : int32_t {
    eLogLevel_None = 0,
    eLogLevel_Error = 1,
    eLogLevel_Warning = 2,
    eLogLevel_Mismatch = 3,
    eLogLevel_Trace = 4,
};

// The tag of every message of the system.
inline constexpr const char* kLogTag = "Oaklyn";

// Offered every emitted message with its tag.
class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void LogMessage(const char* text, const char* tag) = 0;
};

// The process's log settings: level 2, no file and no logger until a tool or a test sets them.
class CLogSettings {
public:
    static CLogSettings& GetSingleton();
    ~CLogSettings();
    CLogSettings(const CLogSettings&) = delete;
    CLogSettings& operator=(const CLogSettings&) = delete;

    ELogLevel GetLevel() const { return m_level.load(std::memory_order_relaxed); }
    void SetLevel(ELogLevel level) { m_level.store(level, std::memory_order_relaxed); }
    ILogger* GetLogger() const { return m_pLogger.load(std::memory_order_acquire); }
    // The logger must outlive its installation; null removes it.
    void SetLogger(ILogger* logger) { m_pLogger.store(logger, std::memory_order_release); }

    // Opens (truncates) a log file; an open one is closed first. Code 5 when it cannot be opened.
    EResult OpenLogFile(const char* path);
    // Writes the closing lines, closes the file and releases its name; nothing when none is open.
    void CloseLogFile();
    bool IsLogFileOpen() const { return m_bFileOpen.load(std::memory_order_acquire); }
    // One entry line, numbered and stamped with the local time; serialised between threads.
    void WriteFileEntry(const char* text);

private:
    CLogSettings() = default;

    std::atomic<ELogLevel> m_level{eLogLevel_Warning};
    char* m_pszFileName = nullptr;
    std::FILE* m_pFile = nullptr;
    std::atomic<ILogger*> m_pLogger{nullptr};
    std::atomic<bool> m_bFileOpen{false};
    std::mutex m_fileLock;  // file, name and the open flag change under it
};

// The local time of construction: the fields of the system's broken-down time with the full
// year, then the 24 characters of asctime's text and a 0.
class CLocalTime : public std::tm {
public:
    CLocalTime();
    static void AscTimeFromLocalTime(const std::tm& time, char text[25]);

    char m_szAscTime[25];
};

// Numbers the lines of the log file: a process-wide counter from 0.
class CLogEntryInfo {
public:
    static uint64_t GetNewCount();
};

// The guard every function of the log layer holds for its whole run. It takes no lock: each
// call works on buffers of its own.
class CMultiThreadAccess {
public:
    CMultiThreadAccess() : m_word(0) {}
    ~CMultiThreadAccess() {}

private:
    uintptr_t m_word;
};

// Logs "Error %d in function %s: %s" (with a format) or "Error %d (%s) in function %s" (without;
// code 2 without a format reports the system's last error instead) and returns the code.
EResult NewError(const char* functionName, EResult code, const char* format, ...);
// An operating system's error number. A type of its own, so that a plain number given to
// NewError is a compile error rather than a system error report.
enum ESysError : int32_t {};
// Reports an operating-system error; always returns 2.
EResult NewError(const char* functionName, ESysError systemErrorNumber, const char* text);
// The text of a code: "deprecated or unknown error code" for every value without one.
const char* ErrorText(int32_t code);

void Log(ELogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogBase(ELogLevel level, const char* tag, const char* format, va_list arguments);
void LogStringToSys(const char* text, const char* tag);
void LogStringToFile(const char* text, const char* tag);

enum EMacLogLevel : int32_t {
    eMacLog_Error = 0,
    eMacLog_Warning = 1,
    eMacLog_Info = 2,
    eMacLog_Debug = 3,
};
// In both Mac deliverables these write nothing; MacLogVar returns its value.
void MacLog(EMacLogLevel level, const NSString* format, ...);
float MacLogVar(const char* name, float value);

// Platform functions of the log layer.
size_t SysFormatString(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
size_t SysVFormatString(char* buffer, size_t size, const char* format, va_list arguments);
void SysOutputDebugString(const char* text, const char* tag);
void SysOutputErrorString(const char* text, const char* tag);
bool SysErrOutputIsStdOutput();
int32_t SysGetLastError();
const char* SysGetErrorDesc(int32_t number);

}  // namespace Common

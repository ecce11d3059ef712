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
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <mutex>

#include "mac/common/Result.h"

class NSString;

// Formats with vsnprintf limited to size - 1, then stores 0 at index size - 1: the text is cut
// to at most size - 2 characters. Returns what the formatter returned (the whole text's length);
// with size 0 it writes nothing.
int t_snprintf_safe(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A new narrow copy of a wide text (4 bytes a character and 4 more, the caller frees it with
// free); characters that cannot be converted end the text there. Null when memory is short.
char* wcstombsdup(const wchar_t* text);
// A new wide copy of a narrow text (room for its length and the terminator, freed with free);
// a sequence that cannot be converted ends the text there. Null when memory is short.
wchar_t* mbstowcsdup(const char* text);

// Turns every character of the text to lower case in place; returns the text.
template <typename T>
T* t_tolower(T* text) {
    if (text != nullptr) {
        for (T* p = text; *p != 0; ++p) {
            if constexpr (sizeof(T) == 1) {
                *p = T(std::tolower(static_cast<unsigned char>(*p)));
            } else {
                *p = T(std::towlower(std::wint_t(*p)));
            }
        }
    }
    return text;
}

namespace t_text_detail {
template <typename T>
size_t Length(const T* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}
template <typename T>
T Lower(T c) {
    if constexpr (sizeof(T) == 1) {
        return T(std::tolower(static_cast<unsigned char>(c)));
    } else {
        return T(std::towlower(std::wint_t(c)));
    }
}
template <typename T>
bool EndsWith(const T* text, const T* suffix, bool ignoreCase) {
    if (text == nullptr || suffix == nullptr) {
        return false;
    }
    const size_t n = Length(text);
    const size_t m = Length(suffix);
    if (m > n) {
        return false;
    }
    const T* tail = text + (n - m);
    for (size_t i = 0; i < m; ++i) {
        if (ignoreCase ? Lower(tail[i]) != Lower(suffix[i]) : tail[i] != suffix[i]) {
            return false;
        }
    }
    return true;
}
}  // namespace t_text_detail

// True when both are given and the text ends with the suffix, compared exactly.
template <typename T>
bool t_endswith(const T* text, const T* suffix) {
    return t_text_detail::EndsWith(text, suffix, false);
}
// The same, without regard to case.
template <typename T>
bool t_iendswith(const T* text, const T* suffix) {
    return t_text_detail::EndsWith(text, suffix, true);
}

// Copies at most capacity - 1 characters, fills the rest of those with zeros and always puts
// the terminator at capacity - 1. The capacity is at least 1; returns the destination.
template <typename T>
T* t_strcpy_safe(T* destination, size_t capacity, const T* source) {
    if (destination == nullptr || capacity == 0) {
        return destination;
    }
    size_t i = 0;
    if (source != nullptr) {
        for (; i + 1 < capacity && source[i] != 0; ++i) {
            destination[i] = source[i];
        }
    }
    for (; i + 1 < capacity; ++i) {
        destination[i] = 0;
    }
    destination[capacity - 1] = 0;
    return destination;
}

// Allocation wrappers that hand every call straight to the given function.
namespace DebugWrapper {
inline void* Alloc(void* (*allocate)(size_t), size_t size) {
    return allocate(size);
}
inline void* Realloc(void* (*reallocate)(void*, size_t), void* block, size_t size) {
    return reallocate(block, size);
}
inline void Free(void (*release)(void*), void* block) {
    release(block);
}
inline void* GetSysBlock(void* block) {
    return block;
}
}  // namespace DebugWrapper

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
    virtual void LogString(const char* text, const char* tag) = 0;
    // Wide messages; a receiver that only takes narrow text gets them converted.
    virtual void LogString(const wchar_t* text, const char* tag);
};

// The special file name that asks for the default log file name.
inline const char* const kDefaultLogFileName = reinterpret_cast<const char*>(~uintptr_t(0));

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

    // Opens (creates or empties) a log file and closes the previous one with its footer; none
    // closes the file, kDefaultLogFileName opens the default name. A file that cannot be opened
    // changes nothing.
    void SetLogFileName(const char* name);
    // As SetLogFileName with a path; code 5 when it cannot be opened.
    EResult OpenLogFile(const char* path);
    // "log - DD-MM-YYYY, HHhMM.log" of the local time, behind the log directory (free it).
    static char* GenDefaultFileName();
    // The same for a broken-down local time (year counted from 1900).
    static char* GenDefaultFileName(const std::tm& localTime);
    // A name with '/' unchanged, any other behind the log directory; a new copy (free it) or
    // null when memory is short.
    static char* GenFullPath(const char* name);
    // The name of the open log file; null when none is open.
    const char* GetLogFileName() const { return m_pszFileName; }
    // Writes the closing lines, closes the file and releases its name; nothing when none is open.
    void CloseLogFile();
    bool IsLogFileOpen() const { return m_bFileOpen.load(std::memory_order_acquire); }
    // One entry line, numbered and stamped with the local time; serialised between threads.
    void WriteFileEntry(const char* text);

private:
    CLogSettings() = default;
    void WriteLogFileHader();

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
    // The broken-down local time of a raw time; the year counted from 1900.
    static std::tm LocalTimeFromRawTime(std::time_t rawTime);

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
    CMultiThreadAccess() : m_word(0) { SysFuncEnter(); }
    ~CMultiThreadAccess() { SysFuncLeave(); }
    CMultiThreadAccess(const CMultiThreadAccess&) = delete;
    CMultiThreadAccess& operator=(const CMultiThreadAccess&) = delete;

    static void SysFuncEnter() {}
    static void SysFuncLeave() {}
    static void SysSetMTSupport(bool enable);
    static bool SysGetMTSupport();
    // The guard's lock object: none on the Mac.
    static void* SysGetMTObject() { return nullptr; }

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
// The same text by result code.
const char* GetDefaultErrorDesc(EResult code);

// The log configuration: the previous level is returned.
ELogLevel SetLogLevel(ELogLevel level);
void SetLogFile(const char* name);
void SetLogger(ILogger* logger);

void Log(ELogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogBase(ELogLevel level, const char* tag, const char* format, va_list arguments);
void LogStringToSys(const char* text, const char* tag);
void LogStringToFile(const char* text, const char* tag);
// The wide path: the same outputs, the same entry numbers.
void Log(ELogLevel level, const char* tag, const wchar_t* format, ...);
void LogBase(ELogLevel level, const char* tag, const wchar_t* format, va_list arguments);
void LogStringToSys(const wchar_t* text, const char* tag);
void LogStringToFile(const wchar_t* text);

enum EMacLogLevel : int32_t {
    eMacLog_Error = 0,
    eMacLog_Warning = 1,
    eMacLog_Info = 2,
    eMacLog_Debug = 3,
};
// In both Mac deliverables these write nothing; MacLogVar returns its value.
void MacLog(EMacLogLevel level, const NSString* format, ...);
float MacLogVar(const char* name, float value);
// Stores the Mac log level and returns the previous one; MacLog does not consult it.
EMacLogLevel SetMacLogLevel(EMacLogLevel level);
EMacLogLevel GetMacLogLevel();

// Platform functions of the log layer.
size_t SysFormatString(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
size_t SysVFormatString(char* buffer, size_t size, const char* format, va_list arguments);
// Bounded wide formatting (capacity in wide characters); the formatter's result.
int SysVFormatString(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list arguments);
void SysOutputDebugString(const char* text, const char* tag);
void SysOutputErrorString(const char* text, const char* tag);
void SysOutputDebugString(const wchar_t* text, const char* tag);
void SysOutputErrorString(const wchar_t* text, const char* tag);
// Writes the assertion's message to the system log and ends the process at once.
[[noreturn]] void SysAssert(const char* a, const char* b, const char* c, const char* d);
void SysSleep(uint32_t milliseconds);
// The folder a plain log file name is put in: "" on the Mac (the working directory).
const char* SysGetLogDir();
bool SysErrOutputIsStdOutput();
int32_t SysGetLastError();
const char* SysGetErrorDesc(int32_t number);

}  // namespace Common

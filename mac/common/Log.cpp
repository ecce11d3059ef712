/*
 * Turns an error or a message into one line of text and passes it to the system log, an open log
 * file and an installed logger. NewError composes its line and sends it through Log at error
 * level; LogBase filters by level, formats once and distributes the result. They share the
 * CLogSettings singleton, where level, logger and open flag are atomic and the file is written
 * under m_fileLock. Entries reach a file after SetLogFileName or OpenLogFile has opened one.
 */
#include "mac/common/Log.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

char* wcstombsdup(const wchar_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::wcslen(text);
    const size_t size = 4 * length + 4;
    char* result = static_cast<char*>(std::calloc(size, 1));
    if (result == nullptr) {
        return nullptr;
    }
    // Converted character by character so that one that cannot be converted ends the text
    // there instead of leaving it undefined.
    std::mbstate_t state{};
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        char one[MB_LEN_MAX];
        const size_t n = std::wcrtomb(one, text[i], &state);
        // The failure test must come first: size_t(-1) added to used wraps round, so 5 used bytes
        // would give 4 and pass the size check. The >= keeps a byte for the terminator.
        if (n == size_t(-1) || used + n >= size) {
            break;
        }
        std::memcpy(result + used, one, n);
        used += n;
    }
    result[used] = 0;
    return result;
}

wchar_t* mbstowcsdup(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    wchar_t* result = static_cast<wchar_t*>(std::calloc(length + 1, sizeof(wchar_t)));
    if (result == nullptr) {
        return nullptr;
    }
    std::mbstate_t state{};
    size_t in = 0;
    size_t out = 0;
    while (in < length) {
        wchar_t c = 0;
        const size_t n = std::mbrtowc(&c, text + in, length - in, &state);
        // -1 marks an invalid sequence and -2 one that the end of the text cuts off; neither is a
        // byte count that in could advance by.
        if (n == 0 || n == size_t(-1) || n == size_t(-2)) {
            break;
        }
        result[out++] = c;
        in += n;
    }
    result[out] = 0;
    return result;
}

int t_snprintf_safe(char* buffer, size_t size, const char* format, ...) {
    if (size == 0 || buffer == nullptr) {
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer, size - 1, format, arguments);
    va_end(arguments);
    // With size 1 the formatter is given 0 and writes nothing, so this store is what terminates
    // the buffer.
    buffer[size - 1] = 0;
    return written;
}

namespace Common {

namespace {

// The sizes of the texts a call composes; each call has its own.
constexpr size_t kErrDescSize = 256;
constexpr size_t kErrLineSize = 512;
constexpr size_t kLogStrSize = 2048;

// Indexed by the numeric result code, so the order is fixed: "invalid parameter" is entry 11. The
// null entries 17 to 19 keep the later texts in place; without them "generic error" would move
// from 22 to 19.
const char* const kErrorTexts[] = {
    "no error",
    "out of memory",
    "unknown system error",
    "error in a third party framework",
    "STL exception",
    "cannot open resource",
    "cannot read resource",
    "cannot write to resource",
    "access denied",
    "the operation timed out",
    "argument is out of bounds",
    "invalid parameter",
    "invalid operation in this context",
    "resource or object already exists",
    "resource or object not found",
    "this feature is not supported",
    "unavailable resource, function or feature",
    nullptr,
    nullptr,
    nullptr,
    "this feature has not been implemented yet",
    "the code section should not be reached",
    "generic error",
};

std::atomic<uint64_t> g_logLineCount{0};
std::atomic<bool> g_multiThreadSupport{true};
std::atomic<int32_t> g_macLogLevel{0};

}  // namespace

const char* ErrorText(int32_t code) {
    const size_t count = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);
    if (code >= 0 && size_t(code) < count && kErrorTexts[code] != nullptr) {
        return kErrorTexts[code];
    }
    return "deprecated or unknown error code";
}

const char* GetDefaultErrorDesc(EResult code) {
    return ErrorText(int32_t(code));
}

// Converts the text and forwards it to the narrow overload, which the derived class supplies. The
// copy is freed right after, so a logger that keeps the text must copy it. A null text or a failed
// allocation drops the message.
void ILogger::LogString(const wchar_t* text, const char* tag) {
    char* narrow = wcstombsdup(text);
    if (narrow != nullptr) {
        LogString(narrow, tag);
        std::free(narrow);
    }
}

ELogLevel SetLogLevel(ELogLevel level) {
    CLogSettings& settings = CLogSettings::GetSingleton();
    const ELogLevel previous = settings.GetLevel();
    settings.SetLevel(level);
    return previous;
}

void SetLogFile(const char* name) {
    CLogSettings::GetSingleton().SetLogFileName(name);
}

void SetLogger(ILogger* logger) {
    CLogSettings::GetSingleton().SetLogger(logger);
}

EMacLogLevel SetMacLogLevel(EMacLogLevel level) {
    return EMacLogLevel(g_macLogLevel.exchange(int32_t(level)));
}

EMacLogLevel GetMacLogLevel() {
    return EMacLogLevel(g_macLogLevel.load());
}

void CMultiThreadAccess::SysSetMTSupport(bool enable) {
    g_multiThreadSupport.store(enable);
}

bool CMultiThreadAccess::SysGetMTSupport() {
    return g_multiThreadSupport.load();
}

// The line comes from the caller's format, from the system's last error (eResult_SystemError
// without a format) or from the code's own text: code 11 in function f without a format gives
// "Error 11 (invalid parameter) in function f".
EResult NewError(const char* functionName, EResult code, const char* format, ...) {
    CMultiThreadAccess guard;
    if (functionName == nullptr) {
        functionName = "";
    }
    char line[kErrLineSize];
    if (format != nullptr) {
        char description[kErrDescSize];
        va_list arguments;
        va_start(arguments, format);
        SysVFormatString(description, sizeof(description), format, arguments);
        va_end(arguments);
        SysFormatString(line, sizeof(line), "Error %d in function %s: %s", int(code), functionName,
                        description);
    } else if (code == eResult_SystemError) {
        // The overload for system errors calls back here with a format, so the recursion ends in
        // the first branch and the line is logged once.
        return NewError(functionName, ESysError(SysGetLastError()), nullptr);
    } else {
        SysFormatString(line, sizeof(line), "Error %d (%s) in function %s", int(code),
                        ErrorText(code), functionName);
    }
    // Strips line ends from the tail: "abc" followed by a carriage return and a line feed goes
    // from 5 characters to 3. The first character stays, whatever it is.
    for (size_t n = std::strlen(line); n > 1 && (line[n - 1] == '\n' || line[n - 1] == '\r'); --n) {
        line[n - 1] = 0;
    }
    if (!SysErrOutputIsStdOutput()) {
        SysOutputErrorString(line, kLogTag);
    }
    // The line is an argument and not the format, because a percent sign inside it would be read
    // as a conversion.
    Log(eLogLevel_Error, kLogTag, "%s", line);
    return code;
}

EResult NewError(const char* functionName, ESysError systemErrorNumber, const char* text) {
    CMultiThreadAccess guard;
    const char* description = SysGetErrorDesc(systemErrorNumber);
    if (text != nullptr) {
        return NewError(functionName, eResult_SystemError, "%s raised error %d: %s", text,
                        int(systemErrorNumber), description);
    }
    return NewError(functionName, eResult_SystemError, "System error %d: %s",
                    int(systemErrorNumber), description);
}

void Log(ELogLevel level, const char* tag, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    LogBase(level, tag, format, arguments);
    va_end(arguments);
}

void LogBase(ELogLevel level, const char* tag, const char* format, va_list arguments) {
    CMultiThreadAccess guard;
    CLogSettings& settings = CLogSettings::GetSingleton();
    // A message passes when its level is not above the setting: at level 2, errors (1) and
    // warnings (2) go out, while 3 and 4 stop here before any formatting is done.
    if (settings.GetLevel() < level || format == nullptr) {
        return;
    }
    char text[kLogStrSize];
    // Formatted once for all the outputs, since a va_list cannot be walked a second time without
    // va_copy.
    SysVFormatString(text, sizeof(text), format, arguments);
    LogStringToSys(text, tag);
    LogStringToFile(text, tag);
    if (ILogger* logger = settings.GetLogger()) {
        logger->LogString(text, tag);
    }
}

void LogStringToSys(const char* text, const char* tag) {
    CMultiThreadAccess guard;
    if (text != nullptr && CLogSettings::GetSingleton().GetLevel() != eLogLevel_None) {
        SysOutputDebugString(text, tag);
    }
}

void LogStringToFile(const char* text, const char* tag) {
    CMultiThreadAccess guard;
    CLogSettings& settings = CLogSettings::GetSingleton();
    // The atomic flag spares the file lock when no file is open. WriteFileEntry checks again under
    // the lock, because the file may be closed in between.
    if (text != nullptr && settings.GetLevel() != eLogLevel_None && settings.IsLogFileOpen()) {
        settings.WriteFileEntry(text);
    }
}

void Log(ELogLevel level, const char* tag, const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    LogBase(level, tag, format, arguments);
    va_end(arguments);
}

void LogBase(ELogLevel level, const char* tag, const wchar_t* format, va_list arguments) {
    CMultiThreadAccess guard;
    CLogSettings& settings = CLogSettings::GetSingleton();
    if (settings.GetLevel() < level || format == nullptr) {
        return;
    }
    wchar_t text[kLogStrSize];
    // The capacity counts wide characters; sizeof(text) would be several times too large here.
    SysVFormatString(text, kLogStrSize, format, arguments);
    LogStringToSys(text, tag);
    LogStringToFile(text);
    if (ILogger* logger = settings.GetLogger()) {
        logger->LogString(text, tag);
    }
}

void LogStringToSys(const wchar_t* text, const char* tag) {
    CMultiThreadAccess guard;
    if (text != nullptr && CLogSettings::GetSingleton().GetLevel() != eLogLevel_None) {
        SysOutputDebugString(text, tag);
    }
}

void LogStringToFile(const wchar_t* text) {
    CMultiThreadAccess guard;
    CLogSettings& settings = CLogSettings::GetSingleton();
    if (text == nullptr || settings.GetLevel() == eLogLevel_None || !settings.IsLogFileOpen()) {
        return;
    }
    char* narrow = wcstombsdup(text);
    if (narrow != nullptr) {
        settings.WriteFileEntry(narrow);
        std::free(narrow);
    }
}

void MacLog(EMacLogLevel level, const NSString* format, ...) {}

float MacLogVar(const char* name, float value) {
    return value;
}

CLogSettings& CLogSettings::GetSingleton() {
    // A guarded one-time construction; destroyed at process exit, which closes the file.
    static CLogSettings settings;
    return settings;
}

CLogSettings::~CLogSettings() {
    CloseLogFile();
}

EResult CLogSettings::OpenLogFile(const char* path) {
    // kDefaultLogFileName is an address to compare with and not a string, so it must be ruled out
    // before *path is read.
    if (path == nullptr || path == kDefaultLogFileName || *path == 0) {
        return eResult_InvalidParameter;
    }
    SetLogFileName(path);
    // Taken after SetLogFileName has returned, because that call locks the same mutex, which is
    // not recursive.
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_pszFileName != nullptr && std::strcmp(m_pszFileName, path) == 0 ? eResult_NoError
                                                                             : eResult_CannotOpen;
}

char* CLogSettings::GenDefaultFileName() {
    return GenDefaultFileName(CLocalTime::LocalTimeFromRawTime(std::time(nullptr)));
}

char* CLogSettings::GenDefaultFileName(const std::tm& localTime) {
    char name[256];
    // tm counts months from 0 and years from 1900, so tm_mon 2 and tm_year 124 are written as 03
    // and 2024.
    t_snprintf_safe(name, sizeof(name), "log - %02d-%02d-%04d, %02dh%02d.log", localTime.tm_mday,
                    localTime.tm_mon + 1, localTime.tm_year + 1900, localTime.tm_hour,
                    localTime.tm_min);
    return GenFullPath(name);
}

char* CLogSettings::GenFullPath(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    // The empty directory lets the joining below serve a name that already holds a path.
    const char* directory = std::strchr(name, '/') != nullptr ? "" : SysGetLogDir();
    const size_t a = std::strlen(directory);
    const size_t b = std::strlen(name);
    char* path = static_cast<char*>(std::malloc(a + b + 1));
    if (path == nullptr) {
        return nullptr;
    }
    std::memcpy(path, directory, a);
    std::memcpy(path + a, name, b + 1);
    return path;
}

void CLogSettings::SetLogFileName(const char* name) {
    if (name == nullptr) {
        CloseLogFile();
        return;
    }
    // The marker is recognised by its address; GenFullPath would try to read characters through
    // it.
    char* path = name == kDefaultLogFileName ? GenDefaultFileName() : GenFullPath(name);
    if (path == nullptr) {
        return;
    }
    // Opened before the old file is closed, so that a failure can return with the current log
    // still in use.
    std::FILE* file = std::fopen(path, "w+");
    if (file == nullptr) {
        std::free(path);
        return;
    }
    {
        char line[kLogStrSize];
        t_snprintf_safe(line, sizeof(line), "Writing logs to file %s", path);
        SysOutputDebugString(line, kLogTag);
    }
    // Must run before the lock is taken, because CloseLogFile locks the same mutex and would
    // deadlock. It also frees the old name, which the assignment below would otherwise leak.
    CloseLogFile();
    std::lock_guard<std::mutex> lock(m_fileLock);
    m_pFile = file;
    m_pszFileName = path;
    WriteLogFileHader();
    m_bFileOpen.store(true, std::memory_order_release);
}

// Takes no lock itself: the caller already holds m_fileLock, and locking it again would deadlock.
void CLogSettings::WriteLogFileHader() {
    if (m_pFile == nullptr) {
        return;
    }
    CLocalTime now;
    std::fprintf(m_pFile, "Log started %s\n", now.m_szAscTime);
    char rule[82];
    std::memset(rule, '-', 80);
    rule[80] = '\n';
    rule[81] = 0;
    std::fputs(rule, m_pFile);
    std::fflush(m_pFile);
}

void CLogSettings::CloseLogFile() {
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (m_pFile != nullptr) {
        char rule[82];
        std::memset(rule, '-', 80);
        rule[80] = '\n';
        rule[81] = 0;
        std::fputs(rule, m_pFile);
        CLocalTime now;
        std::fprintf(m_pFile, "Log stopped %s\n", now.m_szAscTime);
        std::fflush(m_pFile);
        std::fclose(m_pFile);
        // With the pointer cleared, a later call, such as the destructor's after an explicit
        // close, skips the footer and a second fclose.
        m_pFile = nullptr;
        m_bFileOpen.store(false, std::memory_order_release);
    }
    std::free(m_pszFileName);
    m_pszFileName = nullptr;
}

void CLogSettings::WriteFileEntry(const char* text) {
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (m_pFile == nullptr) {
        return;
    }
    CLocalTime now;
    // Drawn under the lock and after the file check, so the numbers follow the order of the lines
    // and a skipped entry uses none up. The count runs on when another file is opened.
    const uint64_t line = CLogEntryInfo::GetNewCount();
    std::fprintf(m_pFile, "%08d\t%02d:%02d:%02d\t%s\n", int(line), now.tm_hour, now.tm_min,
                 now.tm_sec, text);
    std::fflush(m_pFile);
}

CLocalTime::CLocalTime() : std::tm() {
    CMultiThreadAccess guard;
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, static_cast<std::tm*>(this));
    // Must come before the year is adjusted: asctime_r adds 1900 itself, so it needs tm_year 124
    // as it is, which then becomes 2024 for users of the fields.
    AscTimeFromLocalTime(*this, m_szAscTime);
    tm_year += 1900;
}

void CLocalTime::AscTimeFromLocalTime(const std::tm& time, char text[25]) {
    char full[64] = {};
    if (asctime_r(&time, full) == nullptr) {
        full[0] = 0;
    }
    // The text of asctime_r is 24 characters and a line end; the line end lands at index 24, where
    // the terminator replaces it. After a failure the result is an empty text.
    std::memcpy(text, full, 25);
    text[24] = 0;
}

std::tm CLocalTime::LocalTimeFromRawTime(std::time_t rawTime) {
    std::tm result{};
    localtime_r(&rawTime, &result);
    return result;
}

uint64_t CLogEntryInfo::GetNewCount() {
    // Gives the value before the addition, so the first line is 0. Relaxed order is enough, as the
    // atomic addition alone keeps the numbers distinct.
    return g_logLineCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace Common

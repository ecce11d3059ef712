/*
 * Copies settings from an INI file in the system folder into the device's registry values.
 * ImportIniSettings owns the context and buffers, and IniRunImport drives the work. The file is
 * opened twice: first to read its version, then, if that is newer than the stored one, to find the
 * section mapped to the hardware id and import it. Both passes read forward only, so the mapping
 * section has to stand before the device sections it names. The helpers share one context, whose
 * line buffer is overwritten by each IniReadLine call.
 */
#include "driver/core/config/IniImport.h"

#include <cstring>

#include <portcls.h>

#include "driver/core/kernel/RegistryAccess.h"

namespace {

constexpr ULONG kIniContextTag = HX_TAG("PINI");
constexpr ULONG kIniBufferTag = HX_TAG(" INI");
// Room for a full piece of 4096 characters plus the CR and LF that IniReadLine writes after it.
constexpr ULONG kIniLineBufferSize = 4098;
constexpr ULONG kIniMaxPiece = 4096;  // characters of one piece; CR and LF follow them
constexpr ULONG kIniIdBufferSize = 1000;
constexpr ULONG kIniMaxValueBytes = 1024;
constexpr ULONG kIniMaxNameChars = 79;     // keys and subkey names
constexpr ULONG kIniMaxSectionChars = 49;  // the mapped section name
constexpr ULONG kIniMaxIdChars = 99;
constexpr ULONG kIniMaxPathChars = 49;
constexpr char16_t kIniRootPrefix[] = u"\\SystemRoot\\";
constexpr char16_t kIniDefaultModule[] = u"TERVEL_HX70.INI";

// State of one import. FileHandle is null whenever no file is open, which IniClose relies on.
// ReadOffset is advanced by hand and passed to each read.
struct IniImportContext {
    HANDLE FileHandle;
    IO_STATUS_BLOCK IoStatus;
    char* LineBuffer;
    char SectionName[kIniMaxSectionChars + 1];
    char HardwareId[kIniMaxIdChars + 1];
    LARGE_INTEGER ReadOffset;
    LONGLONG ReadLimit;
    PDEVICE_OBJECT DeviceObject;
    WCHAR FilePath[kIniMaxPathChars + 1];
    bool EndOfData;  // a read returned no bytes: the next read ends the file
};

// One parsed key line.
struct IniKeyLine {
    WCHAR Key[kIniMaxNameChars + 1];
    ULONG Type;
    // Bytes of Data in use; IniAppend keeps it at or below kIniMaxValueBytes.
    ULONG Size;
    ULONG FirstNumber;  // value of the first number or byte token, 0 for text
    UCHAR Data[kIniMaxValueBytes];
};

bool IniIsSpace(char c) {
    return c == ' ' || c == '\t';
}

int IniHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char IniUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Also rewinds the reading state, so the second pass starts at the top of the file again.
// FILE_OPEN makes a missing file fail instead of being created.
NTSTATUS IniOpen(IniImportContext* ctx) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, ctx->FilePath);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    ctx->FileHandle = nullptr;
    ctx->ReadOffset.QuadPart = 0;
    ctx->EndOfData = false;
    NTSTATUS status = ZwCreateFile(&ctx->FileHandle, GENERIC_READ, &oa, &ctx->IoStatus, nullptr,
                                   FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                                   FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status))
        ctx->FileHandle = nullptr;
    return status;
}

// Clearing the handle makes a second call do nothing; ImportIniSettings calls this once more after
// the import has closed its file.
void IniClose(IniImportContext* ctx) {
    if (ctx->FileHandle) {
        ZwClose(ctx->FileHandle);
        ctx->FileHandle = nullptr;
    }
}

// Reads the next line (or piece of a long line) into the line buffer, followed by CR LF.
// Answers false at the end of the file; the line read so far is then dropped.
bool IniReadLine(IniImportContext* ctx, ULONG* length) {
    ULONG n = 0;
    for (;;) {
        // A longer line is handed out in pieces: 5000 characters arrive as one line of 4096 and
        // another of 904. Callers cannot tell a piece from a line, so a later piece is parsed as a
        // line of its own.
        if (n == kIniMaxPiece)
            break;
        if (ctx->EndOfData || ctx->ReadOffset.QuadPart >= ctx->ReadLimit)
            return false;
        char c = 0;
        NTSTATUS status = ZwReadFile(ctx->FileHandle, nullptr, nullptr, nullptr, &ctx->IoStatus, &c,
                                     1, &ctx->ReadOffset, nullptr);
        if (!NT_SUCCESS(status))
            return false;
        if (ctx->IoStatus.Information == 0) {
            // A successful read of zero bytes still hands over the characters gathered so far; the
            // check above ends the next call.
            ctx->EndOfData = true;
            break;
        }
        if (c == '\r') {
            // Steps over the CR and the LF expected after it. Only a carriage return ends a line
            // here; a line feed met elsewhere is stored like any other character.
            ctx->ReadOffset.QuadPart += 2;  // the byte after a carriage return is not looked at
            break;
        }
        ctx->LineBuffer[n++] = c;
        ctx->ReadOffset.QuadPart += 1;
    }
    // The terminators lie beyond the reported length. With n at 4096 they take indexes 4096 and
    // 4097, the last two of the buffer.
    ctx->LineBuffer[n] = '\r';
    ctx->LineBuffer[n + 1] = '\n';
    *length = n;
    return true;
}

// "[name" followed by close at the start of the line, compared case-sensitively.
bool IniIsHeader(const char* line, ULONG length, const char* name, char close) {
    // The two extra characters are the bracket and the closing character. "[VERSION]" needs a
    // length of 9, and its closing character is checked at index 8. Text after that is not looked
    // at.
    size_t len = std::strlen(name);
    if (length < len + 2 || line[0] != '[' || std::memcmp(line + 1, name, len) != 0)
        return false;
    return line[len + 1] == close;
}

bool IniAppend(IniKeyLine* out, const void* bytes, ULONG size) {
    // Size never exceeds the limit and the pieces are at most 4 bytes, so the sum cannot wrap.
    if (out->Size + size > kIniMaxValueBytes)
        return false;
    std::memcpy(out->Data + out->Size, bytes, size);
    out->Size += size;
    return true;
}

// Parses one value token; answers false when it does not parse or the values overflow.
bool IniParseToken(const char* tok, ULONG len, IniKeyLine* out, bool first) {
    // The spelling decides the width. "0x1F" has exactly two hex digits and adds the single byte
    // 1F, while "31" and "0x001F" add four bytes, 1F 00 00 00.
    const bool hexPrefix = len >= 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X');
    if (hexPrefix && len == 4) {
        int hi = IniHexDigit(tok[2]), lo = IniHexDigit(tok[3]);
        if (hi < 0 || lo < 0)
            return false;
        UCHAR b = static_cast<UCHAR>(hi * 16 + lo);
        if (first)
            out->FirstNumber = b;
        out->Type = REG_BINARY;
        return IniAppend(out, &b, 1);
    }
    // A token that starts with a digit has to be a number to its end. "12ab" makes the whole line
    // fail; it is not taken as text.
    if (tok[0] >= '0' && tok[0] <= '9') {
        ULONG value = 0;
        if (hexPrefix) {
            if (len == 2)
                return false;
            for (ULONG i = 2; i < len; ++i) {
                int d = IniHexDigit(tok[i]);
                if (d < 0)
                    return false;
                value = value * 16 + static_cast<ULONG>(d);
            }
        } else {
            for (ULONG i = 0; i < len; ++i) {
                if (tok[i] < '0' || tok[i] > '9')
                    return false;
                value = value * 10 + static_cast<ULONG>(tok[i] - '0');
            }
        }
        if (first)
            out->FirstNumber = value;
        UCHAR le[4] = {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8),
                       static_cast<UCHAR>(value >> 16), static_cast<UCHAR>(value >> 24)};
        out->Type = REG_BINARY;
        return IniAppend(out, le, 4);
    }
    if (first)
        out->FirstNumber = 0;
    for (ULONG i = 0; i < len; ++i) {
        // Going through UCHAR keeps characters above 0x7F from being sign-extended into a
        // different WCHAR.
        WCHAR w = static_cast<UCHAR>(tok[i]);
        if (!IniAppend(out, &w, sizeof w))
            return false;
    }
    out->Type = REG_SZ;
    return true;
}

// A key line: optional spaces, key, optional blanks, "=", values up to CR or ";".
bool IniParseKeyLine(const char* line, ULONG length, IniKeyLine* out) {
    // Splits the line in place by index, since the buffer is not null-terminated. Blank lines,
    // comments, keys longer than 79 characters and lines without "=" answer false, and out may
    // then be partly filled.
    ULONG i = 0;
    while (i < length && line[i] == ' ')
        ++i;
    if (i == length || line[i] == ';')
        return false;
    ULONG keyStart = i;
    while (i < length && !IniIsSpace(line[i]) && line[i] != '=')
        ++i;
    ULONG keyLen = i - keyStart;
    if (keyLen == 0 || keyLen > kIniMaxNameChars)
        return false;
    for (ULONG k = 0; k < keyLen; ++k)
        out->Key[k] = static_cast<UCHAR>(line[keyStart + k]);
    out->Key[keyLen] = 0;
    while (i < length && IniIsSpace(line[i]))
        ++i;
    if (i == length || line[i] != '=')
        return false;
    ++i;
    out->Size = 0;
    out->Type = REG_BINARY;
    out->FirstNumber = 0;
    bool any = false;
    for (;;) {
        // Blanks and commas separate equally and may repeat, so no empty token reaches
        // IniParseToken, which reads tok[0] unchecked. "Gain = 0x01, 0x02 ; note" ends with Size
        // 2, FirstNumber 1 and the data bytes 01 02.
        while (i < length && (IniIsSpace(line[i]) || line[i] == ','))
            ++i;
        if (i == length || line[i] == ';')
            break;
        ULONG start = i;
        while (i < length && !IniIsSpace(line[i]) && line[i] != ',' && line[i] != ';')
            ++i;
        if (!IniParseToken(line + start, i - start, out, !any))
            return false;
        any = true;
    }
    // A key with nothing after "=" does not count as a key line.
    return any;
}

// Reads up to and including the header line "[name]"; false at the end of the file.
bool IniFindSection(IniImportContext* ctx, const char* name) {
    // Searches from the current read position, not from the top of the file. On success the next
    // IniReadLine gives the first line below the header.
    ULONG length = 0;
    while (IniReadLine(ctx, &length))
        if (IniIsHeader(ctx->LineBuffer, length, name, ']'))
            return true;
    return false;
}

// Takes the first line of the section that parses, whatever its key is called, and skips lines
// that do not. A missing file, section or number gives 0, which IniRunImport does not treat as
// newer than its starting value of 0.
LONG IniReadFileVersion(IniImportContext* ctx, IniKeyLine* key) {
    LONG version = 0;
    if (!NT_SUCCESS(IniOpen(ctx)))
        return 0;
    if (IniFindSection(ctx, "VERSION")) {
        ULONG length = 0;
        while (IniReadLine(ctx, &length)) {
            if (length > 0 && ctx->LineBuffer[0] == '[')
                break;
            if (IniParseKeyLine(ctx->LineBuffer, length, key)) {
                version = static_cast<LONG>(key->FirstNumber);
                break;
            }
        }
    }
    IniClose(ctx);
    return version;
}

// In the mapping section, the first line beginning with the hardware id names the section.
bool IniFindMapping(IniImportContext* ctx) {
    if (!IniFindSection(ctx, "CORVANE"))
        return false;
    // The id is compared over its own length only, so a line may go on after it, for instance with
    // blanks before the "=".
    const size_t idLen = std::strlen(ctx->HardwareId);
    ULONG length = 0;
    while (IniReadLine(ctx, &length)) {
        const char* line = ctx->LineBuffer;
        if (length > 0 && line[0] == '[')
            return false;
        if (idLen == 0 || length < idLen)
            continue;
        bool match = true;
        // Only the line's character needs upper-casing; IniReadHardwareId has already done it for
        // the id.
        for (size_t k = 0; k < idLen && match; ++k)
            match = IniUpper(line[k]) == ctx->HardwareId[k];
        if (!match)
            continue;
        ULONG i = 0;
        // The first matching line is final. If it has no "=" or no usable name, the mapping fails
        // and later lines are not tried.
        while (i < length && line[i] != '=')
            ++i;
        if (i == length)
            return false;
        ++i;
        while (i < length && IniIsSpace(line[i]))
            ++i;
        ULONG start = i;
        // A blank or ";" ends the name, so a mapped section name cannot contain spaces.
        while (i < length && !IniIsSpace(line[i]) && line[i] != ';')
            ++i;
        ULONG nameLen = i - start;
        if (nameLen == 0 || nameLen > kIniMaxSectionChars)
            return false;
        std::memcpy(ctx->SectionName, line + start, nameLen);
        ctx->SectionName[nameLen] = 0;
        return true;
    }
    return false;
}

// Whether the line is the header of a device section; fills the subkey name (empty for [N]).
bool IniIsDeviceHeader(const char* line, ULONG length, const char* section, WCHAR* subKey) {
    subKey[0] = 0;
    if (IniIsHeader(line, length, section, ']'))
        return true;
    if (!IniIsHeader(line, length, section, ':'))
        return false;
    // Skips the "[", the section name and the ":". For section "Dev" the index is 5, so "[Dev:Eq]"
    // gives the subkey "Eq". An empty subkey name or a missing "]" is refused.
    ULONG i = static_cast<ULONG>(std::strlen(section)) + 2;
    ULONG start = i;
    while (i < length && line[i] != ']')
        ++i;
    ULONG len = i - start;
    if (i == length || len == 0 || len > kIniMaxNameChars)
        return false;
    for (ULONG k = 0; k < len; ++k)
        subKey[k] = static_cast<UCHAR>(line[start + k]);
    subKey[len] = 0;
    return true;
}

// Imports every matching section up to the end of the file, not just the first. haveLine tells
// that the line buffer holds a line not yet tested as a header, so a header that ends one section
// can open the next.
void IniImportSections(IniImportContext* ctx, IniKeyLine* key) {
    WCHAR subKey[kIniMaxNameChars + 1];
    ULONG length = 0;
    bool haveLine = IniReadLine(ctx, &length);
    while (haveLine) {
        // Find the next device section header, at or after the current line.
        while (haveLine && !IniIsDeviceHeader(ctx->LineBuffer, length, ctx->SectionName, subKey))
            haveLine = IniReadLine(ctx, &length);
        if (!haveLine)
            return;
        for (;;) {
            haveLine = IniReadLine(ctx, &length);
            if (!haveLine)
                return;
            if (length > 0 && ctx->LineBuffer[0] == '[')
                break;  // the header starts the search again
            // A line that gives no key, blank and comment lines included, ends the section. The
            // search resumes with the line after it, so keys further down in the same section are
            // not written.
            if (!IniParseKeyLine(ctx->LineBuffer, length, key)) {
                haveLine = IniReadLine(ctx, &length);  // the line is dropped
                break;
            }
            // The result is not looked at, so one failed write does not stop the remaining keys.
            RegistryValueAccess(ctx->DeviceObject, RegistryWrite, subKey[0] ? subKey : nullptr,
                                key->Key, key->Type, key->Data, key->Size);
        }
    }
}

// The module name from "ModuleName", or the default; false when it cannot name a file in
// the system folder (too long for the path, a separator or "..").
bool IniBuildPath(IniImportContext* ctx) {
    // Zeroed, and read below with a size two bytes short, so the last character stays null and the
    // length loop further down ends inside the array.
    WCHAR module[128] = {};
    std::memcpy(module, kIniDefaultModule, sizeof kIniDefaultModule);
    NTSTATUS status = RegistryValueAccess(ctx->DeviceObject, RegistryRead, nullptr, u"ModuleName",
                                          REG_SZ, module, sizeof module - 2);
    if (!NT_SUCCESS(status) && status != STATUS_OBJECT_NAME_NOT_FOUND)
        return false;
    // A missing value is the one failure that leads to the default name; the copy restores it
    // whatever the read left in the buffer.
    if (!NT_SUCCESS(status))
        std::memcpy(module, kIniDefaultModule, sizeof kIniDefaultModule);
    // The prefix has 12 characters, so with a limit of 49 the module name may have at most 37.
    const size_t prefixLen = sizeof kIniRootPrefix / sizeof(WCHAR) - 1;
    size_t len = 0;
    while (module[len])
        ++len;
    if (len == 0 || prefixLen + len > kIniMaxPathChars)
        return false;
    for (size_t k = 0; k < len; ++k) {
        if (module[k] == u'\\' || module[k] == u'/' || module[k] == u':')
            return false;
        if (k + 1 < len && module[k] == u'.' && module[k + 1] == u'.')
            return false;
    }
    std::memcpy(ctx->FilePath, kIniRootPrefix, prefixLen * sizeof(WCHAR));
    std::memcpy(ctx->FilePath + prefixLen, module, len * sizeof(WCHAR));
    ctx->FilePath[prefixLen + len] = 0;
    return true;
}

// The upper-cased first hardware id in ANSI; false when there is none.
bool IniReadHardwareId(IniImportContext* ctx, WCHAR* idBuffer) {
    ULONG result = 0;
    // The buffer is cleared and the property is given one WCHAR less, so the text is always
    // followed by a null.
    std::memset(idBuffer, 0, kIniIdBufferSize);
    NTSTATUS status = PcGetDeviceProperty(ctx->DeviceObject, DevicePropertyHardwareID,
                                          kIniIdBufferSize - sizeof(WCHAR), idBuffer, &result);
    if (!NT_SUCCESS(status))
        return false;
    ULONG n = 0;
    // The property is a list of null-terminated strings, so stopping at the first null takes the
    // first id. A longer id is cut to 99 characters, and a character outside ASCII becomes "?".
    for (; n < kIniMaxIdChars && idBuffer[n]; ++n) {
        WCHAR w = idBuffer[n];
        if (w >= u'a' && w <= u'z')
            w = static_cast<WCHAR>(w - u'a' + u'A');
        ctx->HardwareId[n] = w < 0x80 ? static_cast<char>(w) : '?';
    }
    ctx->HardwareId[n] = 0;
    return n > 0;
}

void IniRunImport(IniImportContext* ctx, WCHAR* idBuffer) {
    if (!IniReadHardwareId(ctx, idBuffer) || !IniBuildPath(ctx))
        return;
    // The structure is larger than 1 KB, so it lives in pool and not on the small kernel stack.
    // Both passes reuse it.
    auto* key = static_cast<IniKeyLine*>(
        ExAllocatePoolWithTag(PagedPool, sizeof(IniKeyLine), kIniBufferTag));
    if (!key)
        return;
    const LONG fileVersion = IniReadFileVersion(ctx, key);
    LONG stored = 0;
    RegistryValueAccess(ctx->DeviceObject, RegistryRead, nullptr, u"IniVersion", REG_BINARY,
                        &stored, sizeof stored);
    // Strictly newer: file version 3 is imported over a stored 2, but not over a stored 3.
    if (stored < fileVersion && NT_SUCCESS(IniOpen(ctx))) {
        if (IniFindMapping(ctx)) {
            IniImportSections(ctx, key);
            // Stored only after the sections were gone through. If the file has no mapping for the
            // device, the old version stays and the file is examined again at the next import.
            RegistryValueAccess(ctx->DeviceObject, RegistryWrite, nullptr, u"IniVersion",
                                REG_BINARY, const_cast<LONG*>(&fileVersion), sizeof fileVersion);
        }
        IniClose(ctx);
    }
    ExFreePoolWithTag(key, kIniBufferTag);
}

}  // namespace

NTSTATUS ImportIniSettings(PDEVICE_OBJECT DeviceObject) {
    auto* ctx = static_cast<IniImportContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(IniImportContext), kIniContextTag));
    if (!ctx)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Leaves FileHandle null, so the final IniClose is valid even when no file was ever opened.
    std::memset(ctx, 0, sizeof *ctx);
    // Upper bound for the read offset; IniReadLine answers false once it is reached.
    ctx->ReadLimit = 0x7FFFFFFF;
    ctx->DeviceObject = DeviceObject;
    auto* idBuffer =
        static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, kIniIdBufferSize, kIniBufferTag));
    ctx->LineBuffer =
        static_cast<char*>(ExAllocatePoolWithTag(PagedPool, kIniLineBufferSize, kIniBufferTag));
    // If either buffer is missing the import is skipped, and the cleanup below frees whichever one
    // was allocated.
    if (idBuffer && ctx->LineBuffer) {
        std::memset(ctx->LineBuffer, 0, kIniLineBufferSize);
        IniRunImport(ctx, idBuffer);
    }
    IniClose(ctx);
    if (ctx->LineBuffer)
        ExFreePoolWithTag(ctx->LineBuffer, kIniBufferTag);
    if (idBuffer)
        ExFreePoolWithTag(idBuffer, kIniBufferTag);
    ExFreePoolWithTag(ctx, kIniContextTag);
    return STATUS_SUCCESS;
}

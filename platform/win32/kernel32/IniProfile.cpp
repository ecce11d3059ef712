// INI profile files: parsing keeps each line's bytes, so that a write changes only its own line.
#include "platform/win32/kernel32/IniProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/wdk/WideText.h"
#include "platform/win32/kernel32/Win32File.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/kernel32/Win32Path.h"

namespace hx::win32::ini {
namespace {



// Looks up and changes values in INI text for the private profile functions at the end. Each call
// reads the whole file anew and parses it into lines that hold both decoded text, used for
// searching, and the raw bytes, used for output. Joining the raw bytes again leaves untouched
// lines identical. A write edits the lines in memory, then replaces the file through a temporary
// one while holding a mutex. Readers take no lock and rely on the rename to see either the old
// file or the new one.
bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }

// Returns a view into the same characters, so the source must outlive it. A carriage return is
// stripped at the back only.
std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && Blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (Blank(s.back()) || s.back() == u'\r'))
        s.remove_suffix(1);
    return s;
}

// A section header's name, or false.
bool SectionName(std::u16string_view text, std::u16string_view* name) {
    text = Trim(text);
    if (text.empty() || text.front() != u'[')
        return false;
    text.remove_prefix(1);
    // The closing bracket is optional and anything after it is ignored: "[Audio", "[ Audio ]" and
    // "[Audio] x" all give "Audio".
    const size_t close = text.find(u']');
    *name = Trim(close == std::u16string_view::npos ? text : text.substr(0, close));
    return true;
}

// A key line's key and raw value (trimmed), or false for blank and comment lines.
bool KeyLine(std::u16string_view text, std::u16string_view* key, std::u16string_view* value) {
    text = Trim(text);
    if (text.empty() || text.front() == u';' || text.front() == u'[')
        return false;
    // Splits at the first equals sign, so "a = b = c" gives key "a" and value "b = c". A line
    // without one is a key with an empty value, and "=5" is refused for its empty key.
    const size_t eq = text.find(u'=');
    *key = Trim(text.substr(0, eq));
    *value = eq == std::u16string_view::npos ? std::u16string_view() : Trim(text.substr(eq + 1));
    return !key->empty();
}

// Removes one pair of matching quotes. A lone quote or a mixed pair stays, and blanks inside the
// quotes survive because trimming happened earlier.
std::u16string_view Unquote(std::u16string_view v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::string Encode(const Document& doc, std::u16string_view text) {
    std::string out;
    if (doc.utf16) {
        for (char16_t c : text) {
            // Low byte first, as Parse reads it: 'A' becomes 41 00.
            out += char(c & 0xFF);
            out += char(c >> 8);
        }
    } else {
        for (char16_t c : text)
            out += hx::wdk::WideToAnsi(c);
    }
    return out;
}

std::string LineEnd(const Document& doc) { return Encode(doc, u"\r\n"); }

// In UTF-16 the high byte must be zero as well, since a character such as U+010A also has 0A as
// its low byte.
bool EndsWithNewline(const Document& doc, const std::string& raw) {
    if (doc.utf16)
        return raw.size() >= 2 && raw[raw.size() - 2] == '\n' && raw[raw.size() - 1] == 0;
    return !raw.empty() && raw.back() == '\n';
}

// The raw line end of a line ("\r\n", "\n" or nothing), in its own bytes.
std::string RawEnd(const Document& doc, const std::string& raw) {
    if (!EndsWithNewline(doc, raw))
        return {};
    const size_t unit = doc.utf16 ? 2 : 1;
    // Looks one unit before the newline. In UTF-16 "\r\n" is 0D 00 0A 00, so the carriage return
    // is the fourth byte from the end and its zero the third.
    if (raw.size() >= 2 * unit && raw[raw.size() - 2 * unit] == '\r' &&
        (!doc.utf16 || raw[raw.size() - 3] == 0))
        return raw.substr(raw.size() - 2 * unit);
    return raw.substr(raw.size() - unit);
}

// The end must already be in the document's encoding, as LineEnd and RawEnd return it; it goes
// into raw only, never into text.
Line MakeLine(const Document& doc, std::u16string text, const std::string& end) {
    Line line;
    line.raw = Encode(doc, text);
    line.raw += end;
    line.text = std::move(text);
    return line;
}

// [first, end) of the first section of the name: its header and the lines below it.
bool SectionRange(const Document& doc, std::u16string_view app, size_t* first, size_t* end) {
    // Only the first section of a name is used; a later one with the same name is not searched.
    // For the lines "[A]", "x=1", "[B]", section A is [0, 2). When nothing matches, the outputs
    // are left unset.
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        std::u16string_view name;
        if (!SectionName(doc.lines[i].text, &name) || !EqualNoCase(name, app))
            continue;
        size_t j = i + 1;
        std::u16string_view other;
        while (j < doc.lines.size() && !SectionName(doc.lines[j].text, &other))
            ++j;
        *first = i;
        *end = j;
        return true;
    }
    return false;
}

// Starts below the header, and the first of duplicate keys wins. SIZE_MAX means not found.
size_t KeyIndex(const Document& doc, size_t first, size_t end, std::u16string_view key) {
    for (size_t i = first + 1; i < end; ++i) {
        std::u16string_view k, v;
        if (KeyLine(doc.lines[i].text, &k, &v) && EqualNoCase(k, key))
            return i;
    }
    return SIZE_MAX;
}

// Copies a double-terminated list with Windows' truncation (size - 2 when it does not fit).
DWORD CopyList(const std::u16string& list, LPWSTR buffer, DWORD size) {
    // Size must not be 0, which GetString ensures. Size 1 has no room for two terminators and is
    // handled apart, because size - 2 would wrap.
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    if (list.size() + 1 <= size) {
        std::copy(list.begin(), list.end(), buffer);
        buffer[list.size()] = 0;
        if (list.empty())
            buffer[1] = 0;  // an empty list is still double-terminated
        return DWORD(list.size());
    }
    // Keeps room for both terminators even if the cut falls inside a name. The list "a\0b\0" has 4
    // characters: size 5 takes it whole and returns 4, size 4 keeps "a\0" and returns 2.
    std::copy_n(list.begin(), size - 2, buffer);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
}

// Needs a size of at least 1, or size - 1 wraps. "hello" into a buffer of 4 gives "hel" and
// returns 3.
DWORD CopyValue(std::u16string_view value, LPWSTR buffer, DWORD size) {
    const size_t n = std::min(value.size(), size_t(size - 1));
    std::copy_n(value.begin(), n, buffer);
    buffer[n] = 0;
    return DWORD(n);
}

}  // namespace

Document Parse(std::string_view bytes) {
    Document doc;
    // The bytes FF FE mark little-endian UTF-16; anything else is read as one ANSI character per
    // byte. The mark is kept in prefix so that it is written back.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        doc.utf16 = true;
        doc.prefix = std::string(bytes.substr(0, 2));
        bytes.remove_prefix(2);
        // An odd last byte is set aside, so that the loop can read bytes in pairs without passing
        // the end; Serialize puts it back.
        if (bytes.size() % 2) {
            doc.tail = std::string(bytes.substr(bytes.size() - 1));
            bytes.remove_suffix(1);
        }
    }
    const size_t unit = doc.utf16 ? 2 : 1;
    size_t start = 0;
    Line line;
    for (size_t i = 0; i < bytes.size(); i += unit) {
        const char16_t c =
            doc.utf16 ? char16_t(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8))
                      : hx::wdk::AnsiToWide(static_cast<unsigned char>(bytes[i]));
        if (c == u'\n') {
            // The raw bytes include the line end, while text has neither the newline nor the
            // carriage return before it.
            line.raw = std::string(bytes.substr(start, i + unit - start));
            if (!line.text.empty() && line.text.back() == u'\r')
                line.text.pop_back();
            doc.lines.push_back(std::move(line));
            line = Line();
            start = i + unit;
            continue;
        }
        line.text.push_back(c);
    }
    // A last line without a newline is kept as it is. A file that ends in a newline does not gain
    // an empty line here.
    if (start < bytes.size()) {
        line.raw = std::string(bytes.substr(start));
        if (!line.text.empty() && line.text.back() == u'\r')
            line.text.pop_back();
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

// A document that was parsed and not changed gives back exactly the bytes it came from.
std::string Serialize(const Document& doc) {
    std::string out = doc.prefix;
    for (const Line& l : doc.lines)
        out += l.raw;
    out += doc.tail;
    return out;
}

// A key with nothing after its equals sign is found with an empty value, which differs from false.
// On false the output is not touched.
bool Find(const Document& doc, std::u16string_view app, std::u16string_view key,
          std::u16string* value) {
    size_t first, end;
    if (!SectionRange(doc, app, &first, &end))
        return false;
    const size_t i = KeyIndex(doc, first, end, key);
    if (i == SIZE_MAX)
        return false;
    std::u16string_view k, v;
    KeyLine(doc.lines[i].text, &k, &v);
    *value = std::u16string(Unquote(v));
    return true;
}

// A null doc acts as an empty file. The count returned leaves out the final terminator, and a null
// app lists the sections even when a key is given.
DWORD GetString(const Document* doc, LPCWSTR app, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer,
                DWORD size) {
    if (!buffer || size == 0)
        return 0;
    if (!app || !key) {
        // The names of the sections, or of the section's keys, as a double-terminated list.
        std::u16string list;
        if (doc) {
            size_t first = 0, end = doc->lines.size();
            bool have = true;
            if (app)
                have = SectionRange(*doc, app, &first, &end);
            if (have) {
                for (size_t i = app ? first + 1 : 0; i < end; ++i) {
                    std::u16string_view name, value;
                    if (!app ? SectionName(doc->lines[i].text, &name)
                             : KeyLine(doc->lines[i].text, &name, &value)) {
                        list += name;
                        list += u'\0';
                    }
                }
            }
        }
        return CopyList(list, buffer, size);
    }
    std::u16string value;
    if (doc && Find(*doc, app, key, &value)) {
        // An empty stored value also ends here; the fallback is only for a key that was not found.
        SetError(ERROR_SUCCESS);
        return CopyValue(value, buffer, size);
    }
    std::u16string_view d = fallback ? std::u16string_view(fallback) : std::u16string_view();
    while (!d.empty() && d.back() == u' ')
        d.remove_suffix(1);  // Windows trims the default's trailing blanks
    // The last error is the only sign that the result is the fallback, since the text alone could
    // equal a stored value.
    SetError(ERROR_FILE_NOT_FOUND);
    return CopyValue(d, buffer, size);
}

// Stops at the first character that is not a digit and never fails: "12abc" gives 12, "0x10" and
// "abc" give 0, and "-5" gives 4294967291, the same bits as -5.
UINT ParseInt(std::u16string_view v) {
    size_t i = 0;
    while (i < v.size() && Blank(v[i]))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) {
        negative = v[i] == u'-';
        ++i;
    }
    uint32_t n = 0;
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i)
        n = n * 10u + uint32_t(v[i] - u'0');  // wraps as Windows' does
    return negative ? UINT(0u - n) : UINT(n);
}

// A null key deletes the section, a null value deletes the key. False means that there was nothing
// to delete and the document is unchanged.
bool Write(Document* doc, std::u16string_view app, LPCWSTR key, LPCWSTR value) {
    size_t first = 0, end = 0;
    const bool have = SectionRange(*doc, app, &first, &end);
    if (!key) {
        if (!have)
            return false;
        // Takes the header and everything down to the next header, comments and blank lines
        // included.
        doc->lines.erase(doc->lines.begin() + std::ptrdiff_t(first),
                         doc->lines.begin() + std::ptrdiff_t(end));
        return true;
    }
    const size_t at = have ? KeyIndex(*doc, first, end, key) : SIZE_MAX;
    if (!value) {
        if (at == SIZE_MAX)
            return false;
        doc->lines.erase(doc->lines.begin() + std::ptrdiff_t(at));
        return true;
    }
    if (at != SIZE_MAX) {
        // In place: the key as the file spells it, the line's own line end.
        std::u16string_view k, v;
        KeyLine(doc->lines[at].text, &k, &v);
        // Copied because k points into the line that is replaced below. The blanks around the
        // equals sign are not kept: "Volume = 5" set to 7 becomes "Volume=7".
        std::u16string text(k);
        text += u'=';
        text += value;
        const std::string lineEnd = RawEnd(*doc, doc->lines[at].raw);
        doc->lines[at] = MakeLine(*doc, std::move(text), lineEnd);
        return true;
    }
    std::u16string text(key);
    text += u'=';
    text += value;
    // A last line without a line end would run into the line added after it: "a=1" and "b=2" would
    // become "a=1b=2".
    auto terminate = [&](size_t i) {
        if (i < doc->lines.size() && !EndsWithNewline(*doc, doc->lines[i].raw))
            doc->lines[i].raw += LineEnd(*doc);
    };
    if (have) {
        // After the section's last line that is not blank.
        size_t after = first;
        // Keeps the blank lines that separate sections below the new key. With "[A]", "x=1", "",
        // "[B]" the key goes in at index 2; in an empty section it follows the header.
        for (size_t i = first + 1; i < end; ++i) {
            if (!Trim(doc->lines[i].text).empty())
                after = i;
        }
        terminate(after);
        doc->lines.insert(doc->lines.begin() + std::ptrdiff_t(after + 1),
                          MakeLine(*doc, std::move(text), LineEnd(*doc)));
        return true;
    }
    if (!doc->lines.empty())
        terminate(doc->lines.size() - 1);
    std::u16string header = u"[";
    header += app;
    header += u']';
    doc->lines.push_back(MakeLine(*doc, std::move(header), LineEnd(*doc)));
    doc->lines.push_back(MakeLine(*doc, std::move(text), LineEnd(*doc)));
    return true;
}

}  // namespace hx::win32::ini

namespace hx::win32 {
namespace profile_detail {

// A bare file name is looked for in the Windows folder.
DWORD ResolveProfile(LPCWSTR fileName, ResolvedPath* path) {
    if (!fileName || !*fileName)
        return ERROR_FILE_NOT_FOUND;
    std::u16string name(fileName);
    // "app.ini" becomes "C:\Windows\app.ini"; a name holding a slash, backslash or colon goes to
    // ResolvePath as given.
    if (name.find_first_of(u"\\/:") == std::u16string::npos)
        name = u"C:\\Windows\\" + name;
    return ResolvePath(name, path);
}

// The file's bytes; false when it cannot be read (or is larger than any profile).
bool ReadAll(const std::string& host, std::string* out) {
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f)
        return false;
    char chunk[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Tested before appending, so out never grows past the limit. On false it may hold part of
        // the file, which callers must not use.
        if (out->size() + n > ini::kLargestFileBytes) {
            ok = false;
            break;
        }
        out->append(chunk, n);
    }
    std::fclose(f);
    return ok;
}

// Writes through a new file in the same folder and one rename, so that a failed write keeps the
// old file whole.
bool ReplaceFile(const std::string& host, const std::string& bytes) {
    // The name is fixed for each target, so two writers of one file must not run at once; the
    // mutex in WritePrivateProfileStringW ensures that within the process.
    std::string temp = host;
    temp += ".hxnew";
    struct stat st;
    const bool existed = stat(host.c_str(), &st) == 0;
    // Has to be tested here, because rename depends on the folder's permissions and would replace
    // a read-only file.
    if (existed && !(st.st_mode & S_IWUSR))
        return false;  // read-only
    // Asks for the old file's mode, since the new file takes its place. O_TRUNC drops what an
    // interrupted write may have left under this name.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        existed ? (st.st_mode & 07777) : 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    // One write call may take fewer bytes than asked, so the loop goes on from what was accepted.
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += size_t(w);
    }
    // On disk before the rename, so that a crash leaves the old file or the new one whole.
    if (fsync(fd) != 0) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    // Some file systems report a failed write only at close, so its result decides whether the old
    // file may be replaced.
    if (close(fd) != 0) {
        unlink(temp.c_str());
        return false;
    }
    BeforeRename(temp, host);
    if (rename(temp.c_str(), host.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace profile_detail
}  // namespace hx::win32

using namespace hx::win32;

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    ResolvedPath path;
    std::string bytes;
    // The order matters: the path's fields are read only after it was resolved. A missing or
    // unreadable file ends in the default, just like a missing key.
    const bool have = profile_detail::ResolveProfile(lpFileName, &path) == ERROR_SUCCESS &&
                      path.exists && !path.directory &&
                      profile_detail::ReadAll(path.host, &bytes);
    if (!have)
        return ini::GetString(nullptr, lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize);
    const ini::Document doc = ini::Parse(bytes);
    return ini::GetString(&doc, lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize);
}

// The default stands in for a missing file, section or key only. A key whose value has no leading
// number gives 0.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                           LPCWSTR lpFileName) {
    if (!lpAppName || !lpKeyName)
        return UINT(nDefault);
    ResolvedPath path;
    std::string bytes;
    if (profile_detail::ResolveProfile(lpFileName, &path) != ERROR_SUCCESS || !path.exists ||
        path.directory || !profile_detail::ReadAll(path.host, &bytes))
        return UINT(nDefault);
    std::u16string value;
    // The parsed document is a temporary that ends with this condition; value stays valid because
    // Find copies the text out.
    if (!ini::Find(ini::Parse(bytes), lpAppName, lpKeyName, &value))
        return UINT(nDefault);
    return ini::ParseInt(value);
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                LPCWSTR lpFileName) {
    if (!lpAppName)
        return lpKeyName || lpString ? Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE)
                                     : TRUE;  // all null: flush, and nothing is cached
    ResolvedPath path;
    DWORD e = profile_detail::ResolveProfile(lpFileName, &path);
    if (e != ERROR_SUCCESS)
        return Fail<BOOL>(e, FALSE);
    if (path.directory)
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    // One read, change and replace at a time: two threads' writes each keep the other's line,
    // and never share the new file.
    static std::mutex writing;
    std::lock_guard hold(writing);
    std::string bytes;
    // A file that exists but cannot be read must fail here. Taken as empty, it would be replaced
    // by one holding just the new key. A missing file does start out empty.
    if (path.exists && !profile_detail::ReadAll(path.host, &bytes))
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    ini::Document doc = ini::Parse(bytes);
    // Deleting what is not there succeeds without rewriting the file.
    if (!ini::Write(&doc, lpAppName, lpKeyName, lpString))
        return TRUE;  // nothing to delete
    if (!profile_detail::ReplaceFile(path.host, ini::Serialize(doc)))
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    return TRUE;
}

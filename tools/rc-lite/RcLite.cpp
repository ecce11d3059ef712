// rc-lite: compiles a resource script (the usual .rc form: ICON, CURSOR, BITMAP, DIALOG and
// DIALOGEX with their control statements, STRINGTABLE, DLGINIT, RCDATA and custom types such
// as REGISTRY, with #include, #define and conditional blocks) into the table a module carries
// (platform/win32/ResourceFormat.h), written as a C++ source file that the module links.
//
//   rc-lite INPUT.rc -o OUT.cpp [--module | --image NAME.exe] [--blob OUT.bin]
//           [--depfile OUT.d] [-I DIR]... [-D NAME[=VALUE]]...
//
// --module exports the table from a shared module; --image registers it for the program image
// of that file name. Scripts and the files they name are checked as they are read: a bad one
// stops the build with its file and line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/kernel32/ResourceFormat.h"

namespace rc_lite {

namespace fs = std::filesystem;
namespace rf = hx::win32::resource_format;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --- Preprocessing -------------------------------------------------------------------------------

struct Line {
    std::string text;
    std::string file;
    int number = 0;
};

struct Options {
    std::string input, output, blob, depfile, image;
    bool module = false;
    std::vector<std::string> includeDirs;
    std::map<std::string, std::string> defines;
};

// Headers of the platform SDK that scripts include; their constants are built in.
const std::set<std::string> kSystemHeaders = {"windows.h",  "winres.h",  "winresrc.h", "afxres.h",
                                              "commctrl.h", "winuser.h", "richedit.h", "dde.h",
                                              "winnt.h",    "afxres.rc", "atlres.h"};

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path + ": cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        // UTF-16 (little-endian, as resource editors save scripts): read as UTF-8.
        if (text.size() % 2)
            throw Error(path + ": UTF-16 text of an odd length");
        std::string utf8;
        for (size_t i = 2; i < text.size(); i += 2) {
            uint32_t c = static_cast<unsigned char>(text[i]) |
                         (uint32_t(static_cast<unsigned char>(text[i + 1])) << 8);
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < text.size()) {
                const uint32_t low = static_cast<unsigned char>(text[i + 2]) |
                                     (uint32_t(static_cast<unsigned char>(text[i + 3])) << 8);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            if (c >= 0xD800 && c < 0xE000)
                throw Error(path + ": UTF-16 text with a lone surrogate");
            if (c < 0x80) {
                utf8 += char(c);
            } else if (c < 0x800) {
                utf8 += char(0xC0 | (c >> 6));
                utf8 += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                utf8 += char(0xE0 | (c >> 12));
                utf8 += char(0x80 | ((c >> 6) & 0x3F));
                utf8 += char(0x80 | (c & 0x3F));
            } else {
                utf8 += char(0xF0 | (c >> 18));
                utf8 += char(0x80 | ((c >> 12) & 0x3F));
                utf8 += char(0x80 | ((c >> 6) & 0x3F));
                utf8 += char(0x80 | (c & 0x3F));
            }
        }
        return utf8;
    }
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.erase(0, 3);  // a UTF-8 byte-order mark
    return text;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path + ": cannot be read");
    std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    if (out.size() > 16u * 1024 * 1024)
        throw Error(path + ": larger than 16 MiB");
    return out;
}

// Removes comments, keeping line numbers (comments inside strings stay).
std::string StripComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool block = false, inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (block) {
            if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
                block = false;
                ++i;
            } else if (c == '\n') {
                out += '\n';
            }
            continue;
        }
        if (inString) {
            out += c;
            if (c == '"')
                inString = false;
            else if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '\n')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            out += '\n';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            block = true;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

class Preprocessor {
public:
    explicit Preprocessor(Options& options) : options_(options) {}

    std::vector<Line> Run(const std::string& path) {
        Process(path, false, 0);
        return std::move(lines_);
    }
    const std::vector<std::string>& Files() const { return files_; }
    std::map<std::string, std::string>& Defines() { return options_.defines; }

    // Resolves a file the script names, from the script's folder or the include folders.
    std::string Locate(const std::string& name, const std::string& from) const {
        fs::path p(name);
        if (p.is_absolute())
            return fs::exists(p) ? p.string() : std::string();
        std::vector<fs::path> dirs{fs::path(from).parent_path()};
        for (const auto& d : options_.includeDirs)
            dirs.emplace_back(d);
        for (const auto& d : dirs) {
            fs::path candidate = d / p;
            if (fs::exists(candidate))
                return candidate.string();
        }
        return {};
    }

    // Evaluates a #if expression.
    long long Condition(const std::string& text, const std::string& where);

private:
    struct Cond {
        bool active;     // this branch is taken
        bool taken;      // some branch was taken
        bool outerLive;  // the enclosing block is live
    };

    bool Live() const {
        return conds_.empty() || (conds_.back().active && conds_.back().outerLive);
    }

    void Process(const std::string& path, bool headerOnly, int depth) {
        if (depth > 32)
            throw Error(path + ": includes nested too deeply");
        files_.push_back(path);
        const std::string text = StripComments(ReadText(path));
        std::istringstream in(text);
        std::string raw;
        int number = 0;
        const size_t condDepth = conds_.size();
        while (std::getline(in, raw)) {
            ++number;
            // Continued lines.
            while (!raw.empty() && raw.back() == '\\') {
                raw.pop_back();
                std::string next;
                if (!std::getline(in, next))
                    break;
                ++number;
                raw += next;
            }
            const std::string where = path + ":" + std::to_string(number);
            const std::string t = Trim(raw);
            if (!t.empty() && t[0] == '#') {
                Directive(Trim(t.substr(1)), path, where, depth);
                continue;
            }
            if (!Live() || headerOnly)
                continue;
            lines_.push_back(Line{raw, path, number});
        }
        if (conds_.size() != condDepth)
            throw Error(path + ":" + std::to_string(number) +
                        ": a conditional block is not closed");
    }

    void Directive(const std::string& d, const std::string& path, const std::string& where,
                   int depth) {
        size_t sp = d.find_first_of(" \t");
        const std::string word = d.substr(0, sp);
        const std::string rest = sp == std::string::npos ? std::string() : Trim(d.substr(sp));
        if (word == "ifdef" || word == "ifndef") {
            const bool def = options_.defines.count(rest) != 0;
            const bool on = word == "ifdef" ? def : !def;
            conds_.push_back(Cond{on, on, Live()});
        } else if (word == "if") {
            const bool live = Live();
            const bool on = live && Condition(rest, where) != 0;
            conds_.push_back(Cond{on, on, live});
        } else if (word == "elif") {
            if (conds_.empty())
                throw Error(where + ": #elif without #if");
            Cond& c = conds_.back();
            const bool on = !c.taken && c.outerLive && Condition(rest, where) != 0;
            c.active = on;
            c.taken = c.taken || on;
        } else if (word == "else") {
            if (conds_.empty())
                throw Error(where + ": #else without #if");
            Cond& c = conds_.back();
            c.active = !c.taken;
            c.taken = true;
        } else if (word == "endif") {
            if (conds_.empty())
                throw Error(where + ": #endif without #if");
            conds_.pop_back();
        } else if (!Live()) {
            return;
        } else if (word == "define") {
            size_t e = rest.find_first_of(" \t(");
            const std::string name = rest.substr(0, e);
            if (name.empty())
                throw Error(where + ": #define without a name");
            if (e != std::string::npos && rest[e] == '(')
                return;  // function-like macros play no part in resources
            options_.defines[name] = e == std::string::npos ? std::string() : Trim(rest.substr(e));
        } else if (word == "undef") {
            options_.defines.erase(rest);
        } else if (word == "include") {
            if (rest.size() < 2 || !((rest.front() == '"' && rest.back() == '"') ||
                                     (rest.front() == '<' && rest.back() == '>')))
                throw Error(where + ": #include needs a quoted or bracketed name");
            const std::string name = rest.substr(1, rest.size() - 2);
            const std::string found = Locate(name, path);
            if (found.empty()) {
                if (kSystemHeaders.count(Lower(fs::path(name).filename().string())))
                    return;
                throw Error(where + ": " + name + " is not found");
            }
            const std::string ext = Lower(fs::path(found).extension().string());
            Process(found, ext == ".h" || ext == ".hpp" || ext == ".c", depth + 1);
        } else if (word == "pragma" || word == "error" || word == "line") {
            if (word == "error")
                throw Error(where + ": #error " + rest);
        } else {
            throw Error(where + ": unknown directive #" + word);
        }
    }

    Options& options_;
    std::vector<Line> lines_;
    std::vector<Cond> conds_;
    std::vector<std::string> files_;
};

// --- Tokens -------------------------------------------------------------------------------------

enum class Tok { Ident, Number, String, Punct, End };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, punctuation, or the string's bytes (UTF-8)
    long long value = 0;
    bool wide = false;  // L"..."
    bool longSuffix = false;
    std::string where;
};

std::vector<Token> Tokenize(const std::vector<Line>& lines) {
    std::vector<Token> out;
    for (const Line& line : lines) {
        const std::string& s = line.text;
        const std::string where = line.file + ":" + std::to_string(line.number);
        size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            Token t;
            t.where = where;
            if (c == '"' || ((c == 'L' || c == 'l') && i + 1 < s.size() && s[i + 1] == '"')) {
                t.kind = Tok::String;
                t.wide = c != '"';
                i += t.wide ? 2 : 1;
                bool closed = false;
                while (i < s.size()) {
                    char ch = s[i++];
                    if (ch == '"') {
                        if (i < s.size() && s[i] == '"') {  // "" is a quote
                            t.text += '"';
                            ++i;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    if (ch == '\\' && i < s.size()) {
                        char e = s[i++];
                        switch (e) {
                            case 'n':
                                t.text += '\n';
                                break;
                            case 't':
                                t.text += '\t';
                                break;
                            case 'r':
                                t.text += '\r';
                                break;
                            case 'a':
                                t.text += '\a';
                                break;
                            case '\\':
                                t.text += '\\';
                                break;
                            case '"':
                                t.text += '"';
                                break;
                            case 'x':
                            case 'X': {
                                int v = 0, n = 0;
                                while (i < s.size() && n < 4 &&
                                       std::isxdigit(static_cast<unsigned char>(s[i]))) {
                                    v = v * 16 + std::stoi(std::string(1, s[i]), nullptr, 16);
                                    ++i;
                                    ++n;
                                }
                                if (n == 0)
                                    throw Error(where + ": \\x without hex digits");
                                t.text += char(v & 0xFF);
                                break;
                            }
                            default:
                                if (e >= '0' && e <= '7') {
                                    int v = e - '0', n = 1;
                                    while (i < s.size() && n < 3 && s[i] >= '0' && s[i] <= '7') {
                                        v = v * 8 + (s[i] - '0');
                                        ++i;
                                        ++n;
                                    }
                                    t.text += char(v & 0xFF);
                                } else {
                                    t.text += '\\';
                                    t.text += e;
                                }
                        }
                        continue;
                    }
                    t.text += ch;
                }
                if (!closed)
                    throw Error(where + ": string not closed");
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                t.kind = Tok::Number;
                size_t j = i;
                int base = 10;
                if (c == '0' && j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
                    base = 16;
                    j += 2;
                }
                unsigned long long v = 0;
                size_t digits = 0;
                while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) {
                    const char d = s[j];
                    int dv = std::isdigit(static_cast<unsigned char>(d))
                                 ? d - '0'
                                 : (std::tolower(d) - 'a' + 10);
                    if (dv >= base)
                        throw Error(where + ": bad digit in a number");
                    v = v * unsigned(base) + unsigned(dv);
                    if (v > 0xFFFFFFFFull)
                        throw Error(where + ": number beyond 32 bits");
                    ++j;
                    ++digits;
                }
                if (digits == 0)
                    throw Error(where + ": bad number");
                while (j < s.size() && (s[j] == 'L' || s[j] == 'l' || s[j] == 'U' || s[j] == 'u')) {
                    if (s[j] == 'L' || s[j] == 'l')
                        t.longSuffix = true;
                    ++j;
                }
                t.value = (long long)v;
                t.text = s.substr(i, j - i);
                i = j;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                t.kind = Tok::Ident;
                size_t j = i;
                while (j < s.size() &&
                       (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                    ++j;
                t.text = s.substr(i, j - i);
                i = j;
            } else if (std::strchr(",|()+-~&{}!*/<>=", c)) {
                t.kind = Tok::Punct;
                t.text = std::string(1, c);
                ++i;
            } else {
                throw Error(where + ": unexpected character '" + std::string(1, c) + "'");
            }
            out.push_back(std::move(t));
        }
    }
    return out;
}

// --- Constants the scripts name ------------------------------------------------------------------

const std::map<std::string, long long>& BuiltIns() {
    static const std::map<std::string, long long> k = {
        {"WS_OVERLAPPED", 0},
        {"WS_POPUP", 0x80000000LL},
        {"WS_CHILD", 0x40000000},
        {"WS_MINIMIZE", 0x20000000},
        {"WS_VISIBLE", 0x10000000},
        {"WS_DISABLED", 0x08000000},
        {"WS_CLIPSIBLINGS", 0x04000000},
        {"WS_CLIPCHILDREN", 0x02000000},
        {"WS_MAXIMIZE", 0x01000000},
        {"WS_CAPTION", 0x00C00000},
        {"WS_BORDER", 0x00800000},
        {"WS_DLGFRAME", 0x00400000},
        {"WS_VSCROLL", 0x00200000},
        {"WS_HSCROLL", 0x00100000},
        {"WS_SYSMENU", 0x00080000},
        {"WS_THICKFRAME", 0x00040000},
        {"WS_GROUP", 0x00020000},
        {"WS_TABSTOP", 0x00010000},
        {"WS_MINIMIZEBOX", 0x00020000},
        {"WS_MAXIMIZEBOX", 0x00010000},
        {"WS_OVERLAPPEDWINDOW", 0x00CF0000},
        {"WS_POPUPWINDOW", 0x80880000LL},
        {"WS_CHILDWINDOW", 0x40000000},
        {"WS_EX_DLGMODALFRAME", 0x1},
        {"WS_EX_NOPARENTNOTIFY", 0x4},
        {"WS_EX_TOPMOST", 0x8},
        {"WS_EX_ACCEPTFILES", 0x10},
        {"WS_EX_TRANSPARENT", 0x20},
        {"WS_EX_MDICHILD", 0x40},
        {"WS_EX_TOOLWINDOW", 0x80},
        {"WS_EX_WINDOWEDGE", 0x100},
        {"WS_EX_CLIENTEDGE", 0x200},
        {"WS_EX_CONTEXTHELP", 0x400},
        {"WS_EX_RIGHT", 0x1000},
        {"WS_EX_LEFT", 0},
        {"WS_EX_RTLREADING", 0x2000},
        {"WS_EX_LEFTSCROLLBAR", 0x4000},
        {"WS_EX_CONTROLPARENT", 0x10000},
        {"WS_EX_STATICEDGE", 0x20000},
        {"WS_EX_APPWINDOW", 0x40000},
        {"WS_EX_LAYERED", 0x80000},
        {"WS_EX_NOACTIVATE", 0x08000000},
        {"DS_ABSALIGN", 0x1},
        {"DS_SYSMODAL", 0x2},
        {"DS_LOCALEDIT", 0x20},
        {"DS_SETFONT", 0x40},
        {"DS_MODALFRAME", 0x80},
        {"DS_NOIDLEMSG", 0x100},
        {"DS_SETFOREGROUND", 0x200},
        {"DS_3DLOOK", 0x4},
        {"DS_FIXEDSYS", 0x8},
        {"DS_NOFAILCREATE", 0x10},
        {"DS_CONTROL", 0x400},
        {"DS_CENTER", 0x800},
        {"DS_CENTERMOUSE", 0x1000},
        {"DS_CONTEXTHELP", 0x2000},
        {"DS_SHELLFONT", 0x48},
        {"SS_LEFT", 0},
        {"SS_CENTER", 1},
        {"SS_RIGHT", 2},
        {"SS_ICON", 3},
        {"SS_BLACKRECT", 4},
        {"SS_GRAYRECT", 5},
        {"SS_WHITERECT", 6},
        {"SS_BLACKFRAME", 7},
        {"SS_SIMPLE", 0xB},
        {"SS_LEFTNOWORDWRAP", 0xC},
        {"SS_OWNERDRAW", 0xD},
        {"SS_BITMAP", 0xE},
        {"SS_ETCHEDHORZ", 0x10},
        {"SS_ETCHEDVERT", 0x11},
        {"SS_ETCHEDFRAME", 0x12},
        {"SS_NOPREFIX", 0x80},
        {"SS_NOTIFY", 0x100},
        {"SS_CENTERIMAGE", 0x200},
        {"SS_REALSIZEIMAGE", 0x800},
        {"SS_SUNKEN", 0x1000},
        {"BS_PUSHBUTTON", 0},
        {"BS_DEFPUSHBUTTON", 1},
        {"BS_CHECKBOX", 2},
        {"BS_AUTOCHECKBOX", 3},
        {"BS_RADIOBUTTON", 4},
        {"BS_3STATE", 5},
        {"BS_AUTO3STATE", 6},
        {"BS_GROUPBOX", 7},
        {"BS_USERBUTTON", 8},
        {"BS_AUTORADIOBUTTON", 9},
        {"BS_PUSHBOX", 0xA},
        {"BS_OWNERDRAW", 0xB},
        {"BS_LEFTTEXT", 0x20},
        {"BS_ICON", 0x40},
        {"BS_BITMAP", 0x80},
        {"BS_LEFT", 0x100},
        {"BS_RIGHT", 0x200},
        {"BS_CENTER", 0x300},
        {"BS_TOP", 0x400},
        {"BS_BOTTOM", 0x800},
        {"BS_VCENTER", 0xC00},
        {"BS_PUSHLIKE", 0x1000},
        {"BS_MULTILINE", 0x2000},
        {"BS_NOTIFY", 0x4000},
        {"BS_FLAT", 0x8000},
        {"ES_LEFT", 0},
        {"ES_CENTER", 1},
        {"ES_RIGHT", 2},
        {"ES_MULTILINE", 4},
        {"ES_UPPERCASE", 8},
        {"ES_LOWERCASE", 0x10},
        {"ES_PASSWORD", 0x20},
        {"ES_AUTOVSCROLL", 0x40},
        {"ES_AUTOHSCROLL", 0x80},
        {"ES_NOHIDESEL", 0x100},
        {"ES_READONLY", 0x800},
        {"ES_WANTRETURN", 0x1000},
        {"ES_NUMBER", 0x2000},
        {"CBS_SIMPLE", 1},
        {"CBS_DROPDOWN", 2},
        {"CBS_DROPDOWNLIST", 3},
        {"CBS_OWNERDRAWFIXED", 0x10},
        {"CBS_AUTOHSCROLL", 0x40},
        {"CBS_SORT", 0x100},
        {"CBS_HASSTRINGS", 0x200},
        {"CBS_NOINTEGRALHEIGHT", 0x400},
        {"LBS_NOTIFY", 1},
        {"LBS_SORT", 2},
        {"LBS_NOREDRAW", 4},
        {"LBS_MULTIPLESEL", 8},
        {"LBS_OWNERDRAWFIXED", 0x10},
        {"LBS_HASSTRINGS", 0x40},
        {"LBS_USETABSTOPS", 0x80},
        {"LBS_NOINTEGRALHEIGHT", 0x100},
        {"LBS_EXTENDEDSEL", 0x800},
        {"LBS_STANDARD", 0x00A00003},
        {"SBS_HORZ", 0},
        {"SBS_VERT", 1},
        {"TBS_HORZ", 0},
        {"TBS_VERT", 2},
        {"TBS_AUTOTICKS", 1},
        {"TBS_NOTICKS", 0x10},
        {"TBS_BOTH", 8},
        {"PBS_SMOOTH", 1},
        {"IDOK", 1},
        {"IDCANCEL", 2},
        {"IDABORT", 3},
        {"IDRETRY", 4},
        {"IDIGNORE", 5},
        {"IDYES", 6},
        {"IDNO", 7},
        {"IDCLOSE", 8},
        {"IDHELP", 9},
        {"IDC_STATIC", -1},
        {"LANG_NEUTRAL", 0},
        {"LANG_ENGLISH", 9},
        {"LANG_GERMAN", 7},
        {"LANG_FRENCH", 0xC},
        {"LANG_JAPANESE", 0x11},
        {"LANG_CHINESE", 4},
        {"LANG_KOREAN", 0x12},
        {"SUBLANG_NEUTRAL", 0},
        {"SUBLANG_DEFAULT", 1},
        {"SUBLANG_SYS_DEFAULT", 2},
        {"SUBLANG_ENGLISH_US", 1},
        {"SUBLANG_ENGLISH_UK", 2},
        {"SUBLANG_GERMAN", 1},
        {"SUBLANG_FRENCH", 1},
        {"SUBLANG_JAPANESE_JAPAN", 1},
        {"SUBLANG_KOREAN", 1},
        {"SUBLANG_CHINESE_SIMPLIFIED", 2},
        {"SUBLANG_CHINESE_TRADITIONAL", 1},
        {"WM_USER", 0x400},
        {"FW_NORMAL", 400},
        {"FW_BOLD", 700},
        {"DEFAULT_CHARSET", 1},
        {"ANSI_CHARSET", 0},
    };
    return k;
}

// --- Parsing ------------------------------------------------------------------------------------

struct Key {
    bool named = false;
    uint16_t id = 0;
    std::u16string name;
    bool operator<(const Key& o) const {
        if (named != o.named)
            return !named;  // ordinals first
        return named ? name < o.name : id < o.id;
    }
    bool operator==(const Key& o) const {
        return named == o.named && (named ? name == o.name : id == o.id);
    }
};

struct Resource {
    Key type, name;
    uint16_t language = 0;
    std::vector<uint8_t> data;
    std::string where;
};

std::u16string Utf16(const std::string& utf8, const std::string& where) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c >> 3) == 30) {
            cp = c & 0x07;
            n = 4;
        } else {
            throw Error(where + ": text is not UTF-8");
        }
        if (i + n > utf8.size())
            throw Error(where + ": text is not UTF-8");
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(utf8[i + k]);
            if ((d >> 6) != 2)
                throw Error(where + ": text is not UTF-8");
            cp = (cp << 6) | (d & 0x3F);
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

class Writer {
public:
    void U8(uint8_t v) { b.push_back(v); }
    void U16(uint32_t v) {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Text(const std::u16string& s) {
        for (char16_t c : s)
            U16(c);
        U16(0);
    }
    void Align(size_t n) {
        while (b.size() % n)
            U8(0);
    }
    std::vector<uint8_t> b;
};

class Parser {
public:
    Parser(std::vector<Token> tokens, Preprocessor& pp) : t_(std::move(tokens)), pp_(pp) {}

    std::vector<Resource> Run() {
        while (!AtEnd())
            Statement();
        FlushStrings();
        return std::move(out_);
    }

private:
    // Tokens.
    bool AtEnd() const { return i_ >= t_.size(); }
    const Token& Peek(size_t k = 0) const {
        static const Token end;
        return i_ + k < t_.size() ? t_[i_ + k] : end;
    }
    std::string Where() const {
        if (!AtEnd())
            return Peek().where;
        return t_.empty() ? std::string("end of script") : t_.back().where;
    }
    const Token& Next() {
        if (AtEnd())
            throw Error(Where() + ": unexpected end of script");
        return t_[i_++];
    }
    bool IsWord(const char* w, size_t k = 0) const {
        const Token& t = Peek(k);
        return t.kind == Tok::Ident && Upper(t.text) == w;
    }
    bool IsPunct(char c, size_t k = 0) const {
        const Token& t = Peek(k);
        return t.kind == Tok::Punct && t.text[0] == c;
    }
    bool Comma() {
        if (IsPunct(',')) {
            ++i_;
            return true;
        }
        return false;
    }
    void ExpectComma() {
        if (!Comma())
            throw Error(Where() + ": ',' expected");
    }
    bool IsBegin() const { return IsWord("BEGIN") || IsPunct('{'); }
    bool IsEndWord() const { return IsWord("END") || IsPunct('}'); }
    void ExpectBegin() {
        if (!IsBegin())
            throw Error(Where() + ": BEGIN expected");
        ++i_;
    }
    std::string String() {
        const Token& t = Next();
        if (t.kind != Tok::String)
            throw Error(t.where + ": a quoted text expected");
        std::string s = t.text;
        while (Peek().kind == Tok::String)  // adjacent texts join
            s += Next().text;
        return s;
    }

    // Expressions: numbers, names of constants, | + - & ~ NOT and parentheses, evaluated left to
    // right as the resource compiler does.
    long long Primary(int depth) {
        if (depth > 64)
            throw Error(Where() + ": expression nested too deeply");
        const Token& t = Next();
        if (t.kind == Tok::Number)
            return t.value;
        if (t.kind == Tok::Punct && t.text == "(") {
            long long v = Expr(depth + 1);
            if (!IsPunct(')'))
                throw Error(Where() + ": ')' expected");
            ++i_;
            return v;
        }
        if (t.kind == Tok::Punct && t.text == "-")
            return -Primary(depth + 1);
        if (t.kind == Tok::Punct && t.text == "~")
            return ~Primary(depth + 1);
        if (t.kind == Tok::Ident)
            return Constant(t.text, t.where, depth);
        throw Error(t.where + ": a number expected");
    }

    long long Constant(const std::string& name, const std::string& where, int depth) {
        auto d = pp_.Defines().find(name);
        if (d != pp_.Defines().end()) {
            if (depth > 32)
                throw Error(where + ": " + name + " is defined in terms of itself");
            Line line{d->second, where, 0};
            std::vector<Token> toks = Tokenize({line});
            if (toks.empty())
                throw Error(where + ": " + name + " has no value");
            Parser sub(std::move(toks), pp_);
            long long v = sub.Expr(depth + 1);
            if (!sub.AtEnd())
                throw Error(where + ": " + name + " is not a number");
            return v;
        }
        auto b = BuiltIns().find(name);
        if (b != BuiltIns().end())
            return b->second;
        throw Error(where + ": " + name + " is not defined");
    }

public:
    long long Expr(int depth = 0) {
        long long v;
        if (IsWord("NOT")) {
            ++i_;
            v = ~Primary(depth);
        } else {
            v = Primary(depth);
        }
        for (;;) {
            if (IsPunct('|')) {
                ++i_;
                if (IsWord("NOT")) {
                    ++i_;
                    v &= ~Primary(depth);
                } else {
                    v |= Primary(depth);
                }
            } else if (IsPunct('+')) {
                ++i_;
                v += Primary(depth);
            } else if (IsPunct('-')) {
                ++i_;
                v -= Primary(depth);
            } else if (IsPunct('&')) {
                ++i_;
                v &= Primary(depth);
            } else if (IsWord("NOT")) {
                ++i_;
                v &= ~Primary(depth);
            } else {
                return v;
            }
        }
    }

    // A style: the statement's defaults changed by the script's expression ("| NOT WS_TABSTOP"
    // clears a default).
    uint32_t Style(uint32_t defaults) {
        long long v = defaults;
        auto term = [&] {
            if (IsWord("NOT")) {
                ++i_;
                v &= ~Primary(0);
            } else {
                v |= Primary(0);
            }
        };
        term();
        while (IsPunct('|') || IsWord("NOT")) {
            if (IsPunct('|'))
                ++i_;
            term();
        }
        return uint32_t(v);
    }

private:
    long long Number() { return Expr(); }
    int16_t Coord() {
        long long v = Expr();
        if (v < -32768 || v > 32767)
            throw Error(Where() + ": coordinate out of range");
        return int16_t(v);
    }

    // A resource's name or type: a number or defined constant, else a name (upper case).
    Key NameKey() {
        const Token& t = Peek();
        Key k;
        if (t.kind == Tok::String) {
            Next();
            k.named = true;
            k.name = Utf16(Upper(t.text), t.where);
        } else if (t.kind == Tok::Ident && !pp_.Defines().count(t.text) &&
                   !BuiltIns().count(t.text)) {
            Next();
            k.named = true;
            k.name = Utf16(Upper(t.text), t.where);
        } else {
            long long v = Expr();
            if (v < 1 || v > 0xFFFF)
                throw Error(t.where + ": a resource id must lie in 1..65535");
            k.id = uint16_t(v);
        }
        if (k.named && (k.name.empty() || k.name.size() > rf::kMaxNameLength))
            throw Error(t.where + ": a resource name must have 1 to 256 characters");
        return k;
    }

    static Key Ordinal(uint16_t id) {
        Key k;
        k.id = id;
        return k;
    }

    void Add(Key type, Key name, std::vector<uint8_t> data, const std::string& where) {
        for (const Resource& r : out_)
            if (r.type == type && r.name == name && r.language == language_)
                throw Error(where + ": a resource of this type and name is already defined");
        out_.push_back(Resource{type, name, language_, std::move(data), where});
    }

    void SkipMemoryFlags() {
        static const std::set<std::string> flags = {"PRELOAD",     "LOADONCALL", "MOVEABLE",
                                                    "DISCARDABLE", "PURE",       "IMPURE",
                                                    "SHARED",      "NONSHARED",  "FIXED"};
        while (Peek().kind == Tok::Ident && flags.count(Upper(Peek().text)))
            ++i_;
    }

    std::string FileArgument() {
        const std::string where = Where();
        const std::string name = String();
        const std::string file = where.substr(0, where.rfind(':'));
        const std::string found = pp_.Locate(name, file);
        if (found.empty())
            throw Error(where + ": " + name + " is not found");
        files_.push_back(found);
        return found;
    }

    void Statement() {
        const std::string where = Where();
        if (IsWord("LANGUAGE")) {
            ++i_;
            long long primary = Number();
            ExpectComma();
            long long sub = Number();
            if (primary < 0 || primary > 0x3FF || sub < 0 || sub > 0x3F)
                throw Error(where + ": bad LANGUAGE");
            language_ = uint16_t((sub << 10) | primary);
            return;
        }
        if (IsWord("STRINGTABLE")) {
            ++i_;
            StringTable();
            return;
        }
        const Key name = NameKey();
        const Token& typeTok = Next();
        std::string type;
        if (typeTok.kind == Tok::Ident)
            type = Upper(typeTok.text);
        else if (typeTok.kind == Tok::String)
            type = "\"";
        else if (typeTok.kind == Tok::Number)
            type = "#";
        else
            throw Error(typeTok.where + ": a resource type expected");
        if (type == "ICON" || type == "CURSOR") {
            SkipMemoryFlags();
            IconGroup(name, type == "CURSOR", FileArgument(), where);
        } else if (type == "BITMAP") {
            SkipMemoryFlags();
            std::vector<uint8_t> bytes = ReadBytes(FileArgument());
            if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M')
                throw Error(where + ": not a BMP file");
            bytes.erase(bytes.begin(), bytes.begin() + 14);  // the file header stays behind
            Add(Ordinal(rf::kBitmap), name, std::move(bytes), where);
        } else if (type == "DIALOG" || type == "DIALOGEX") {
            Dialog(name, type == "DIALOGEX", where);
        } else if (type == "DLGINIT") {
            SkipMemoryFlags();
            Add(Ordinal(rf::kDlgInit), name, RawData(), where);
        } else if (type == "VERSIONINFO" || type == "MENU" || type == "MENUEX" ||
                   type == "ACCELERATORS" || type == "TOOLBAR" || type == "TEXTINCLUDE" ||
                   type == "DESIGNINFO" || type == "AFX_DIALOG_LAYOUT") {
            // Not carried: skip the statement's options and its block.
            while (!AtEnd() && !IsBegin())
                ++i_;
            SkipBlock();
        } else {
            // RCDATA and custom types (REGISTRY, "PNG", 300): a file or a block of raw data.
            Key t;
            if (type == "RCDATA") {
                t = Ordinal(rf::kRcData);
            } else if (typeTok.kind == Tok::Number) {
                if (typeTok.value < 1 || typeTok.value > 0xFFFF)
                    throw Error(where + ": a resource type must lie in 1..65535");
                t = Ordinal(uint16_t(typeTok.value));
            } else {
                t.named = true;
                t.name = Utf16(Upper(typeTok.text), typeTok.where);
                if (t.name.empty() || t.name.size() > rf::kMaxNameLength)
                    throw Error(where + ": a type name must have 1 to 256 characters");
            }
            SkipMemoryFlags();
            if (Peek().kind == Tok::String)
                Add(t, name, ReadBytes(FileArgument()), where);
            else
                Add(t, name, RawData(), where);
        }
    }

    void SkipBlock() {
        ExpectBegin();
        int depth = 1;
        while (depth > 0) {
            if (IsBegin())
                ++depth;
            else if (IsEndWord())
                --depth;
            Next();
        }
    }

    // Raw data: numbers are 16-bit words (32-bit with an L suffix), texts their bytes.
    std::vector<uint8_t> RawData() {
        ExpectBegin();
        Writer w;
        while (!IsEndWord()) {
            const Token& t = Peek();
            if (t.kind == Tok::String) {
                Next();
                if (t.wide) {
                    for (char16_t c : Utf16(t.text, t.where))
                        w.U16(c);
                } else {
                    for (char c : t.text)
                        w.U8(uint8_t(c));
                }
            } else {
                const bool isLong = t.kind == Tok::Number && t.longSuffix;
                long long v = Expr();
                if (isLong)
                    w.U32(uint32_t(v));
                else
                    w.U16(uint32_t(v) & 0xFFFF);
            }
            Comma();
        }
        Next();
        return std::move(w.b);
    }

    void StringTable() {
        while (!AtEnd() && !IsBegin())
            ++i_;  // memory flags, CHARACTERISTICS and the like
        ExpectBegin();
        while (!IsEndWord()) {
            const std::string where = Where();
            long long id = Number();
            Comma();
            const std::u16string text = Utf16(String(), where);
            if (id < 0 || id > 0xFFFF)
                throw Error(where + ": a string id must lie in 0..65535");
            if (text.size() > 0xFFFF)
                throw Error(where + ": string too long");
            auto& table = strings_[language_];
            if (table.count(uint16_t(id)))
                throw Error(where + ": string " + std::to_string(id) + " is already defined");
            table[uint16_t(id)] = text;
        }
        Next();
    }

    void FlushStrings() {
        for (auto& [lang, table] : strings_) {
            std::map<uint16_t, std::vector<const std::u16string*>> blocks;
            for (auto& [id, text] : table) {
                auto& b = blocks[uint16_t((id >> 4) + 1)];
                b.resize(16, nullptr);
                b[id & 15] = &text;
            }
            for (auto& [block, texts] : blocks) {
                Writer w;
                for (const std::u16string* s : texts) {
                    w.U16(s ? uint32_t(s->size()) : 0);
                    if (s)
                        for (char16_t c : *s)
                            w.U16(c);
                }
                const uint16_t saved = language_;
                language_ = lang;
                Add(Ordinal(rf::kString), Ordinal(block), std::move(w.b), "STRINGTABLE");
                language_ = saved;
            }
        }
    }

    static uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
        return uint16_t(b[at] | (b[at + 1] << 8));
    }
    static uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(Le16(b, at)) | (uint32_t(Le16(b, at + 2)) << 16);
    }

    // An .ico or .cur file becomes one image resource per entry and the group that lists them.
    void IconGroup(const Key& name, bool cursor, const std::string& path,
                   const std::string& where) {
        const std::vector<uint8_t> f = ReadBytes(path);
        if (f.size() < 6 || Le16(f, 0) != 0 || Le16(f, 2) != (cursor ? 2 : 1))
            throw Error(where + ": " + path + ": not an " + (cursor ? "cursor" : "icon") + " file");
        const uint16_t count = Le16(f, 4);
        if (count == 0 || 6 + size_t(count) * 16 > f.size())
            throw Error(where + ": " + path + ": bad image count");
        Writer group;
        group.U16(0);
        group.U16(cursor ? 2 : 1);
        group.U16(count);
        for (uint16_t k = 0; k < count; ++k) {
            const size_t e = 6 + size_t(k) * 16;
            const uint32_t bytes = Le32(f, e + 8), offset = Le32(f, e + 12);
            if (bytes < 12 || offset > f.size() || bytes > f.size() - offset)
                throw Error(where + ": " + path + ": image " + std::to_string(k) +
                            " lies outside the file");
            std::vector<uint8_t> image(f.begin() + offset, f.begin() + offset + bytes);
            const bool png = image.size() >= 8 && image[0] == 0x89 && image[1] == 'P';
            uint16_t bitCount = Le16(f, e + 6);
            if (!png && image.size() >= 16)
                bitCount = Le16(image, 14);
            uint16_t& next = cursor ? nextCursor_ : nextIcon_;
            if (next == 0xFFFF)
                throw Error(where + ": too many images");
            const uint16_t id = next++;
            const unsigned width = f[e] ? f[e] : 256, height = f[e + 1] ? f[e + 1] : 256;
            if (cursor) {
                Writer c;
                c.U16(Le16(f, e + 4));  // hot spot
                c.U16(Le16(f, e + 6));
                c.b.insert(c.b.end(), image.begin(), image.end());
                group.U16(width);
                group.U16(png ? height : height * 2);
                group.U16(1);
                group.U16(bitCount);
                group.U32(uint32_t(c.b.size()));
                group.U16(id);
                Add(Ordinal(rf::kCursor), Ordinal(id), std::move(c.b), where);
            } else {
                group.U8(f[e]);
                group.U8(f[e + 1]);
                group.U8(f[e + 2]);
                group.U8(0);
                group.U16(1);
                group.U16(bitCount);
                group.U32(bytes);
                group.U16(id);
                Add(Ordinal(rf::kIcon), Ordinal(id), std::move(image), where);
            }
        }
        Add(Ordinal(cursor ? rf::kGroupCursor : rf::kGroupIcon), name, std::move(group.b), where);
    }

    struct Control {
        uint32_t help = 0, exStyle = 0, style = 0;
        int16_t x = 0, y = 0, cx = 0, cy = 0;
        uint32_t id = 0;
        Key cls;  // atom 0x80.. or a name
        bool textIsOrdinal = false;
        uint16_t textOrdinal = 0;
        std::u16string text;
    };

    static Key ClassKey(const std::string& name, const std::string& where) {
        static const std::map<std::string, uint16_t> atoms = {
            {"BUTTON", 0x80},  {"EDIT", 0x81},      {"STATIC", 0x82},
            {"LISTBOX", 0x83}, {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
        Key k;
        auto a = atoms.find(Upper(name));
        if (a != atoms.end()) {
            k.id = a->second;
        } else {
            k.named = true;
            k.name = Utf16(name, where);  // class names keep their case
            if (k.name.empty() || k.name.size() > rf::kMaxNameLength)
                throw Error(where + ": a class name must have 1 to 256 characters");
        }
        return k;
    }

    void ControlText(Control& c) {
        const std::string where = Where();
        if (Peek().kind == Tok::String) {
            c.text = Utf16(String(), where);
        } else {
            const long long v = Number();
            if (v < 0 || v > 0xFFFF)
                throw Error(where + ": a text ordinal must lie in 0..65535");
            c.textIsOrdinal = true;
            c.textOrdinal = uint16_t(v);
        }
    }

    void ControlRect(Control& c, bool size) {
        c.x = Coord();
        ExpectComma();
        c.y = Coord();
        if (size) {
            ExpectComma();
            c.cx = Coord();
            ExpectComma();
            c.cy = Coord();
        }
    }

    uint32_t ControlId() {
        const long long v = Number();
        if (v < -1 || v > 0xFFFF)
            throw Error(Where() + ": a control id must lie in -1..65535");
        return v == -1 ? 0xFFFF : uint32_t(v);
    }

    // The optional trailing style, extended style and help id of a control statement.
    void ControlTail(Control& c, bool extended) {
        if (Comma()) {
            c.style = Style(c.style);
            if (Comma()) {
                c.exStyle = uint32_t(Number());
                if (Comma()) {
                    if (!extended)
                        throw Error(Where() + ": a help id needs DIALOGEX");
                    c.help = uint32_t(Number());
                }
            }
        }
    }

    bool ControlStatement(std::vector<Control>& controls, bool extended) {
        constexpr uint32_t kChildVisible = 0x50000000;
        constexpr uint32_t kGroup = 0x00020000, kTab = 0x00010000, kBorder = 0x00800000;
        struct Kind {
            const char* word;
            const char* cls;
            uint32_t style;
            bool hasText;
        };
        static const Kind kinds[] = {
            {"LTEXT", "Static", 0x0 | kGroup, true},
            {"RTEXT", "Static", 0x2 | kGroup, true},
            {"CTEXT", "Static", 0x1 | kGroup, true},
            {"PUSHBUTTON", "Button", 0x0 | kTab, true},
            {"DEFPUSHBUTTON", "Button", 0x1 | kTab, true},
            {"PUSHBOX", "Button", 0xA | kTab, true},
            {"CHECKBOX", "Button", 0x2 | kTab, true},
            {"AUTOCHECKBOX", "Button", 0x3 | kTab, true},
            {"STATE3", "Button", 0x5 | kTab, true},
            {"AUTO3STATE", "Button", 0x6 | kTab, true},
            {"RADIOBUTTON", "Button", 0x4, true},
            {"AUTORADIOBUTTON", "Button", 0x9, true},
            {"GROUPBOX", "Button", 0x7, true},
            {"EDITTEXT", "Edit", 0x0 | kBorder | kTab, false},
            {"COMBOBOX", "ComboBox", 0x1 | kTab, false},
            {"LISTBOX", "ListBox", 0x1 | kBorder, false},
            {"SCROLLBAR", "ScrollBar", 0x0, false},
        };
        const std::string where = Where();
        if (Peek().kind != Tok::Ident)
            return false;
        const std::string word = Upper(Peek().text);
        Control c;
        if (word == "CONTROL") {
            ++i_;
            ControlText(c);
            ExpectComma();
            c.id = ControlId();
            ExpectComma();
            const Token& cls = Next();
            if (cls.kind == Tok::String)
                c.cls = ClassKey(cls.text, cls.where);
            else if (cls.kind == Tok::Ident && !pp_.Defines().count(cls.text))
                c.cls = ClassKey(cls.text, cls.where);
            else
                throw Error(cls.where + ": a class name expected");
            ExpectComma();
            c.style = Style(kChildVisible);
            ExpectComma();
            ControlRect(c, true);
            if (Comma()) {
                c.exStyle = uint32_t(Number());
                if (Comma())
                    c.help = uint32_t(Number());
            }
        } else if (word == "ICON") {
            ++i_;
            ControlText(c);
            ExpectComma();
            c.id = ControlId();
            ExpectComma();
            c.cls = ClassKey("Static", where);
            c.style = kChildVisible | 0x3;
            ControlRect(c, false);
            if (Comma()) {
                c.cx = Coord();
                ExpectComma();
                c.cy = Coord();
                ControlTail(c, extended);
            }
        } else {
            const Kind* kind = nullptr;
            for (const Kind& k : kinds)
                if (word == k.word)
                    kind = &k;
            if (!kind)
                return false;
            ++i_;
            c.cls = ClassKey(kind->cls, where);
            c.style = kChildVisible | kind->style;
            if (kind->hasText) {
                ControlText(c);
                ExpectComma();
            }
            c.id = ControlId();
            ExpectComma();
            ControlRect(c, true);
            ControlTail(c, extended);
        }
        controls.push_back(std::move(c));
        return true;
    }

    static void WriteKey(Writer& w, const Key& k, bool allowEmpty) {
        if (!k.named && (k.id != 0 || !allowEmpty)) {
            w.U16(0xFFFF);
            w.U16(k.id);
        } else {
            w.Text(k.named ? k.name : std::u16string());
        }
    }

    void Dialog(const Key& name, bool extended, const std::string& where) {
        SkipMemoryFlags();
        const int16_t x = Coord();
        ExpectComma();
        const int16_t y = Coord();
        ExpectComma();
        const int16_t cx = Coord();
        ExpectComma();
        const int16_t cy = Coord();
        uint32_t help = 0;
        if (Comma()) {
            if (!extended)
                throw Error(Where() + ": a help id needs DIALOGEX");
            help = uint32_t(Number());
        }
        uint32_t style = 0x80880000u;  // WS_POPUP | WS_BORDER | WS_SYSMENU
        uint32_t exStyle = 0;
        bool haveCaption = false, haveFont = false;
        std::u16string caption, face;
        uint16_t points = 0, weight = 0;
        uint8_t italic = 0, charset = 1;
        Key menu, cls;
        while (!IsBegin()) {
            const std::string optWhere = Where();
            if (IsWord("STYLE")) {
                ++i_;
                style = Style(0);
            } else if (IsWord("EXSTYLE")) {
                ++i_;
                exStyle = uint32_t(Number());
            } else if (IsWord("CAPTION")) {
                ++i_;
                caption = Utf16(String(), optWhere);
                haveCaption = true;
            } else if (IsWord("FONT")) {
                ++i_;
                const long long pt = Number();
                if (pt < 1 || pt > 0x7FFF)
                    throw Error(optWhere + ": bad font size");
                points = uint16_t(pt);
                ExpectComma();
                face = Utf16(String(), optWhere);
                if (Comma()) {
                    weight = uint16_t(Number());
                    ExpectComma();
                    italic = uint8_t(Number() != 0);
                    if (Comma())
                        charset = uint8_t(Number());
                }
                haveFont = true;
            } else if (IsWord("MENU")) {
                ++i_;
                menu = NameKey();
            } else if (IsWord("CLASS")) {
                ++i_;
                cls = ClassKey(String(), optWhere);
            } else if (IsWord("LANGUAGE")) {
                ++i_;
                Number();
                ExpectComma();
                Number();
            } else if (IsWord("CHARACTERISTICS") || IsWord("VERSION")) {
                ++i_;
                Number();
            } else {
                throw Error(optWhere + ": unknown dialog option " + Peek().text);
            }
        }
        ExpectBegin();
        std::vector<Control> controls;
        while (!IsEndWord()) {
            if (!ControlStatement(controls, extended))
                throw Error(Where() + ": unknown control statement " + Peek().text);
        }
        Next();
        if (controls.size() > 0xFFFF)
            throw Error(where + ": too many controls");
        if (haveCaption)
            style |= 0x00C00000;  // WS_CAPTION
        if (haveFont)
            style |= 0x40;  // DS_SETFONT

        // Always the extended layout (DLGTEMPLATEEX), which the dialog manager reads.
        Writer w;
        w.U16(1);
        w.U16(0xFFFF);
        w.U32(help);
        w.U32(exStyle);
        w.U32(style);
        w.U16(uint32_t(controls.size()));
        w.U16(uint16_t(x));
        w.U16(uint16_t(y));
        w.U16(uint16_t(cx));
        w.U16(uint16_t(cy));
        WriteKey(w, menu, true);
        WriteKey(w, cls, true);
        w.Text(caption);
        if (style & 0x40) {
            w.U16(points);
            w.U16(weight);
            w.U8(italic);
            w.U8(charset);
            w.Text(face);
        }
        for (const Control& c : controls) {
            w.Align(4);
            w.U32(c.help);
            w.U32(c.exStyle);
            w.U32(c.style);
            w.U16(uint16_t(c.x));
            w.U16(uint16_t(c.y));
            w.U16(uint16_t(c.cx));
            w.U16(uint16_t(c.cy));
            w.U32(c.id);
            WriteKey(w, c.cls, false);
            if (c.textIsOrdinal) {
                w.U16(0xFFFF);
                w.U16(c.textOrdinal);
            } else {
                w.Text(c.text);
            }
            w.U16(0);  // no creation data
        }
        Add(Ordinal(rf::kDialog), name, std::move(w.b), where);
    }

    std::vector<Token> t_;
    size_t i_ = 0;
    Preprocessor& pp_;
    std::vector<Resource> out_;
    std::map<uint16_t, std::map<uint16_t, std::u16string>> strings_;
    uint16_t language_ = 0x0409;
    uint16_t nextIcon_ = 1, nextCursor_ = 1;

public:
    std::vector<std::string> files_;
};

long long Preprocessor::Condition(const std::string& text, const std::string& where) {
    // defined(X) and defined X become 1 or 0 before the expression is read.
    std::string s;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 7, "defined") == 0 &&
            (i + 7 >= text.size() ||
             !(std::isalnum(static_cast<unsigned char>(text[i + 7])) || text[i + 7] == '_'))) {
            size_t j = i + 7;
            while (j < text.size() && (text[j] == ' ' || text[j] == '('))
                ++j;
            size_t k = j;
            while (k < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_'))
                ++k;
            s += options_.defines.count(text.substr(j, k - j)) ? " 1 " : " 0 ";
            while (k < text.size() && (text[k] == ' ' || text[k] == ')'))
                ++k;
            i = k;
        } else {
            s += text[i++];
        }
    }
    // ! and comparisons are rare in scripts: !x is read as x == 0.
    bool negate = false;
    std::string body = Trim(s);
    while (!body.empty() && body[0] == '!') {
        negate = !negate;
        body = Trim(body.substr(1));
    }
    std::vector<Token> toks = Tokenize({Line{body, where, 0}});
    if (toks.empty())
        throw Error(where + ": #if without a condition");
    // Undefined names count as 0 in a condition.
    for (Token& t : toks)
        if (t.kind == Tok::Ident && !options_.defines.count(t.text) && !BuiltIns().count(t.text)) {
            t.kind = Tok::Number;
            t.value = 0;
        }
    Parser p(std::move(toks), *this);
    long long v = p.Expr();
    return negate ? (v == 0) : v;
}

// --- Output -------------------------------------------------------------------------------------

std::vector<uint8_t> Table(std::vector<Resource> resources) {
    if (resources.size() > rf::kMaxEntries)
        throw Error("more than " + std::to_string(rf::kMaxEntries) + " resources");
    size_t total = 0;
    for (const Resource& r : resources)
        total += r.data.size() + 8;
    if (total > 0x40000000u)
        throw Error("the resources exceed 1 GiB");
    std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        if (!(a.type == b.type))
            return a.type < b.type;
        if (!(a.name == b.name))
            return a.name < b.name;
        return a.language < b.language;
    });
    Writer names;
    std::map<std::u16string, uint32_t> nameOffsets;
    const uint32_t namesStart = rf::kHeaderSize + uint32_t(resources.size()) * rf::kEntrySize;
    auto keyWord = [&](const Key& k) -> uint32_t {
        if (!k.named)
            return k.id;
        auto it = nameOffsets.find(k.name);
        if (it != nameOffsets.end())
            return it->second;
        const uint32_t at = namesStart + uint32_t(names.b.size());
        names.U16(uint32_t(k.name.size()));
        for (char16_t c : k.name)
            names.U16(c);
        nameOffsets[k.name] = at | rf::kNameFlag;
        return at | rf::kNameFlag;
    };
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (const Resource& r : resources)
        keys.emplace_back(keyWord(r.type), keyWord(r.name));
    Writer w;
    w.b.insert(w.b.end(), rf::kMagic, rf::kMagic + 4);
    w.U32(rf::kVersion);
    w.U32(uint32_t(resources.size()));
    uint32_t offset = namesStart + uint32_t(names.b.size());
    offset = (offset + 7) & ~7u;
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < resources.size(); ++i) {
        offsets.push_back(offset);
        w.U32(keys[i].first);
        w.U32(keys[i].second);
        w.U32(resources[i].language);
        w.U32(offset);
        w.U32(uint32_t(resources[i].data.size()));
        offset += uint32_t(resources[i].data.size());
        offset = (offset + 7) & ~7u;
    }
    w.b.insert(w.b.end(), names.b.begin(), names.b.end());
    for (size_t i = 0; i < resources.size(); ++i) {
        w.Align(8);
        w.b.insert(w.b.end(), resources[i].data.begin(), resources[i].data.end());
    }
    w.Align(8);
    return std::move(w.b);
}

std::string CppSource(const std::vector<uint8_t>& table, const Options& o) {
    std::string symbol = fs::path(o.input).stem().string();
    for (char& c : symbol)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    std::ostringstream s;
    s << "// Compiled by rc-lite from " << fs::path(o.input).filename().string()
      << "; do not edit.\n#include <cstddef>\n\n";
    s << "namespace rc_lite_" << symbol << " {\nalignas(8) const unsigned char kTable[] = {";
    for (size_t i = 0; i < table.size(); ++i) {
        if (i % 16 == 0)
            s << "\n   ";
        s << ' ' << unsigned(table[i]) << ',';
    }
    s << "\n};\n}  // namespace rc_lite_" << symbol << "\n\n";
    if (o.module) {
        s << "extern \"C\" __attribute__((visibility(\"default\"))) const unsigned char* "
             "HxModuleResources(size_t* size) {\n    *size = sizeof rc_lite_"
          << symbol << "::kTable;\n    return rc_lite_" << symbol << "::kTable;\n}\n";
    } else {
        s << "void HxRegisterImageResources(const char16_t* imageName, const unsigned char* table,"
             " size_t size);\n\nnamespace rc_lite_"
          << symbol
          << " {\nstruct Registration {\n    Registration() { HxRegisterImageResources(u\""
          << o.image << "\", kTable, sizeof kTable); }\n} registration;\n}  // namespace rc_lite_"
          << symbol << "\n";
    }
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw Error(path + ": cannot be written");
}

int Main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw Error(a + " needs a value");
            return argv[++i];
        };
        if (a == "-o")
            o.output = value();
        else if (a == "--blob")
            o.blob = value();
        else if (a == "--depfile")
            o.depfile = value();
        else if (a == "--image")
            o.image = value();
        else if (a == "--module")
            o.module = true;
        else if (a == "-I")
            o.includeDirs.push_back(value());
        else if (a == "-D") {
            const std::string d = value();
            const size_t eq = d.find('=');
            o.defines[d.substr(0, eq)] = eq == std::string::npos ? "1" : d.substr(eq + 1);
        } else if (!a.empty() && a[0] == '-')
            throw Error("unknown option " + a);
        else if (o.input.empty())
            o.input = a;
        else
            throw Error("one script at a time");
    }
    if (o.input.empty() || (o.output.empty() && o.blob.empty()))
        throw Error(
            "usage: rc-lite INPUT.rc -o OUT.cpp [--module | --image NAME] [--blob OUT.bin]"
            " [--depfile OUT.d] [-I DIR] [-D NAME[=VALUE]]");
    if (!o.output.empty() && o.module == !o.image.empty())
        throw Error("-o needs one of --module and --image");
    o.defines["RC_INVOKED"] = "1";
    Preprocessor pp(o);
    std::vector<Line> lines = pp.Run(o.input);
    Parser parser(Tokenize(lines), pp);
    std::vector<Resource> resources = parser.Run();
    const std::vector<uint8_t> table = Table(std::move(resources));
    if (!o.blob.empty())
        WriteFile(o.blob, std::string(table.begin(), table.end()));
    if (!o.output.empty())
        WriteFile(o.output, CppSource(table, o));
    if (!o.depfile.empty()) {
        std::string d = (o.output.empty() ? o.blob : o.output) + ":";
        for (const auto& f : pp.Files())
            d += " " + fs::absolute(f).string();
        for (const auto& f : parser.files_)
            d += " " + fs::absolute(f).string();
        WriteFile(o.depfile, d + "\n");
    }
    return 0;
}

}  // namespace rc_lite

int main(int argc, char** argv) {
    try {
        return rc_lite::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rc-lite: %s\n", e.what());
        return 1;
    }
}

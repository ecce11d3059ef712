// ATL's registrar: registry scripts read into a tree first (every token, name, value and
// replacement checked), then written or removed; and the keys of a type library.
#include <atlbase.h>

#include "platform/win32/Win32Internal.h"

namespace hx::win32::registrar_detail {

// Turns registry scripts into trees of keys and values and applies them to the registry.
// CRegObject::Run gives the script and its replacements to Parser, which builds Root and KeyNode
// trees by recursive descent, and only a script that parses to its end reaches Register or
// Unregister. Both walk the tree with the parent's open key in hand; when Register fails, Run
// calls Unregister over the whole script. The type library functions at the end write fixed paths
// instead and share DeleteTree with the rest.
struct Value {
    std::u16string name;  // empty for the default value
    bool number = false;
    std::u16string text;
    DWORD dword = 0;
};

struct KeyNode {
    std::u16string name;
    // forceRemove deletes the old tree before registering and the whole tree when unregistering.
    // noRemove keeps the key and its values when unregistering, though its children are still
    // processed. deleteKey makes Register delete the key and create nothing.
    bool forceRemove = false, noRemove = false, deleteKey = false;
    bool hasDefault = false;
    Value defaultValue;
    std::vector<Value> values;
    std::vector<KeyNode> children;
};

struct Root {
    HKEY key;
    std::vector<KeyNode> children;
};

// Bounds the recursion of Body, and with it that of Register and Unregister over the resulting
// tree.
constexpr size_t kMaxDepth = 32;
constexpr size_t kMaxText = 4096;

// Holds a view of the script and a reference to the replacement list, so both must outlive it. All
// methods share the read position m_at.
class Parser {
public:
    Parser(std::u16string_view text, const std::vector<std::pair<std::u16string, std::u16string>>& replacements)
        : m_text(text), m_replacements(replacements) {}

    bool Parse(std::vector<Root>* roots) {
        for (;;) {
            std::u16string token;
            bool quoted;
            // False means either the end of the text or a bad token; an empty m_error marks the
            // normal end, so a blank script succeeds with no roots.
            if (!Next(&token, &quoted))
                return m_error.empty();
            Root root{};
            if (quoted || !RootKey(token, &root.key))
                return Fail(u"unknown root key");
            if (!Expect(u"{") || !Body(&root.children, 0, nullptr))
                return false;
            roots->push_back(std::move(root));
        }
    }
    const std::u16string& Error() const { return m_error; }

private:
    static bool RootKey(const std::u16string& t, HKEY* out) {
        const std::u16string u = Upcase(t);
        if (u == u"HKCR" || u == u"HKEY_CLASSES_ROOT")
            *out = HKEY_CLASSES_ROOT;
        else if (u == u"HKCU" || u == u"HKEY_CURRENT_USER")
            *out = HKEY_CURRENT_USER;
        else if (u == u"HKLM" || u == u"HKEY_LOCAL_MACHINE")
            *out = HKEY_LOCAL_MACHINE;
        else if (u == u"HKU" || u == u"HKEY_USERS")
            *out = HKEY_USERS;
        else
            return false;
        return true;
    }

    // Keeps the first message only, so a caller can report its own failure after a nested one
    // without hiding the cause. It returns false so that callers can return it directly. The
    // offset is where reading stopped, which may be past the bad token.
    bool Fail(const char16_t* what) {
        if (m_error.empty()) {
            m_error = what;
            m_error += u" at offset ";
            for (char c : std::to_string(m_at))
                m_error += char16_t(c);
        }
        return false;
    }

    // The next token: a bare word, a quoted text (replacements applied), or one of "{}=".
    bool Next(std::u16string* token, bool* quoted) {
        *quoted = false;
        token->clear();
        while (m_at < m_text.size() && (m_text[m_at] == u' ' || m_text[m_at] == u'\t' ||
                                        m_text[m_at] == u'\r' || m_text[m_at] == u'\n'))
            ++m_at;
        if (m_at >= m_text.size())
            return false;
        const char16_t c = m_text[m_at];
        // In the form {8-4-4-4-12} the opening brace is at 0, the first dashes at 9 and 14 and the
        // closing brace at 37, hence 38 units. Only these positions are tested, not the digits,
        // and such a token skips Replace.
        if (c == u'{' || c == u'}' || c == u'=') {
            // A braced GUID is a key name, not a block.
            if (c == u'{' && m_at + 38 <= m_text.size() && m_text[m_at + 37] == u'}' &&
                m_text[m_at + 9] == u'-' && m_text[m_at + 14] == u'-') {
                *token = std::u16string(m_text.substr(m_at, 38));
                m_at += 38;
                return true;
            }
            *token = std::u16string(1, c);
            ++m_at;
            return true;
        }
        if (c == u'\'') {
            *quoted = true;
            ++m_at;
            std::u16string raw;
            for (;;) {
                if (m_at >= m_text.size())
                    return Fail(u"unterminated text");
                if (m_text[m_at] == u'\'') {
                    // A doubled quote stands for one quote, so 'it''s' reads as it's; a single one
                    // ends the text.
                    if (m_at + 1 < m_text.size() && m_text[m_at + 1] == u'\'') {
                        raw += u'\'';
                        m_at += 2;
                        continue;
                    }
                    ++m_at;
                    break;
                }
                raw += m_text[m_at++];
                if (raw.size() > kMaxText)
                    return Fail(u"text too long");
            }
            return Replace(raw, token);
        }
        return Word(token);
    }

    // Stops before a quote and an equals sign as well as at blanks, so s'text' gives the word s
    // and then the quoted text.
    bool Word(std::u16string* token) {
        std::u16string raw;
        while (m_at < m_text.size()) {
            const char16_t c = m_text[m_at];
            if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'=' || c == u'\'' ||
                c == u'{' || c == u'}')
                break;
            raw += c;
            ++m_at;
            if (raw.size() > kMaxText)
                return Fail(u"name too long");
        }
        if (raw.empty())
            return Fail(u"unexpected character");
        return Replace(raw, token);
    }

    // Swaps each %name% for its value and %% for one percent sign. An inserted value is not
    // scanned again: with NAME set to a%b, x%NAME%y gives xa%by.
    bool Replace(const std::u16string& raw, std::u16string* out) {
        out->clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                *out += raw[i];
                continue;
            }
            const size_t end = raw.find(u'%', i + 1);
            if (end == std::u16string::npos)
                return Fail(u"unterminated replacement");
            const std::u16string name = raw.substr(i + 1, end - i - 1);
            if (name.empty()) {
                *out += u'%';
            } else {
                bool found = false;
                for (const auto& [k, v] : m_replacements) {
                    if (EqualNoCase(k, name)) {
                        *out += v;
                        found = true;
                        break;
                    }
                }
                if (!found)
                    return Fail(u"unknown replacement");
            }
            i = end;
        }
        if (out->size() > kMaxText)
            return Fail(u"text too long");
        return true;
    }

    bool Expect(const char16_t* what) {
        std::u16string t;
        bool quoted;
        if (!Next(&t, &quoted) || quoted || t != what)
            return Fail(u"expected a brace or '='");
        return true;
    }

    // "= s 'text'" or "= d 'number'" (the '=' already read).
    bool ValueAfterEquals(Value* v) {
        std::u16string type, data;
        bool quoted;
        if (!Next(&type, &quoted) || quoted)
            return Fail(u"expected a value type");
        if (!Next(&data, &quoted) || !quoted)
            return Fail(u"expected a quoted value");
        const std::u16string t = Upcase(type);
        if (t == u"S") {
            v->text = data;
        } else if (t == u"D") {
            v->number = true;
            uint64_t n = 0;
            size_t i = 0;
            // The prefix needs a digit after it: 0x alone is read as decimal and fails at the x.
            // With 0x1F, n becomes 1 and then 1 * 16 + 15 = 31.
            const bool hex = data.size() > 2 && data[0] == u'0' && (data[1] == u'x' || data[1] == u'X');
            if (hex)
                i = 2;
            if (i >= data.size())
                return Fail(u"bad number");
            for (; i < data.size(); ++i) {
                const char16_t c = data[i];
                uint64_t d;
                if (c >= u'0' && c <= u'9')
                    d = uint64_t(c - u'0');
                else if (hex && c >= u'a' && c <= u'f')
                    d = uint64_t(c - u'a' + 10);
                else if (hex && c >= u'A' && c <= u'F')
                    d = uint64_t(c - u'A' + 10);
                else
                    return Fail(u"bad number");
                n = n * (hex ? 16 : 10) + d;
                // Checked after each digit, so n is at most 0xFFFFFFFF before the next step and
                // the 64-bit product cannot overflow. 4294967295 passes, 4294967296 fails.
                if (n > 0xFFFFFFFFu)
                    return Fail(u"number too large");
            }
            v->dword = DWORD(n);
        } else {
            return Fail(u"unknown value type");
        }
        return true;
    }

    // Keys (and, inside a key's block, "val" values) up to the closing brace.
    bool Body(std::vector<KeyNode>* keys, size_t depth, KeyNode* owner) {
        // The block directly under a root has depth 0, so 32 more blocks may nest inside it and
        // the next one fails.
        if (depth > kMaxDepth)
            return Fail(u"keys nested too deep");
        for (;;) {
            std::u16string t;
            bool quoted;
            if (!Next(&t, &quoted))
                return Fail(u"missing closing brace");
            if (!quoted && t == u"}")
                return true;
            // A quoted name leaves u empty, so a key written as 'Delete' or 'val' is a plain name
            // and not a keyword.
            std::u16string u = quoted ? std::u16string() : Upcase(t);
            if (u == u"VAL") {
                if (!owner)
                    return Fail(u"a value outside a key");
                Value v;
                if (!Next(&v.name, &quoted))
                    return Fail(u"missing value name");
                // A quoted empty name is allowed and stands for the default value, since SetValue
                // passes null for it.
                if (!quoted && (v.name == u"{" || v.name == u"}" || v.name == u"="))
                    return Fail(u"missing value name");
                if (!Expect(u"=") || !ValueAfterEquals(&v))
                    return false;
                owner->values.push_back(std::move(v));
                continue;
            }
            KeyNode node;
            while (u == u"FORCEREMOVE" || u == u"NOREMOVE" || u == u"DELETE") {
                bool& flag = u == u"FORCEREMOVE" ? node.forceRemove : u == u"NOREMOVE" ? node.noRemove : node.deleteKey;
                if (flag)
                    return Fail(u"a repeated key flag");
                flag = true;
                if (!Next(&t, &quoted))
                    return Fail(u"missing key name");
                u = quoted ? std::u16string() : Upcase(t);
            }
            if (!quoted && (t == u"{" || t == u"}" || t == u"="))
                return Fail(u"missing key name");
            // An empty name could open the parent key itself, and DeleteTree would then clear the
            // parent's subkeys. A backslash would reach down several levels, while the tree has
            // one node per level.
            if (t.empty() || t.find(u'\\') != std::u16string::npos)
                return Fail(u"bad key name");
            node.name = t;
            // What follows the name: "= value", a block, or the next key.
            size_t mark = m_at;
            std::u16string after;
            bool afterQuoted;
            // Looks one token ahead. If that token does not belong to this key, m_at goes back to
            // mark and the outer loop reads it again.
            bool more = Next(&after, &afterQuoted);
            if (!m_error.empty())
                return false;
            if (more && !afterQuoted && after == u"=") {
                node.hasDefault = true;
                if (!ValueAfterEquals(&node.defaultValue))
                    return false;
                // Moves the return point past the value; otherwise going back would read the
                // equals sign a second time.
                mark = m_at;
                more = Next(&after, &afterQuoted);
                if (!m_error.empty())
                    return false;
            }
            if (more && !afterQuoted && after == u"{") {
                if (!Body(&node.children, depth + 1, &node))
                    return false;
            } else {
                m_at = mark;
            }
            keys->push_back(std::move(node));
        }
    }

    std::u16string_view m_text;
    const std::vector<std::pair<std::u16string, std::u16string>>& m_replacements;
    size_t m_at = 0;
    std::u16string m_error;
};

// Deletes from the leaves up, as RegDeleteKeyW refuses a key that still has subkeys. A missing key
// gives the error of the open call, which Register relies on to recognise it.
LSTATUS DeleteTree(HKEY parent, const std::u16string& name) {
    HKEY key = nullptr;
    LSTATUS e = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (e != ERROR_SUCCESS)
        return e;
    for (;;) {
        WCHAR sub[256];
        DWORD n = 256;
        // Index 0 is read each time because a deletion shifts the remaining subkeys down; counting
        // up would skip every second one.
        if (RegEnumKeyExW(key, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // Without this exit a subkey that cannot be deleted would come back at index 0 forever.
        // The final RegDeleteKeyW then fails and its error is returned.
        if (DeleteTree(key, std::u16string(sub, n)) != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return RegDeleteKeyW(parent, name.c_str());
}

// A key that cannot be opened counts as not empty, so Unregister leaves it in place.
bool IsEmpty(HKEY parent, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    WCHAR sub[256];
    DWORD n = 256;
    const bool noKeys = RegEnumKeyExW(key, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS;
    n = 256;
    const bool noValues = RegEnumValueW(key, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS;
    RegCloseKey(key);
    return noKeys && noValues;
}

LSTATUS SetValue(HKEY key, const Value& v) {
    if (v.number)
        return RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&v.dword), sizeof(DWORD));
    // The size is in bytes and includes the terminator: abc takes (3 + 1) * 2 = 8.
    return RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(v.text.c_str()), DWORD((v.text.size() + 1) * 2));
}

// Creates or opens the key, then writes the default value, the named values and the children in
// that order. It stops at the first error and leaves what was written for Run to take back.
LSTATUS Register(HKEY parent, const KeyNode& node) {
    if (node.deleteKey) {
        const LSTATUS e = DeleteTree(parent, node.name);
        // A key that is already gone counts as deleted, so the same script can run again.
        return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
    }
    if (node.forceRemove)
        DeleteTree(parent, node.name);
    HKEY key = nullptr;
    LSTATUS e = RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS)
        return e;
    if (node.hasDefault)
        e = SetValue(key, node.defaultValue);
    for (const Value& v : node.values)
        if (e == ERROR_SUCCESS)
            e = SetValue(key, v);
    for (const KeyNode& c : node.children)
        if (e == ERROR_SUCCESS)
            e = Register(key, c);
    RegCloseKey(key);
    return e;
}

// Reports no errors and passes over a key that cannot be opened. With noRemove on CLSID and
// forceRemove on its child, the child's whole tree goes and CLSID stays.
void Unregister(HKEY parent, const KeyNode& node) {
    if (node.forceRemove || node.deleteKey) {
        DeleteTree(parent, node.name);
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    // Children go first, because the key must have no subkeys left to pass the IsEmpty check
    // below.
    for (const KeyNode& c : node.children)
        Unregister(key, c);
    if (!node.noRemove) {
        for (const Value& v : node.values)
            RegDeleteValueW(key, v.name.c_str());
        if (node.hasDefault)
            RegDeleteValueW(key, nullptr);
    }
    RegCloseKey(key);
    // What the script made goes; a key that holds what others wrote stays.
    if (!node.noRemove && IsEmpty(parent, node.name))
        RegDeleteKeyW(parent, node.name.c_str());
}

}  // namespace hx::win32::registrar_detail

using namespace hx::win32::registrar_detail;

// Names are unique without regard to case, matching the lookup in Replace, so a second call for a
// name overwrites its value. An empty name is refused; it could never be used, since %% already
// means a percent sign.
HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
    if (!key || !item || !*key)
        return E_INVALIDARG;
    for (auto& [k, v] : m_replacements) {
        if (hx::win32::EqualNoCase(k, key)) {
            v = item;
            return S_OK;
        }
    }
    m_replacements.emplace_back(key, item);
    return S_OK;
}

HRESULT CRegObject::ClearReplacements() {
    m_replacements.clear();
    return S_OK;
}

HRESULT CRegObject::Run(LPCOLESTR script, bool doRegister) {
    m_error.clear();
    if (!script)
        return E_INVALIDARG;
    std::vector<Root> roots;
    Parser parser(script, m_replacements);
    if (!parser.Parse(&roots)) {
        m_error = parser.Error();
        return DISP_E_EXCEPTION;
    }
    for (const Root& root : roots) {
        for (const KeyNode& node : root.children) {
            if (doRegister) {
                const LSTATUS e = Register(root.key, node);
                // The failed node is taken back too, as Register may have created part of its
                // subtree before the error.
                if (e != ERROR_SUCCESS) {
                    // Half a registration is taken back.
                    for (const Root& r : roots)
                        for (const KeyNode& n : r.children)
                            Unregister(r.key, n);
                    // Wraps the registry code as an HRESULT, for example 5 (access denied) as
                    // 0x80070005.
                    return HRESULT_FROM_WIN32(DWORD(e));
                }
            } else {
                Unregister(root.key, node);
            }
        }
    }
    return S_OK;
}

HRESULT AtlRegisterTypeLibKeys(REFGUID libid, LPCWSTR modulePath, LPCWSTR name) {
    if (!modulePath)
        return E_INVALIDARG;
    WCHAR guid[40];
    StringFromGUID2(libid, guid, 40);
    std::u16string base = u"TypeLib\\";
    base += guid;
    base += u"\\1.0";
    std::u16string folder = modulePath;
    // Keeps what stands before the last backslash, so C:\lib\a.dll gives C:\lib; a bare file name
    // gives an empty folder.
    const size_t cut = folder.find_last_of(u'\\');
    folder = cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut);
    std::u16string title = name ? name : modulePath;
    // Writes the default value of one key. RegCreateKeyExW also makes the missing levels on the
    // way, so the path ending in \0\win64 needs no separate call for 0.
    auto set = [](const std::u16string& path, const std::u16string& text) {
        HKEY key = nullptr;
        LSTATUS e = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (e != ERROR_SUCCESS)
            return e;
        e = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           DWORD((text.size() + 1) * 2));
        RegCloseKey(key);
        return e;
    };
    LSTATUS e = set(base, title);
    if (e == ERROR_SUCCESS)
        e = set(base + u"\\0\\win64", modulePath);
    if (e == ERROR_SUCCESS)
        e = set(base + u"\\0\\win32", modulePath);
    if (e == ERROR_SUCCESS)
        e = set(base + u"\\FLAGS", u"0");
    if (e == ERROR_SUCCESS)
        e = set(base + u"\\HELPDIR", folder);
    return e == ERROR_SUCCESS ? S_OK : SELFREG_E_TYPELIB;
}

// Removes the library's whole key with every version under it, not just 1.0. The result of
// DeleteTree is dropped, so a library that was not registered also gives S_OK.
HRESULT AtlUnRegisterTypeLibKeys(REFGUID libid) {
    WCHAR guid[40];
    StringFromGUID2(libid, guid, 40);
    std::u16string lib = u"TypeLib\\";
    lib += guid;
    DeleteTree(HKEY_CLASSES_ROOT, lib);
    return S_OK;
}

// The language files, the choice of locale and the text dictionary of the application.
#include <new>

#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/Utility.h"
#include "controlprogram/skin/markup/XmlObject.h"

// Chooses the interface language and keeps its texts in one key-to-text map. The system locale is
// reduced to a short list of names, LoadLanguage finds a folder that has files for the wanted
// locale, and each file is parsed with the application itself as the parser's callback object.
// CreateObject supplies the nodes and OnParsed copies the strings into the map. Later entries
// overwrite earlier ones, so the order of parsing decides which text wins.
std::u16string GetSystemLocaleName() {
    const LCID lcid = GetSystemDefaultLCID();
    // The low 10 bits are the primary language and the next 6 the sublanguage. 0x0404 gives 4 and
    // 1, so zh-TW, while 0x0804 gives 4 and 2, so zh-CN.
    const unsigned primary = lcid & 0x3FF;
    const unsigned sub = (lcid & 0xFFFF) >> 10;
    switch (primary) {
        case 0x04:
            return sub == 1 ? u"zh-TW" : sub == 2 ? u"zh-CN" : u"en-US";
        case 0x06:
            return u"da-DK";
        case 0x07:
            return u"de-DE";
        case 0x0A:
            return u"es-ES";
        case 0x0C:
            return u"fr-FR";
        case 0x10:
            return u"it-IT";
        case 0x11:
            return u"ja-JP";
        case 0x12:
            return u"ko-KR";
        case 0x13:
            return u"nl-NL";
        case 0x16:
            return u"pt-PT";
        case 0x19:
            return u"ru-RU";
        case 0x1D:
            return u"sv-SE";
        case 0x1E:
            return u"th-TH";
        case 0x1F:
            return u"tr-TR";
        case 0x21:
            return u"id-ID";
        default:
            return u"en-US";
    }
}

bool IsLocaleName(const std::u16string& name) {
    constexpr size_t kLongestLocaleName = 84;
    if (name.empty() || name.size() > kLongestLocaleName)
        return false;
    for (char16_t c : name) {
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && !(c >= u'0' && c <= u'9') && c != u'-')
            return false;
    }
    return true;
}

// Returns 1 when at least one text was loaded. The old texts are dropped first, so a failed load
// leaves an empty map rather than the previous language.
int CVistaroApp::LoadLanguage(const std::u16string& locale) {
    const WCHAR* program = m_strProgramFolder.c_str();
    std::u16string folder = FormatString(u"%slang\\%s\\", program, locale.c_str());
    if (m_pLanguageMap)
        m_pLanguageMap->clear();
    else
        m_pLanguageMap = std::make_unique<std::map<std::u16string, std::u16string>>();

    WIN32_FIND_DATAW found{};
    // A name that is no locale ("..\..\elsewhere") is a locale without files.
    HANDLE search = IsLocaleName(locale) ? FindFirstFileW((folder + u"*.xaml").c_str(), &found)
                                         : INVALID_HANDLE_VALUE;
    if (search == INVALID_HANDLE_VALUE) {
        // The first known locale that has a file takes the place of the one asked for.
        for (const char16_t* known : kLocales) {
            const std::u16string pattern = FormatString(u"%slang\\%s\\*.xaml", program, known);
            search = FindFirstFileW(pattern.c_str(), &found);
            if (search != INVALID_HANDLE_VALUE) {
                folder = FormatString(u"%slang\\%s\\", program, known);
                // Records the locale actually used, so the settings no longer name one without
                // files.
                if (m_pSettings)
                    m_pSettings->m_strLanguage = known;
                break;
            }
        }
    }
    if (search != INVALID_HANDLE_VALUE) {
        IProfileParser* parser = CProfileParser::Create(this);
        if (parser) {
            // The common files of all known locales go in first. The chosen folder's files follow,
            // its own common.xaml among them, and so override texts under the same keys.
            for (const char16_t* known : kLocales) {
                const std::u16string common =
                    FormatString(u"%slang\\%s\\common.xaml", program, known);
                parser->Parse(common.c_str());
            }
            do {
                // In a do-while loop, continue jumps to the condition, so FindNextFileW still
                // advances past a skipped entry.
                if (found.cFileName[0] == u'.' ||
                    (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    continue;
                found.cFileName[MAX_PATH - 1] = 0;
                const std::u16string path = folder + found.cFileName;
                parser->Parse(path.c_str());
            } while (FindNextFileW(search, &found));
            parser->Release();
        }
        FindClose(search);
    }
    return m_pLanguageMap->empty() ? 0 : 1;
}

std::u16string CVistaroApp::GetLanguageString(const std::u16string& key) const {
    if (!m_pLanguageMap)
        return {};
    const auto it = m_pLanguageMap->find(key);
    return it == m_pLanguageMap->end() ? std::u16string() : it->second;
}

void CVistaroApp::SetLanguageString(const std::u16string& key, const std::u16string& text) {
    if (m_pLanguageMap)
        (*m_pLanguageMap)[key] = text;
}

// A linear search in key order: if two keys share a text, the smaller key is returned.
std::u16string CVistaroApp::FindLanguageKey(const std::u16string& text) const {
    if (!m_pLanguageMap)
        return {};
    for (const auto& entry : *m_pLanguageMap) {
        if (entry.second == text)
            return entry.first;
    }
    return {};
}

IXmlObject* CVistaroApp::CreateObject(const WCHAR*) {
    return new (std::nothrow) CXmlObject();
}

// Takes over the root and releases it at the end. Children other than sys:String are ignored.
void CVistaroApp::OnParsed(IXmlObject* root) {
    if (!root)
        return;
    const int count = root->GetChildCount();
    for (int i = 0; i < count; ++i) {
        IXmlObject* child = root->GetChild(i);
        if (!child || child->GetName() != u"sys:String")
            continue;
        std::u16string name, key;
        // Only the first attribute is examined, so x:Key must come first in the element.
        if (!child->GetAttributeAt(name, key, 0) || name != u"x:Key" || key.empty())
            continue;
        const std::u16string text = child->GetText();
        if (text.empty())
            continue;
        if (key == u"LanguageName") {
            m_strLanguageName = text;
            SetLanguageString(key, text);
        } else if (key == u"LanguageDescription") {
            // The description is stored under the language's own name, so LanguageName has to
            // precede it in the file.
            SetLanguageString(m_strLanguageName, text);
        } else {
            SetLanguageString(key, text);
        }
    }
    root->Release();
}

std::u16string TranslateText(const std::u16string& text) {
    return TranslateText(GetVistaroApp(), text);
}

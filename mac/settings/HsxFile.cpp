/*
 * Moves settings between a bank and an XML document on disk. Reading takes two calls: OpenFile
 * loads the file, screens the raw text and parses it, then ReadSettings walks the traits table and
 * looks up each setting's element by name. Writing goes the other way: WriteSettings fills the
 * tree begun in the constructor, and WriteFile saves it through a CSettingsFileSave. The traits
 * table drives both directions, so a row's name, source and type decide whether and how a setting
 * is stored. Elements in a file that match no row are ignored.
 */
#include "mac/settings/HsxFile.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mac/common/Base64.h"
#include "mac/common/Log.h"
#include "mac/common/SysMem.h"
#include "mac/XmlText.h"
#include "mac/settings/SettingsFile.h"

namespace HalvionSettings {

namespace {

// TinyXML parses and frees nested elements recursively; a settings document is four levels
// deep, so anything much deeper is refused before it can exhaust the stack.
constexpr int kMaxHsxNesting = 64;
// Twice the longest step of 4 bytes, so a jump from the last byte of the text still lands on a
// zero.
constexpr size_t kHsxTerminatorBytes = 8;

// Counts open elements in the raw text with a loop, so its own stack use does not grow with the
// input. Comments, CDATA and quoted attribute values are skipped because a '<' or '>' in them
// opens or closes nothing. For "<a><b/></a>" the depth goes 1, 1, 0. Text that ends inside a tag,
// comment or CDATA section gives false.
bool NestsTooDeep(const char* text) {
    int depth = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '<') {
            continue;
        }
        if (std::strncmp(p, "<!--", 4) == 0) {
            // Searching from p + 4 keeps the opening dashes of "<!-->" from being taken for the
            // end.
            const char* end = std::strstr(p + 4, "-->");
            if (end == nullptr)
                return false;  // the parser refuses it
            // Lands on the '>' of "-->"; the loop's ++p then moves past it.
            p = end + 2;
            continue;
        }
        if (std::strncmp(p, "<![CDATA[", 9) == 0) {
            const char* end = std::strstr(p + 9, "]]>");
            if (end == nullptr)
                return false;
            p = end + 2;
            continue;
        }
        // Reading p[1] is within the text even when '<' is the last character, as it is then the
        // NUL.
        const bool closing = p[1] == '/';
        // Declarations, processing instructions and DOCTYPE have no closing tag, so they must not
        // change the depth.
        const bool other = p[1] == '!' || p[1] == '?';
        // Find the tag's end outside quoted attribute values.
        char quote = 0;
        const char* q = p + 1;
        for (; *q != '\0'; ++q) {
            if (quote != 0) {
                // Only the quote character that opened the value ends it, so neither the '>' in
                // a="x>y" nor the apostrophe in a="it's" is misread.
                if (*q == quote)
                    quote = 0;
            } else if (*q == '"' || *q == '\'') {
                quote = *q;
            } else if (*q == '>') {
                break;
            }
        }
        if (*q == '\0') {
            return false;
        }
        if (!other) {
            if (closing) {
                // Held at 0 so that stray closing tags cannot buy room: with a depth of -10, 74
                // nested elements would pass instead of 64.
                depth = depth > 0 ? depth - 1 : 0;
            } else if (q[-1] != '/') {
                // Reached for an opening tag that does not end in "/>". The 64th open level passes
                // and the 65th returns true.
                if (++depth > kMaxHsxNesting)
                    return true;
            }
        }
        // Continues from the tag's '>', so a '<' inside its attribute values is not taken for a
        // new tag.
        p = q;
    }
    return false;
}

// Copies the text and its NUL into SysMem memory, so the copy outlives the XML node it came from.
// Returns null when the allocation fails; `text` itself must not be null.
char* CopyText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(SysMem::Alloc(length + 1));
    if (copy != nullptr) {
        SysMem::Copy(copy, text, length + 1);
    }
    return copy;
}

// "%li": a leading number in any base C accepts, 0 when there is none.
long ParseHsxLong(const char* text) {
    if (text == nullptr)
        return 0;
    // Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8 and "12abc" gives 12. A number
    // out of range is clamped to LONG_MIN or LONG_MAX.
    return std::strtol(text, nullptr, 0);
}

}  // namespace

CHsxFileReader::CHsxFileReader() : m_bOpened(false), m_pBuffer(nullptr), m_pRoot(nullptr) {}

CHsxFileReader::~CHsxFileReader() {
    // This runs before m_document is destroyed, which is fine because TinyXML nodes hold their own
    // copies of names and values.
    SysMem::Free(m_pBuffer);
}

// Drops whatever an earlier call left before it touches the new file. m_bOpened and m_pRoot are
// set only at the very end, so after a failure the reader is closed and the previous document is
// gone too.
EErrorHolder CHsxFileReader::OpenFile(const char* path) {
    m_bOpened = false;
    m_pRoot = nullptr;
    m_document.Clear();
    SysMem::Free(m_pBuffer);
    m_pBuffer = nullptr;

    CSettingsFileSave::RemoveLeftovers(path);
    std::FILE* file = OpenSettingsFile(path, "rb");
    if (file == nullptr) {
        return Common::NewError("OpenFile", eResult_CannotRead, nullptr);
    }
    // Stays -1 when the seek fails, and ftell also returns -1 on failure, so the one test below
    // covers both.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    // The second seek rewinds for the read and runs only when the size is in range. A file of
    // exactly 1048576 bytes is still accepted.
    if (size < 0 || size > kMaxSettingsFileBytes || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return Common::NewError("OpenFile", eResult_CannotRead, nullptr);
    }
    // TinyXML steps over a UTF-8 sequence by its lead byte, up to 4 bytes at once, before it
    // looks at them: a lead byte at the end would step past a single NUL.
    char* buffer =
        static_cast<char*>(SysMem::Alloc(static_cast<uint64_t>(size) + kHsxTerminatorBytes));
    if (buffer == nullptr) {
        std::fclose(file);
        return Common::NewError("OpenFile", eResult_OutOfMemory, nullptr);
    }
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    // An empty file passes this check, as 0 bytes are asked for and 0 arrive; it is refused
    // further down, at the latest for having no root element.
    if (got != static_cast<size_t>(size)) {
        SysMem::Free(buffer);
        return Common::NewError("OpenFile", eResult_CannotOpen, nullptr);
    }
    // Must come before the checks below, because NestsTooDeep and the parser read the buffer up to
    // a NUL.
    SysMem::Set(buffer + size, 0, kHsxTerminatorBytes);
    // The reader owns the buffer from here, so the later error returns do not free it; the next
    // OpenFile or the destructor does.
    m_pBuffer = buffer;

    // Both checks have to run before Parse: the nesting limit protects the stack only if the
    // parser never sees the deep document.
    if (!MacSystem::XmlTextIsSafe(m_pBuffer, static_cast<size_t>(size)) ||
        NestsTooDeep(m_pBuffer)) {
        return Common::NewError("OpenFile", eResult_CannotRead, nullptr);
    }
    // Naming UTF-8 here keeps the document's own encoding declaration from selecting another mode.
    m_document.Parse(m_pBuffer, nullptr, TIXML_ENCODING_UTF8);
    // A document that holds just a comment parses without an error but has no root, hence the
    // second test.
    if (m_document.Error() || m_document.RootElement() == nullptr) {
        m_document.Clear();
        return Common::NewError("OpenFile", eResult_CannotRead, nullptr);
    }
    // Borrowed from m_document: valid until the document is cleared, and not to be deleted.
    m_pRoot = m_document.RootElement();
    m_bOpened = true;
    return eResult_NoError;
}

EErrorHolder CHsxFileReader::GetXmlElement(const char* name, TiXmlHandle* element) {
    if (!m_bOpened || m_pRoot == nullptr) {
        return Common::NewError("GetXmlElement", eResult_InvalidOperation, nullptr);
    }
    if (name == nullptr || element == nullptr) {
        return Common::NewError("GetXmlElement", eResult_InvalidParameter, nullptr);
    }
    // FirstChild compares the value of any node, comments and text included, so ToElement has to
    // confirm that the match is an element.
    TiXmlNode* node = m_pRoot->FirstChild(name);
    if (node == nullptr || node->ToElement() == nullptr) {
        return Common::NewError("GetXmlElement", eResult_NotFound, nullptr);
    }
    *element = TiXmlHandle(node);
    return eResult_NoError;
}

// Once the arguments are accepted, *text is null on every failure, so a caller may skip the result
// and test the text instead.
EErrorHolder CHsxFileReader::GetValue(TiXmlElement* element, char** text) {
    if (element == nullptr || text == nullptr) {
        return Common::NewError("GetValue", eResult_InvalidParameter, nullptr);
    }
    *text = nullptr;
    // Both forms are needed: WriteSettings stores numbers as an attribute and float arrays as a
    // child element.
    const char* value = element->Attribute("Value");
    if (value == nullptr) {
        TiXmlNode* child = element->FirstChild("Value");
        if (child != nullptr && child->ToElement() != nullptr) {
            // GetText gives null for an empty <Value/>, which ends as not found, while Value="" as
            // an attribute yields an empty copy.
            value = child->ToElement()->GetText();
        }
    }
    if (value == nullptr) {
        return Common::NewError("GetValue", eResult_NotFound, nullptr);
    }
    *text = CopyText(value);
    if (*text == nullptr) {
        return Common::NewError("GetValue", eResult_OutOfMemory, nullptr);
    }
    return eResult_NoError;
}

EErrorHolder CHsxFileReader::ParseElementValue_ByteArray(TiXmlElement* element,
                                                         unsigned char** bytes,
                                                         unsigned long* size) {
    if (bytes == nullptr || size == nullptr) {
        return Common::NewError("ParseElementValue_ByteArray", eResult_InvalidParameter, nullptr);
    }
    *bytes = nullptr;
    *size = 0;
    char* text = nullptr;
    EErrorHolder result = GetValue(element, &text);
    if (result != eResult_NoError) {
        return result;
    }
    result = Common::base64_decode(text, bytes, size);
    SysMem::Free(text);
    if (result != eResult_NoError) {
        *bytes = nullptr;
        *size = 0;
    }
    return result;
}

// Needs a successful OpenFile first. It goes by table row, not by document order, so the first of
// several elements with one name counts, and a setting absent from the file is not written to the
// bank. One unusable value does not stop the others from loading.
EErrorHolder CHsxFileReader_Mac::ReadSettings(CSettingsBank* bank, EHalvionSettingSource source,
                                              SettingsMask* loaded) {
    TiXmlHandle settingsHandle(nullptr);
    EErrorHolder result = GetXmlElement("Settings", &settingsHandle);
    if (result != eResult_NoError) {
        return result;
    }
    if (bank == nullptr) {
        return Common::NewError("ReadSettings", eResult_InvalidParameter, nullptr);
    }
    TiXmlElement* settings = settingsHandle.ToElement();
    for (uint32_t index = 0; index < kHvSet_Count; ++index) {
        const EHalvionSetting id = static_cast<EHalvionSetting>(index);
        const SettingTraits& row = CSettingsBank::s_traitsList[id];
        if (!SettingSourceMatches(source, row.eSource)) {
            continue;
        }
        TiXmlNode* node = settings->FirstChild(row.szName);
        if (node == nullptr || node->ToElement() == nullptr) {
            continue;
        }
        TiXmlElement* element = node->ToElement();
        // The bit records that the element is present; it is set before the value is read and does
        // not depend on it.
        if (loaded != nullptr) {
            loaded->set(id);
        }
        switch (row.eType) {
            case eHvTypeBool:
            case eHvTypeLong: {
                char* text = nullptr;
                // When there is no value, text stays null and ParseHsxLong makes it 0, so the
                // setting becomes 0 or false.
                GetValue(element, &text);
                long value = ParseHsxLong(text);
                SysMem::Free(text);
                if (row.eType == eHvTypeBool) {
                    bool flag = value != 0;
                    bank->RWOperation(id, flag, true);
                } else {
                    bank->RWOperation(id, value, true);
                }
                break;
            }
            case eHvTypeFloat: {
                char* text = nullptr;
                GetValue(element, &text);
                // Text without a leading number gives 0.0 here as well.
                const double parsed = text != nullptr ? std::strtod(text, nullptr) : 0.0;
                SysMem::Free(text);
                // "nan", "inf" or a number beyond float: never handed to an engine.
                if (!std::isfinite(parsed) || std::fabs(parsed) > FLT_MAX) {
                    Common::Log(Common::eLogLevel_Trace, Common::kLogTag,
                                "Hsx File Reader skips a value that is not a finite float : %s",
                                row.szName);
                    break;
                }
                // The cast needs the check above: 1e39 is finite as a double but exceeds FLT_MAX,
                // about 3.4e38.
                float value = static_cast<float>(parsed);
                bank->RWOperation(id, value, true);
                break;
            }
            case eHvTypeFloatArray: {
                unsigned char* bytes = nullptr;
                unsigned long size = 0;
                // Without a value, or with text that does not decode, bytes is null and size 0, so
                // the bank gets an empty array.
                ParseElementValue_ByteArray(element, &bytes, &size);
                // The bytes are the floats' memory image, as the writer stored them. Only whole
                // floats count: 10 bytes give 2 floats and the last 2 bytes are ignored.
                FloatArray array{reinterpret_cast<float*>(bytes), size / sizeof(float)};
                bank->RWOperation(id, array, true);
                // The array only borrows these bytes, so they must last until the bank call
                // returns.
                SysMem::Free(bytes);
                break;
            }
            default:
                Common::Log(Common::eLogLevel_Trace, Common::kLogTag,
                            "Hsx File Reader does not support such format : %d",
                            static_cast<int>(row.eType));
                break;
        }
    }
    return eResult_NoError;
}

// Builds the fixed part of the document. LinkEndChild hands each node to its parent, so m_pRoot is
// borrowed and must not be deleted. "Settings" is added by the first WriteSettings.
CHsxFileWriter::CHsxFileWriter() : m_pRoot(nullptr), m_pSettings(nullptr) {
    m_document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    m_pRoot = new TiXmlElement("GenericAPOSettings");
    m_document.LinkEndChild(m_pRoot);
    m_pRoot->LinkEndChild(new TiXmlComment(" Settings for GenericAPO"));
}

CHsxFileWriter::~CHsxFileWriter() = default;

// Builds <name><Value>text</Value></name>, the child form that GetValue falls back to. A null
// argument adds nothing.
void CHsxFileWriter::SerializeElement(TiXmlElement* parent, const char* name, char* text) {
    if (parent == nullptr || name == nullptr || text == nullptr) {
        return;
    }
    TiXmlElement* element = new TiXmlElement(name);
    TiXmlElement* value = new TiXmlElement("Value");
    value->LinkEndChild(new TiXmlText(text));
    element->LinkEndChild(value);
    parent->LinkEndChild(element);
}

// Base64 is used because raw bytes cannot stand in XML text. When encoding fails, no element is
// added.
void CHsxFileWriter::SerializeElement_ByteArray(TiXmlElement* parent, const char* name,
                                                unsigned char* data, unsigned long size) {
    char* text = nullptr;
    if (Common::base64_encode(data, size, &text) != eResult_NoError) {
        return;
    }
    SerializeElement(parent, name, text);
    // TiXmlText made its own copy, so the encoder's buffer can go.
    SysMem::Free(text);
}

EErrorHolder CHsxFileWriter::WriteFile(const char* path) {
    CSettingsFileSave save;
    std::FILE* file = save.Open(path);
    if (file == nullptr) {
        return Common::NewError("WriteFile", eResult_CannotOpen, nullptr);
    }
    // A document not saved whole is never put in the old file's place.
    const bool saved = m_document.SaveFile(file) && save.Commit();
    if (!saved) {
        return Common::NewError("WriteFile", eResult_CannotWrite, nullptr);
    }
    return eResult_NoError;
}

// Fills the tree only; nothing reaches the disk until WriteFile. A setting that the bank fails to
// read is left out and the rest are still written.
EErrorHolder CHsxFileWriter_Mac::WriteSettings(CSettingsBank* bank, EHalvionSettingSource source,
                                               SettingsMask mask) {
    if (bank == nullptr) {
        return Common::NewError("WriteSettings", eResult_InvalidParameter, nullptr);
    }
    // A repeated call empties and reuses the element; a second "Settings" would never be read,
    // since GetXmlElement takes the first.
    if (m_pSettings != nullptr) {
        m_pSettings->Clear();
    } else {
        m_pSettings = new TiXmlElement("Settings");
        m_pRoot->LinkEndChild(m_pSettings);
    }
    std::vector<float> arrayBuffer;
    for (uint32_t index = 0; index < kHvSet_Count; ++index) {
        const EHalvionSetting id = static_cast<EHalvionSetting>(index);
        const SettingTraits& row = CSettingsBank::s_traitsList[id];
        if (!mask.test(id) || !SettingSourceMatches(source, row.eSource)) {
            continue;
        }
        // Large enough for a 64-bit long: 20 characters with the sign, plus the NUL.
        char text[32];
        switch (row.eType) {
            case eHvTypeBool:
            case eHvTypeLong: {
                long value = 0;
                if (row.eType == eHvTypeBool) {
                    bool flag = false;
                    // This continue belongs to the for loop, not the switch, so no element is
                    // added.
                    if (bank->RWOperation(id, flag, false) != eResult_NoError)
                        continue;
                    value = flag ? 1 : 0;
                } else if (bank->RWOperation(id, value, false) != eResult_NoError) {
                    continue;
                }
                t_snprintf_safe(text, sizeof(text), "%li", value);
                TiXmlElement* element = new TiXmlElement(row.szName);
                element->SetAttribute("Value", text);
                m_pSettings->LinkEndChild(element);
                break;
            }
            case eHvTypeFloat: {
                float value = 0.0f;
                if (bank->RWOperation(id, value, false) != eResult_NoError)
                    continue;
                TiXmlElement* element = new TiXmlElement(row.szName);
                element->SetDoubleAttribute("Value", static_cast<double>(value));
                m_pSettings->LinkEndChild(element);
                break;
            }
            case eHvTypeFloatArray: {
                // 4096 floats is the room offered to the bank. The buffer is reused between
                // settings and may hold older floats, so only array.nCount of them are encoded.
                arrayBuffer.resize(4096);
                FloatArray array{arrayBuffer.data(), arrayBuffer.size()};
                if (bank->RWOperation(id, array, false) != eResult_NoError)
                    continue;
                // The size is in bytes: 3 floats make 12 bytes, or 16 Base64 characters.
                SerializeElement_ByteArray(
                    m_pSettings, row.szName, reinterpret_cast<unsigned char*>(arrayBuffer.data()),
                    static_cast<unsigned long>(array.nCount * sizeof(float)));
                break;
            }
            default:
                Common::Log(Common::eLogLevel_Trace, Common::kLogTag,
                            "Hsx File Writer does not support such format : %d",
                            static_cast<int>(row.eType));
                break;
        }
    }
    return eResult_NoError;
}

}  // namespace HalvionSettings

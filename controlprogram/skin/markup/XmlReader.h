// The control program's own reader of XML-shaped files: the whole file decoded to UTF-16 in one
// buffer and tokenised in place, with a flat array of element records describing the nesting.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

// One element, in document order; offsets are in characters from the start of the text.
struct ElementEntry {
    uint32_t start;        // the element's name
    uint32_t firstChild;   // record index, 0 for none
    uint32_t nextSibling;  // record index, 0 for none
    uint32_t parent;       // record index, 0 for a top-level element
    uint32_t content;      // the element's text (a NUL for an empty-element tag)
};

class CXmlReader {
public:
    static constexpr uint32_t kMaxFileSize = 0x400000;
    // Element levels a document may have; deeper documents are refused.
    static constexpr uint32_t kMaxDepth = 256;

    CXmlReader();
    ~CXmlReader();
    CXmlReader(const CXmlReader&) = delete;
    CXmlReader& operator=(const CXmlReader&) = delete;

    bool Load(const WCHAR* path);
    bool LoadText(const char* bytes, uint32_t byteCount);
    void Clear();

    // Read access. Record 0 is reserved; the document element is record 1.
    uint32_t GetCount() const { return m_count; }
    const ElementEntry& GetEntry(uint32_t index) const { return m_pRecords[index]; }
    const WCHAR* GetText() const { return m_pText; }
    const WCHAR* GetName(uint32_t index) const { return m_pText + m_pRecords[index].start; }
    const WCHAR* GetContent(uint32_t index) const { return m_pText + m_pRecords[index].content; }
    const WCHAR* GetErrorText() const { return m_szError; }
    const WCHAR* GetErrorContext() const { return m_szErrorContext; }
    const std::u16string& GetFileName() const { return m_strFileName; }

private:
    enum class Step { Go, Done, Failed };

    bool ParseDocument();
    Step ParseChildren(uint32_t parent, uint32_t depth);
    Step ParseElement(uint32_t parent, uint32_t& previous, uint32_t depth);
    Step ParseAttributes();
    // Decodes from m_pos up to NUL or `stop`; answers the write end, m_pos at the stop.
    uint32_t DecodeText(WCHAR stop);
    void DecodeEntity(uint32_t& write);
    bool AppendRecord(uint32_t& index);
    void SkipBlanks();
    void SkipSection(const char16_t* terminator);
    Step Fail(const char16_t* message, uint32_t at);
    void SetFileError(const char16_t* message);
    void FreeBuffers();

    WCHAR* m_pText = nullptr;
    uint32_t m_length = 0;  // characters before the terminating NUL
    ElementEntry* m_pRecords = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    WCHAR m_szError[100] = {};
    WCHAR m_szErrorContext[50] = {};
    std::u16string m_strFileName;
    uint32_t m_pos = 0;  // the parse position
};

// The attributes of one element's start tag, as offset pairs into its reader's text.
class CXmlAttributeList {
public:
    static constexpr uint32_t kMaxAttributes = 64;

    void Collect(const CXmlReader& reader, uint32_t index);

    uint32_t GetCount() const { return m_count; }
    const WCHAR* GetName(uint32_t i) const { return m_pReader->GetText() + m_names[i]; }
    const WCHAR* GetValue(uint32_t i) const { return m_pReader->GetText() + m_values[i]; }

private:
    const CXmlReader* m_pReader = nullptr;
    uint32_t m_index = 0;
    uint32_t m_count = 0;
    uint32_t m_names[kMaxAttributes] = {};
    uint32_t m_values[kMaxAttributes] = {};
};

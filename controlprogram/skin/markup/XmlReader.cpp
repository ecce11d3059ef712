/*
 * Reads a file, or bytes already in memory, into one UTF-16 buffer and splits it up in place: NULs
 * are written over the markup so that names, texts and values become terminated strings inside
 * that buffer. ParseDocument starts a recursion in which ParseChildren and ParseElement call each
 * other, sharing the parse position and filling an array of records linked by index.
 * CXmlAttributeList later walks a start tag again and relies on the exact NULs, blanks and quotes
 * the parser left behind.
 */
#include "controlprogram/skin/markup/XmlReader.h"

#include <cstdlib>
#include <cstring>

#include <corecrt_wide.h>

namespace {

// NUL is not a blank, which is what stops the skipping loops at the end of the text.
bool IsXmlBlank(WCHAR c) {
    return c >= 1 && c <= 32;
}

bool IsXmlNameChar(WCHAR c) {
    return c == u'_' || c == u':' || c == u'.' || iswalnum(c) != 0;
}

void CopyLimited(WCHAR* to, size_t size, const WCHAR* from) {
    size_t n = 0;
    if (from) {
        // The size includes the terminator: a buffer of 50 takes at most 49 characters.
        for (; n + 1 < size && from[n]; ++n)
            to[n] = from[n];
    }
    to[n] = 0;
}

}  // namespace

CXmlReader::CXmlReader() = default;

CXmlReader::~CXmlReader() {
    FreeBuffers();
}

void CXmlReader::FreeBuffers() {
    std::free(m_pText);
    std::free(m_pRecords);
    m_pText = nullptr;
    m_pRecords = nullptr;
    m_length = 0;
    m_count = 0;
    m_capacity = 0;
}

void CXmlReader::Clear() {
    FreeBuffers();
    m_strFileName.clear();
}

void CXmlReader::SetFileError(const char16_t* message) {
    CopyLimited(m_szError, 100, message);
    m_szErrorContext[0] = 0;
}

bool CXmlReader::Load(const WCHAR* path) {
    Clear();
    m_strFileName = path ? path : u"";
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetFileError(u"Error opening file");
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) {
        CloseHandle(file);
        SetFileError(u"File is empty");
        return false;
    }
    if (size.QuadPart > LONGLONG(kMaxFileSize)) {
        CloseHandle(file);
        SetFileError(u"File too large");
        return false;
    }
    // The limit checked above keeps the size well inside a DWORD.
    const DWORD bytes = DWORD(size.QuadPart);
    char* buffer = static_cast<char*>(std::malloc(bytes));
    DWORD got = 0;
    const bool read = buffer && ReadFile(file, buffer, bytes, &got, nullptr) && got == bytes;
    CloseHandle(file);
    if (!read) {
        std::free(buffer);
        Clear();
        SetFileError(u"Could not read file");
        return false;
    }
    const bool ok = LoadText(buffer, bytes);
    std::free(buffer);
    return ok;
}

bool CXmlReader::LoadText(const char* bytes, uint32_t byteCount) {
    // Only the buffers are dropped, not everything Clear resets, so the file name that Load has
    // just stored survives.
    FreeBuffers();
    if (!bytes)
        byteCount = 0;
    // Skips the UTF-8 byte order mark, which would otherwise stand before the first "<" and be
    // refused as text.
    if (byteCount > 2 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB &&
        static_cast<unsigned char>(bytes[2]) == 0xBF) {
        bytes += 3;
        byteCount -= 3;
    }
    int length = 0;
    if (byteCount > 0 && byteCount <= 0x7FFFFFFF)
        length = MultiByteToWideChar(CP_UTF8, 0, bytes, int(byteCount), nullptr, 0);
    if (length < 0)
        length = 0;
    // The length is passed explicitly, so the conversion adds no terminator; the extra character
    // makes room for it. Empty input gives a buffer holding just a NUL, which parses successfully
    // with no elements.
    m_pText = static_cast<WCHAR*>(std::malloc((size_t(length) + 1) * sizeof(WCHAR)));
    if (!m_pText)
        return false;
    if (length > 0)
        length = MultiByteToWideChar(CP_UTF8, 0, bytes, int(byteCount), m_pText, length);
    if (length < 0)
        length = 0;
    m_pText[length] = 0;
    m_length = uint32_t(length);
    if (ParseDocument())
        return true;
    // The error text and its context are separate copies that Clear leaves alone, so they can
    // still be read after the buffers are gone.
    Clear();
    return false;
}

bool CXmlReader::AppendRecord(uint32_t& index) {
    if (m_count >= m_capacity) {
        // The capacity goes 0, 500, 1250, 2375 and so on, worked out in 64 bits so that the limit
        // check cannot wrap. Growing may move the array, so a reference to a record must not be
        // kept across this call; the parser holds indices.
        const uint64_t grown = uint64_t(m_capacity) + m_capacity / 2 + 500;
        if (grown > 0xFFFFFFFFu / sizeof(ElementEntry))
            return false;
        void* moved = std::realloc(m_pRecords, size_t(grown) * sizeof(ElementEntry));
        if (!moved)
            return false;
        m_pRecords = static_cast<ElementEntry*>(moved);
        m_capacity = uint32_t(grown);
    }
    index = m_count++;
    m_pRecords[index] = ElementEntry{};
    return true;
}

CXmlReader::Step CXmlReader::Fail(const char16_t* message, uint32_t at) {
    CopyLimited(m_szError, 100, message);
    if (at > m_length)
        at = m_length;
    CopyLimited(m_szErrorContext, 50, m_pText + at);
    return Step::Failed;
}

void CXmlReader::SkipBlanks() {
    while (IsXmlBlank(m_pText[m_pos]))
        ++m_pos;
}

void CXmlReader::SkipSection(const char16_t* terminator) {
    const size_t n = std::char_traits<char16_t>::length(terminator);
    // Ends just past the terminator, or on the final NUL if there is none.
    while (m_pText[m_pos]) {
        if (std::char_traits<char16_t>::compare(m_pText + m_pos, terminator, n) == 0 &&
            m_pos + n <= m_length) {
            m_pos += uint32_t(n);
            return;
        }
        ++m_pos;
    }
}

bool CXmlReader::ParseDocument() {
    m_count = 0;
    uint32_t reserved = 0;
    // Takes up record 0, so that index 0 can mean "none" in every link.
    if (!AppendRecord(reserved)) {
        SetFileError(u"Could not read file");
        return false;
    }
    m_szError[0] = 0;
    m_szErrorContext[0] = 0;
    m_pos = 0;
    SkipBlanks();
    return ParseChildren(0, 0) != Step::Failed;
}

// The elements below `parent` (0: the top level) up to its end tag, which the caller checks.
CXmlReader::Step CXmlReader::ParseChildren(uint32_t parent, uint32_t depth) {
    uint32_t previous = 0;
    for (;;) {
        SkipBlanks();
        // Text that runs out at the top level or directly below record 1 is accepted: "<a><b/>"
        // loads. Further down it is an error.
        if (!m_pText[m_pos])
            return parent <= 1 ? Step::Done : Fail(u"Expected start tag", m_pos);
        // Text is taken only before the first child or comment. Anything but blanks after one ends
        // up here and is refused.
        if (m_pText[m_pos] != u'<')
            return Fail(u"Expected start tag", m_pos);
        if (m_pText[m_pos + 1] == u'/')
            return parent == 0 ? Step::Done : Step::Go;
        // This NUL also ends the parent's text when decoding did not shorten it.
        m_pText[m_pos++] = 0;
        SkipBlanks();
        if (m_pText[m_pos] == u'!') {
            SkipSection(u"->");
            continue;
        }
        if (m_pText[m_pos] == u'?') {
            SkipSection(u"?>");
            continue;
        }
        if (depth + 1 > kMaxDepth)
            return Fail(u"Document nested too deeply", m_pos);
        const Step step = ParseElement(parent, previous, depth + 1);
        if (step != Step::Go)
            return step;
    }
}

// One element whose name begins at the parse position; `previous` is the element before it
// below the same parent, and becomes this one.
CXmlReader::Step CXmlReader::ParseElement(uint32_t parent, uint32_t& previous, uint32_t depth) {
    uint32_t index = 0;
    if (!AppendRecord(index))
        return Fail(u"Could not read file", m_pos);
    m_pRecords[index].start = m_pos;
    m_pRecords[index].parent = parent;
    // Top-level elements are chained to each other only; record 0 gets no first child.
    if (previous)
        m_pRecords[previous].nextSibling = index;
    else if (parent)
        m_pRecords[parent].firstChild = index;
    previous = index;

    while (IsXmlNameChar(m_pText[m_pos]))
        ++m_pos;
    // A nameless element is refused too: written back, its first attribute would become its
    // name.
    if (!m_pText[m_pos] || m_pos == m_pRecords[index].start)
        return Fail(u"Error parsing element name", m_pos);
    // The name cannot be terminated yet: in "<a>" this position holds the ">" that is still to be
    // tested.
    const uint32_t nameEnd = m_pos;
    const uint32_t nameLength = nameEnd - m_pRecords[index].start;

    const Step attributes = ParseAttributes();
    if (attributes != Step::Go)
        return attributes;
    SkipBlanks();
    if (m_pText[m_pos] == u'/' && m_pText[m_pos + 1] == u'>') {
        m_pRecords[index].content = m_pos;
        m_pText[m_pos] = 0;
        m_pos += 2;
        m_pText[nameEnd] = 0;
        SkipBlanks();
        return Step::Go;
    }
    if (m_pText[m_pos] != u'>')
        return Fail(u"Expected start-tag closing", m_pos);
    m_pRecords[index].content = ++m_pos;
    // The name ends here at the latest, so that a document cut off inside this element still
    // hands out a terminated name.
    m_pText[nameEnd] = 0;

    // The text ends at its decoded end; when nothing shortened it that is the "<" itself, which
    // becomes a NUL below.
    const uint32_t textEnd = DecodeText(u'<');
    if (textEnd < m_pos)
        m_pText[textEnd] = 0;
    if (!m_pText[m_pos])
        return parent <= 1 ? Step::Done : Fail(u"Expected end-tag start", m_pos);
    if (m_pText[m_pos + 1] != u'/') {
        const Step children = ParseChildren(index, depth);
        if (children != Step::Go)
            return children;
    }
    // At "</" of this element's end tag.
    m_pText[m_pos] = 0;
    m_pos += 2;
    SkipBlanks();
    const WCHAR* name = m_pText + m_pRecords[index].start;
    // A mismatch, the final NUL included, stops the loop. A longer end tag such as "</ab>" for "a"
    // passes it and fails on the ">" test below.
    for (uint32_t i = 0; i < nameLength; ++i) {
        if (m_pText[m_pos + i] != name[i])
            return Fail(u"Unmatched closing tag", m_pos);
    }
    m_pos += nameLength;
    SkipBlanks();
    if (m_pText[m_pos] != u'>')
        return Fail(u"Unmatched closing tag", m_pos + (m_pText[m_pos] ? 1 : 0));
    ++m_pos;
    SkipBlanks();
    return Step::Go;
}

CXmlReader::Step CXmlReader::ParseAttributes() {
    if (m_pText[m_pos] == u'>')
        return Step::Go;
    // Separates the name from the attributes. A "/" is kept because the caller still has to
    // recognise "/>".
    if (m_pText[m_pos] != u'/')
        m_pText[m_pos++] = 0;
    SkipBlanks();
    for (;;) {
        const WCHAR c = m_pText[m_pos];
        if (c == u'>' || c == u'/' || c == 0)
            return Step::Go;
        const uint32_t nameStart = m_pos;
        while (IsXmlNameChar(m_pText[m_pos]))
            ++m_pos;
        const uint32_t nameEnd = m_pos;
        SkipBlanks();
        // A nameless attribute is refused: its NUL could not be told from a value's end.
        if (m_pText[m_pos] != u'=' || nameEnd == nameStart)
            return Fail(u"Error while parsing attributes", m_pos);
        // The order matters. In a="1" the name ends exactly at the "=", so the blank must be
        // written first or it would wipe out the name's NUL.
        m_pText[m_pos] = u' ';
        m_pText[nameEnd] = 0;
        ++m_pos;
        SkipBlanks();
        if (m_pText[m_pos] != u'"')
            return Fail(u"Expected attribute value", m_pos + (m_pText[m_pos] ? 1 : 0));
        ++m_pos;
        const uint32_t valueEnd = DecodeText(u'"');
        if (!m_pText[m_pos])
            return Fail(u"Error while parsing attribute string", m_pos);
        // A shortened value gets two NULs, one at its decoded end and one on the closing quote;
        // otherwise both fall on the quote.
        m_pText[valueEnd] = 0;
        m_pText[m_pos++] = 0;
        SkipBlanks();
    }
}

uint32_t CXmlReader::DecodeText(WCHAR stop) {
    // Decoding in place works because the output never gets ahead of the input. For "a&lt;b" six
    // characters are read and three written, so the result is start + 3; offsets 4 and 5 are
    // blanked and offset 3 is left for the caller's NUL.
    uint32_t write = m_pos;
    while (m_pText[m_pos] && m_pText[m_pos] != stop) {
        if (m_pText[m_pos] == u'&') {
            ++m_pos;
            DecodeEntity(write);
        } else {
            m_pText[write++] = m_pText[m_pos++];
        }
    }
    for (uint32_t i = write + 1; i < m_pos; ++i)
        m_pText[i] = u' ';
    return write;
}

void CXmlReader::DecodeEntity(uint32_t& write) {
    static const struct {
        const char16_t* name;
        uint32_t length;
        WCHAR value;
    } kEntities[] = {{u"amp;", 4, u'&'},
                     {u"lt;", 3, u'<'},
                     {u"gt;", 3, u'>'},
                     {u"quot;", 5, u'"'},
                     {u"apos;", 5, u'\''}};
    for (const auto& entity : kEntities) {
        // The comparison stops at the text's NUL, which no entity name holds.
        uint32_t i = 0;
        while (i < entity.length && m_pText[m_pos + i] == entity.name[i])
            ++i;
        if (i == entity.length) {
            m_pText[write++] = entity.value;
            m_pos += entity.length;
            return;
        }
    }
    // An unknown entity keeps its "&", and the characters after it are then copied as ordinary
    // text. Output is not decoded again, so "&amp;lt;" becomes "&lt;".
    m_pText[write++] = u'&';
}

void CXmlAttributeList::Collect(const CXmlReader& reader, uint32_t index) {
    // Only offsets are stored, so the reader must outlive this list and must not load again while
    // it is in use.
    m_pReader = &reader;
    m_index = index;
    m_count = 0;
    if (!reader.GetText() || index == 0 || index >= reader.GetCount())
        return;
    const WCHAR* text = reader.GetText();
    const ElementEntry& entry = reader.GetEntry(index);
    // The content offset lies just past the ">", or on the former "/" of an empty element, so it
    // bounds the start tag. For "<a>" the step past the name's NUL already reaches it and the list
    // stays empty.
    const uint32_t limit = entry.content;
    uint32_t pos = entry.start;
    while (text[pos])
        ++pos;
    ++pos;  // the NUL that ends the name
    auto blank = [](WCHAR c) { return c >= 1 && c <= 32; };
    // Attributes beyond the 64th are left out without an error.
    while (m_count < kMaxAttributes) {
        while (pos < limit && blank(text[pos]))
            ++pos;
        if (pos >= limit || text[pos] == u'>' || text[pos] == u'/')
            return;
        const uint32_t name = pos;
        while (pos < limit && text[pos])
            ++pos;
        ++pos;
        // The parser leaves the opening quote in place, and it marks where the value begins.
        while (pos < limit && text[pos] != u'"')
            ++pos;
        if (pos >= limit)
            return;
        const uint32_t value = ++pos;
        while (pos < limit && text[pos])
            ++pos;
        if (pos >= limit)
            return;
        ++pos;
        // A value shortened by its entities is followed by blanks and the NUL of its quote.
        while (pos < limit && blank(text[pos]))
            ++pos;
        if (pos < limit && text[pos] == 0)
            ++pos;
        m_names[m_count] = name;
        m_values[m_count] = value;
        ++m_count;
    }
}

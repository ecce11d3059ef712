/*
 * Turns an XML file into a node tree and back. Parse loads the file into a reader's records, then
 * walks them depth first, asking the listener for each node and filling in name, text and
 * attributes; the finished root is handed to the listener, and a failed build is released and
 * reported through OnError. Save gathers the whole document as UTF-16 in m_strOutput, converts it
 * to UTF-8 and writes it in one call. The writing methods share that buffer, so one parser can run
 * only one Save at a time.
 */
#include "controlprogram/skin/markup/ProfileParser.h"

#include <cstdio>
#include <new>
#include <vector>

#include <corecrt_wide.h>

#include "controlprogram/skin/Utility.h"
#include "controlprogram/skin/markup/XmlReader.h"

namespace {

const char16_t kLineBreak[] = u"\n";

void AppendIndent(std::u16string& out, int depth) {
    for (int i = 0; i < depth; ++i)
        out += u"  ";
}

}  // namespace

CProfileParser* CProfileParser::Create(IProfileParserListener* listener) {
    return new (std::nothrow) CProfileParser(listener);
}

void CProfileParser::Release() {
    delete this;
}

bool CProfileParser::IsBlankText(const WCHAR* text) {
    if (!text)
        return true;
    // A space is not in the list, so a line break and a tab are blank, but a line break followed
    // by spaces counts as text and is stored on the node.
    for (; *text; ++text) {
        if (*text != u'\t' && *text != u'\n' && *text != u'\r')
            return false;
    }
    return true;
}

std::u16string CProfileParser::EscapeText(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    // Each source character is looked at once, so the ampersand of an entity just written is not
    // escaped again: a<b becomes a&lt;b, while an input of &lt; becomes &amp;lt;.
    for (char16_t c : text) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            case u'\'':
                out += u"&apos;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// A node for record `index` with its name, text and attributes; null when the listener gives
// none.
IXmlObject* CProfileParser::BuildNode(const CXmlReader& reader, uint32_t index,
                                      IXmlObject* parent) {
    const WCHAR* tag = reader.GetName(index);
    IXmlObject* node = m_pListener->CreateObject(tag);
    if (!node)
        return nullptr;
    node->SetName(tag, parent);
    const WCHAR* text = reader.GetContent(index);
    if (!IsBlankText(text))
        node->SetText(text);
    CXmlAttributeList attributes;
    attributes.Collect(reader, index);
    for (uint32_t i = 0; i < attributes.GetCount(); ++i)
        node->SetAttribute(attributes.GetName(i), attributes.GetValue(i));
    return node;
}

// The reader bounds the nesting, so the recursion is bounded too.
bool CProfileParser::BuildChildren(const CXmlReader& reader, uint32_t index, IXmlObject* node) {
    // Index 0 ends a chain of siblings and also means no child, so record 0 is never visited as an
    // element; the root is record 1, which is why Parse wants at least two records.
    for (uint32_t child = reader.GetEntry(index).firstChild; child;
         child = reader.GetEntry(child).nextSibling) {
        IXmlObject* built = BuildNode(reader, child, node);
        if (!built)
            return false;
        // The node joins its parent before its own children are built, so when a deeper one fails
        // it already hangs from the root and Parse has only the root to release.
        node->AddChild(built);
        if (reader.GetEntry(child).firstChild && !BuildChildren(reader, child, built))
            return false;
        built->OnComplete();
    }
    return true;
}

int CProfileParser::Parse(const WCHAR* path) {
    if (!m_pListener)
        return 0;
    CXmlReader reader;
    if (!reader.Load(path)) {
        m_pListener->OnError(FormatString(u"Fail to load profile file( %s )", path ? path : u""));
        return 0;
    }
    if (reader.GetCount() < 2) {
        m_pListener->OnError(u"Profile file root node is invalid");
        return 0;
    }
    IXmlObject* root = BuildNode(reader, 1, nullptr);
    if (!root || !BuildChildren(reader, 1, root)) {
        if (root)
            root->Release();
        m_pListener->OnError(FormatString(u"Fail to parse profile file( %s )", path ? path : u""));
        return 0;
    }
    reader.Clear();
    m_pListener->OnParsed(root);
    return 1;
}

// Leaves the tag unclosed so that the caller can end it with > or />, depending on what the node
// holds. Names go out as they are; attribute values are escaped.
void CProfileParser::WriteStartTag(IXmlObject* node) {
    AppendIndent(m_strOutput, node->GetDepth());
    m_strOutput += u"<";
    m_strOutput += node->GetName();
    const int count = node->GetAttributeCount();
    for (int i = 0; i < count; ++i) {
        std::u16string name, value;
        if (!node->GetAttributeAt(name, value, i))
            continue;
        m_strOutput += u" ";
        m_strOutput += name;
        m_strOutput += u"=\"";
        m_strOutput += EscapeText(value);
        m_strOutput += u"\"";
    }
}

// Writes the node's children and then the node's own end tag, so the caller must already have
// written the start tag, its > and the line break.
void CProfileParser::WriteChildren(IXmlObject* node) {
    const int count = node->GetChildCount();
    for (int i = 0; i < count; ++i) {
        IXmlObject* child = node->GetChild(i);
        if (!child)
            continue;
        WriteStartTag(child);
        // Text is written only for a node without children. The recursive call also writes this
        // child's end tag, hence the continue past the code for leaves.
        if (child->GetChildCount() > 0) {
            m_strOutput += u">";
            m_strOutput += kLineBreak;
            WriteChildren(child);
            continue;
        }
        const std::u16string text = child->GetText();
        if (text.empty()) {
            m_strOutput += u" />";
        } else {
            m_strOutput += u">";
            m_strOutput += EscapeText(text);
            m_strOutput += u"</";
            m_strOutput += child->GetName();
            m_strOutput += u">";
        }
        m_strOutput += kLineBreak;
    }
    AppendIndent(m_strOutput, node->GetDepth());
    m_strOutput += u"</";
    m_strOutput += node->GetName();
    m_strOutput += u">";
    m_strOutput += kLineBreak;
}

int CProfileParser::Save(const WCHAR* path, IXmlObject* root) {
    if (!root || !path || !*path)
        return 0;
    m_strOutput.clear();
    WriteStartTag(root);
    if (root->GetChildCount() > 0) {
        m_strOutput += u">";
        m_strOutput += kLineBreak;
        WriteChildren(root);
    } else {
        const std::u16string text = root->GetText();
        if (text.empty()) {
            m_strOutput += u" >";
            m_strOutput += kLineBreak;
        } else {
            m_strOutput += u">";
            m_strOutput += EscapeText(text);
        }
        m_strOutput += u"</";
        m_strOutput += root->GetName();
        m_strOutput += u">";
        m_strOutput += kLineBreak;
    }
    std::vector<char> bytes;
    // The API takes its length as an int, which sets the upper bound. The first call only measures
    // and the second fills the buffer; with an explicit length no terminating null reaches the
    // file.
    if (!m_strOutput.empty() && m_strOutput.size() < 0x7FFFFFFF) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, m_strOutput.data(),
                                             int(m_strOutput.size()), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            bytes.resize(size_t(size));
            WideCharToMultiByte(CP_UTF8, 0, m_strOutput.data(), int(m_strOutput.size()),
                                bytes.data(), size, nullptr, nullptr);
        }
    }
    m_strOutput.clear();
    return SaveFileWhole(path, bytes.data(), bytes.size()) ? 1 : 0;
}

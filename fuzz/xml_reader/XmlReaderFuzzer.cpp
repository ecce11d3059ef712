// The XML reader over fuzzed bytes: every record must point inside the decoded text, and every
// document the profile parser turns into a tree must come back as the same tree when the tree
// is saved and read again; saving that second tree must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <windows.h>
#include <hxwin32.h>

#include "controlprogram/skin/markup/ProfileControl.h"
#include "controlprogram/skin/markup/ProfileParser.h"
#include "controlprogram/skin/markup/XmlReader.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The length of the text from `offset`, failing when no NUL ends it inside the buffer.
size_t PieceLength(const WCHAR* text, size_t size, uint32_t offset) {
    if (offset >= size)
        Fail("an offset points outside the text");
    for (size_t i = offset; i < size; ++i) {
        if (!text[i])
            return i - offset;
    }
    Fail("a piece of the text has no end");
    return 0;
}

void CheckRecords(const CXmlReader& reader, size_t textSize) {
    const WCHAR* text = reader.GetText();
    if (!text)
        Fail("a parsed document has no text");
    for (uint32_t i = 1; i < reader.GetCount(); ++i) {
        const ElementEntry& e = reader.GetEntry(i);
        if (e.firstChild >= reader.GetCount() || e.nextSibling >= reader.GetCount() ||
            e.parent >= i || (e.firstChild && e.firstChild <= i) ||
            (e.nextSibling && e.nextSibling <= i))
            Fail("a record links outside the records or backwards");
        PieceLength(text, textSize, e.start);
        PieceLength(text, textSize, e.content);
        CXmlAttributeList attributes;
        attributes.Collect(reader, i);
        if (attributes.GetCount() > CXmlAttributeList::kMaxAttributes)
            Fail("too many attributes");
        for (uint32_t a = 0; a < attributes.GetCount(); ++a) {
            PieceLength(text, textSize, uint32_t(attributes.GetName(a) - text));
            PieceLength(text, textSize, uint32_t(attributes.GetValue(a) - text));
        }
    }
}

class CTreeListener final : public IProfileParserListener {
public:
    IXmlObject* CreateObject(const WCHAR*) override {
        return CProfileControl::GetInstance()->CreateObject();
    }
    void OnParsed(IXmlObject* r) override { root = r; }
    void OnError(std::u16string) override {}
    IXmlObject* root = nullptr;
};

// Names, attributes and the shape; texts of nodes without children (the writer leaves out the
// text of a node that has children, whose place the indentation takes).
bool SameTree(IXmlObject* a, IXmlObject* b) {
    if (a->GetName() != b->GetName() || a->GetChildCount() != b->GetChildCount() ||
        a->GetAttributeCount() != b->GetAttributeCount())
        return false;
    if (a->GetChildCount() == 0 && a->GetText() != b->GetText())
        return false;
    for (int i = 0; i < a->GetAttributeCount(); ++i) {
        std::u16string an, av, bn, bv;
        a->GetAttributeAt(an, av, i);
        b->GetAttributeAt(bn, bv, i);
        if (an != bn || av != bv)
            return false;
    }
    for (int i = 0; i < a->GetChildCount(); ++i) {
        if (!SameTree(a->GetChild(i), b->GetChild(i)))
            return false;
    }
    return true;
}

std::string g_root;

std::string ReadHost(const std::string& name) {
    std::ifstream in(g_root + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = root.Path();
    HxSetSandboxRoot(g_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > CXmlReader::kMaxFileSize)
        return 0;
    {
        // An exact copy, so that a read past the bytes is caught.
        char* bytes = static_cast<char*>(std::malloc(size ? size : 1));
        if (size)
            std::memcpy(bytes, data, size);
        CXmlReader reader;
        const bool ok = reader.LoadText(bytes, uint32_t(size));
        std::free(bytes);
        if (ok) {
            // The decoded text holds at most one character per byte, plus its NUL.
            CheckRecords(reader, size + 1);
        } else if (reader.GetCount() != 0 || reader.GetText() != nullptr) {
            Fail("a failed parse kept its text or records");
        }
    }

    {
        std::ofstream(g_root + "/in.xml", std::ios::binary)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    CTreeListener first;
    IProfileParser* parser = CProfileParser::Create(&first);
    if (parser->Parse(u"C:\\in.xml") == 1) {
        if (!first.root)
            Fail("a parse reported a tree it did not deliver");
        parser->Save(u"C:\\out.xml", first.root);
        const std::string saved = ReadHost("out.xml");
        CTreeListener second;
        IProfileParser* again = CProfileParser::Create(&second);
        if (again->Parse(u"C:\\out.xml") != 1 || !second.root)
            Fail("a saved tree does not parse");
        if (!SameTree(first.root, second.root))
            Fail("a saved tree reads back as another tree");
        again->Save(u"C:\\out2.xml", second.root);
        if (ReadHost("out2.xml") != saved)
            Fail("saving a read-back tree gives other bytes");
        second.root->Release();
        again->Release();
        first.root->Release();
    }
    parser->Release();
    return 0;
}

/*
 * Checks how the XML reader turns text or files into a flat array of records, and which error and
 * context it reports when it can't. Documents go through Parse or Load, and Dump walks the records
 * by their child and sibling links and writes them as one line that can be compared with the
 * expected text. Index 0 is not an element: it ends each chain of links, and the document element
 * is at index 1. A failed parse leaves the reader empty, and the same reader can then be used
 * again.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controlprogram/skin/markup/XmlReader.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

using hx::test::Narrow;

// The records as text: name, @attribute=value, "text", (children); siblings split by commas.
std::string Dump(const CXmlReader& r, uint32_t first) {
    std::string out;
    for (uint32_t i = first; i; i = r.GetEntry(i).nextSibling) {
        // The string is local to one level, so commas separate siblings only. Children bring their
        // own string from the recursive call.
        if (!out.empty())
            out += ",";
        out += Narrow(r.GetName(i));
        CXmlAttributeList attributes;
        attributes.Collect(r, i);
        for (uint32_t a = 0; a < attributes.GetCount(); ++a) {
            out += '@';  // appended in steps, as g++ 12 at -O3 wants
            out += Narrow(attributes.GetName(a));
            out += '=';
            out += Narrow(attributes.GetValue(a));
        }
        const std::u16string text = r.GetContent(i);
        if (!text.empty())
            out += "\"" + Narrow(text) + "\"";
        // For <a>head<b>one</b></a> this gives a"head"(b"one"): the element's own text comes
        // before the brackets with its children.
        if (r.GetEntry(i).firstChild)
            out += "(" + Dump(r, r.GetEntry(i).firstChild) + ")";
    }
    return out;
}

std::string Records(const CXmlReader& r) {
    // A count of 1 is the reserved record alone, as after an empty document.
    return r.GetCount() > 1 ? Dump(r, 1) : "";
}

// Passes the length along, so the document's end is set by its size.
bool Parse(CXmlReader& r, const std::string& doc) {
    return r.LoadText(doc.data(), uint32_t(doc.size()));
}

// Nested(2) gives <e><e></e></e>.
std::string Nested(int levels) {
    std::string doc;
    for (int i = 0; i < levels; ++i)
        doc += "<e>";
    for (int i = 0; i < levels; ++i)
        doc += "</e>";
    return doc;
}

struct DocCase {
    const char* doc;
    bool ok;
    // The expected Dump text when ok is true, otherwise the expected error message.
    const char* recordsOrError;
    const char* context;  // checked on failures
};

TEST(XmlReaderTest, DocumentsGiveTheirRecordsOrTheFirstError) {
    // Some rules to read from the cases: comments and processing instructions leave no record,
    // only named entities are decoded, text is kept with its white space, and text after a child
    // element is an error. The context of an error starts where the reader stopped, so <a></b>
    // reports "b>", past the opening characters of the tag.
    const DocCase cases[] = {
        {"", true, "", ""},
        {"\xEF\xBB\xBF", true, "", ""},
        {"\xEF\xBB\xBF<a x=\"1\"><b/></a>", true, "a@x=1(b)", ""},
        {"<a x=\"1\"><b/></a>", true, "a@x=1(b)", ""},
        {"<a v=\"salt &amp; pepper\"/>", true, "a@v=salt & pepper", ""},
        {"<a><b/><c /><d x=\"1\"/><e x=\"1\" /></a>", true, "a(b,c,d@x=1,e@x=1)", ""},
        {"<a v = \"&lt;&gt;&quot;&apos;\" w=\"\"\tx=\"&amp;&amp;\"y=\"1\">t</a>", true,
         "a@v=<>\"'@w=@x=&&@y=1\"t\"", ""},
        {"<a w=\"\" =\"anon\"/>", false, "Error while parsing attributes", "=\"anon\"/>"},
        {"<a>&#60; &foo; &amp &ampx</a>", true, "a\"&#60; &foo; &amp &ampx\"", ""},
        {"<?xml version=\"1.0\"?>\n<!-- first -->\n<a><!-- c --><b/><?pi x?>\n<c/></a>", true,
         "a(b,c)", ""},
        {"<a>  two\n lines \r\n</a>", true, "a\"  two\n lines \r\n\"", ""},
        {"<a>head<b>one</b></a>", true, "a\"head\"(b\"one\")", ""},
        {"<a/><b/>", true, "a,b", ""},
        {"<a/></ignored", true, "a", ""},
        {"<a>x</a >", true, "a\"x\"", ""},
        // A document element with an open child cut off: success; one level deeper: failure.
        {"<a><b>text", true, "a(b\"text\")", ""},
        {"<a><b x=\"1\">", true, "a(b@x=1)", ""},
        {"<a><b><c>text", false, "Expected end-tag start", ""},
        {"<a><b><c/>", false, "Expected start tag", ""},
        {"text", false, "Expected start tag", "text"},
        {"<a>one<b/>two</a>", false, "Expected start tag", "two</a>"},
        {"<abc", false, "Error parsing element name", ""},
        {"<a>< $x=\"1\"/></a>", false, "Error parsing element name", "$x=\"1\"/></a>"},
        {"<a x=\"1\"", false, "Expected start-tag closing", ""},
        {"<a x=\"1\" / >", false, "Expected start-tag closing", "/ >"},
        {"<a></b>", false, "Unmatched closing tag", "b>"},
        {"<a>x</a", false, "Unmatched closing tag", ""},
        {"<a>x</a x>", false, "Unmatched closing tag", ">"},
        {"<a v/>", false, "Error while parsing attributes", "/>"},
        {"<a v='x'/>", false, "Expected attribute value", "x'/>"},
        {"<a v=\"open/>", false, "Error while parsing attribute string", ""},
    };
    for (const DocCase& c : cases) {
        SCOPED_TRACE(c.doc);
        CXmlReader r;
        // Asserted, because the checks after it depend on the branch. The reader's error is
        // printed when a document fails unexpectedly.
        ASSERT_EQ(Parse(r, c.doc), c.ok) << Narrow(r.GetErrorText());
        if (c.ok) {
            EXPECT_EQ(Records(r), c.recordsOrError);
            EXPECT_STREQ(Narrow(r.GetErrorText()).c_str(), "");
        } else {
            EXPECT_EQ(Narrow(r.GetErrorText()), c.recordsOrError);
            EXPECT_EQ(Narrow(r.GetErrorContext()), c.context);
            // A failure must not leave the records read before the error within reach.
            EXPECT_EQ(r.GetCount(), 0u);
            EXPECT_EQ(r.GetText(), nullptr);
        }
    }
}

TEST(XmlReaderTest, ErrorContextHoldsAtMost49Characters) {
    CXmlReader r;
    // Text after a child is an error, so the context starts at the first y, and 49 of the 80 fit.
    ASSERT_FALSE(Parse(r, "<a>x<b/>" + std::string(80, 'y') + "</a>"));
    EXPECT_EQ(Narrow(r.GetErrorContext()), std::string(49, 'y'));
}

TEST(XmlReaderTest, NestingIsBoundedAt256Levels) {
    CXmlReader r;
    EXPECT_TRUE(Parse(r, Nested(256)));
    // 256 elements and the reserved record 0.
    EXPECT_EQ(r.GetCount(), 257u);
    EXPECT_FALSE(Parse(r, Nested(257)));
    EXPECT_EQ(Narrow(r.GetErrorText()), "Document nested too deeply");
    EXPECT_EQ(r.GetCount(), 0u);
    // Far deeper than any stack would take without the bound.
    EXPECT_FALSE(Parse(r, Nested(200000)));
}

TEST(XmlReaderTest, CallersSeeTheFirst64Attributes) {
    std::string doc = "<a";
    // Writes k0 to k64, one attribute more than the list takes. The document still parses, and
    // only k64 is missing from the list.
    for (int i = 0; i < 65; ++i)
        doc += " k" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    doc += "/>";
    CXmlReader r;
    ASSERT_TRUE(Parse(r, doc));
    CXmlAttributeList attributes;
    attributes.Collect(r, 1);
    ASSERT_EQ(attributes.GetCount(), 64u);
    EXPECT_EQ(Narrow(attributes.GetName(63)), "k63");
    EXPECT_EQ(Narrow(attributes.GetValue(63)), "v63");
}

TEST(XmlReaderTest, RecordArrayGrowsPastItsFirstAllocation) {
    std::string doc = "<a>";
    for (int i = 0; i < 1600; ++i)
        doc += "<b n=\"" + std::to_string(i) + "\"/>";
    doc += "</a>";
    CXmlReader r;
    ASSERT_TRUE(Parse(r, doc));
    // 1600 b elements, the a element and the reserved record. The a is at index 1 and the b with
    // number n at index 2 + n, so index 1601 holds 1599.
    EXPECT_EQ(r.GetCount(), 1602u);
    CXmlAttributeList attributes;
    attributes.Collect(r, 1601);
    ASSERT_EQ(attributes.GetCount(), 1u);
    EXPECT_EQ(Narrow(attributes.GetValue(0)), "1599");
    // The parent is stored as an index, so it still holds after the array has been enlarged.
    EXPECT_EQ(r.GetEntry(1601).parent, 1u);
}

class XmlReaderFileTest : public Win32Test {};

TEST_F(XmlReaderFileTest, FilesUpTo4MiBAreRead) {
    const std::string body = "<a>";
    // The two tags take 3 + 4 = 7 bytes, and the spaces fill the rest up to exactly 4 MiB. One
    // more byte in over.xml crosses the limit.
    std::string exact = body + std::string(0x400000 - 7, ' ') + "</a>";
    ASSERT_EQ(exact.size(), 0x400000u);
    Write("exact.xml", exact);
    Write("over.xml", exact + " ");
    Write("empty.xml", "");
    Write("bom.xml", "\xEF\xBB\xBF<a>x</a>");

    CXmlReader r;
    EXPECT_TRUE(r.Load(u"C:\\exact.xml"));
    EXPECT_EQ(Records(r), "a\"" + std::string(0x400000 - 7, ' ') + "\"");
    EXPECT_EQ(r.GetFileName(), u"C:\\exact.xml");

    const struct {
        const char16_t* path;
        const char* error;
    } failures[] = {{u"C:\\over.xml", "File too large"},
                    {u"C:\\empty.xml", "File is empty"},
                    {u"C:\\missing.xml", "Error opening file"}};
    // The reader still holds the large document at the first failure, so the zero count shows that
    // a failed Load drops the old records.
    for (const auto& f : failures) {
        EXPECT_FALSE(r.Load(f.path));
        EXPECT_EQ(Narrow(r.GetErrorText()), f.error);
        EXPECT_EQ(Narrow(r.GetErrorContext()), "");
        EXPECT_EQ(r.GetCount(), 0u);
    }
    // The byte order mark is skipped in files too, and a Load works after failed ones.
    EXPECT_TRUE(r.Load(u"C:\\bom.xml"));
    EXPECT_EQ(Records(r), "a\"x\"");
}

}  // namespace

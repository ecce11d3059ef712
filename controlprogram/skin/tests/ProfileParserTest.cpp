/*
 * Exercises the XML node tree, the parser that reads and saves it, and the controller that
 * forwards parse results to one listener. Ownership runs through the tests: releasing a root takes
 * its subtree along, and a root handed to a listener belongs to that listener until it calls
 * Release. The fixture creates a parser bound to a recording listener before each test and
 * releases it afterwards. A file written under a bare name is opened by the parser under the root
 * of drive C. Saved files are compared as exact text and then read back, so that escaping on save
 * and unescaping on load are checked against each other.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controlprogram/skin/markup/ProfileControl.h"
#include "controlprogram/skin/markup/ProfileParser.h"
#include "controlprogram/skin/markup/XmlObject.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

using hx::test::Narrow;

// A node that records its release into a shared log.
class CLoggedObject final : public CXmlObject {
public:
    explicit CLoggedObject(std::vector<std::string>* log) : m_pLog(log) {}
    int Release() override {
        // The name and the log pointer are copied to locals first, because neither member can be
        // read once the base Release has run.
        const std::string name = Narrow(GetName());
        std::vector<std::string>* log = m_pLog;
        const int result = CXmlObject::Release();  // frees this
        // Logged after the base call has returned, so children released inside that call get into
        // the log before their parent.
        log->push_back(name);
        return result;
    }

private:
    // Private, so test code can neither delete a node directly nor put one on the stack; a node
    // goes away through Release.
    ~CLoggedObject() override = default;
    std::vector<std::string>* m_pLog;
};

// Builds one node through the controller singleton and hangs it under the given parent, so a tree
// made this way is freed by releasing its root. A null parent makes a root, and a null text leaves
// the text unset.
IXmlObject* Node(const char16_t* name, IXmlObject* parent, const char16_t* text = nullptr) {
    IXmlObject* node = CProfileControl::GetInstance()->CreateObject();
    node->SetName(name, parent);
    if (text)
        node->SetText(text);
    if (parent)
        parent->AddChild(node);
    return node;
}

TEST(XmlObjectTest, AttributesDepthAndRelease) {
    std::vector<std::string> log;
    auto* root = new CLoggedObject(&log);
    root->SetName(u"root", nullptr);
    auto* child = new CLoggedObject(&log);
    child->SetName(u"child", root);
    root->AddChild(child);
    auto* grandchild = new CLoggedObject(&log);
    grandchild->SetName(u"grand", child);
    child->AddChild(grandchild);
    auto* second = new CLoggedObject(&log);
    second->SetName(u"second", root);
    root->AddChild(second);

    EXPECT_EQ(root->GetDepth(), 0);
    EXPECT_EQ(child->GetDepth(), 1);
    EXPECT_EQ(grandchild->GetDepth(), 2);
    EXPECT_EQ(root->GetChild(1), second);
    EXPECT_EQ(root->GetChild(2), nullptr);

    root->SetAttribute(u"a", u"1");
    root->SetAttribute(u"b", u"2");
    // Attribute names are case-sensitive: "A" becomes a third entry, while the second "a" replaces
    // the value 1 with 4 in its old place. The count is therefore 3 and index 0 still gives "a".
    root->SetAttribute(u"A", u"3");
    root->SetAttribute(u"a", u"4");
    ASSERT_EQ(root->GetAttributeCount(), 3);
    std::u16string name, value;
    EXPECT_EQ(root->GetAttributeAt(name, value, 0), 1);
    EXPECT_EQ(name, u"a");
    EXPECT_EQ(value, u"4");
    EXPECT_EQ(root->GetAttribute(u"A", value), 1);
    EXPECT_EQ(value, u"3");
    // A missing name answers 0 and leaves the output string alone, so the value still holds the 3
    // from the lookup before.
    EXPECT_EQ(root->GetAttribute(u"c", value), 0);
    EXPECT_EQ(value, u"3");
    EXPECT_EQ(root->GetAttributeAt(name, value, 3), 0);
    EXPECT_EQ(root->SetText(nullptr), 0);

    // One Release on the root takes down the four nodes, children in insertion order and each
    // before its parent. The test must not release the children itself.
    EXPECT_EQ(root->Release(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"grand", "child", "second", "root"}));
}

// The parser's listener: plain nodes, the delivered root and the errors.
class CListener final : public IProfileParserListener {
public:
    // The listener owns the last root it was given. It is destroyed with the fixture object, after
    // TearDown has released the parser that calls it.
    ~CListener() {
        if (root)
            root->Release();
    }
    IXmlObject* CreateObject(const WCHAR*) override {
        // At -1 the first test fails and nothing is counted. At 2 the counter passes 0 and 1,
        // which yield nodes, and the third call gets null.
        if (failAfter >= 0 && created++ >= failAfter)
            return nullptr;
        return CProfileControl::GetInstance()->CreateObject();
    }
    void OnParsed(IXmlObject* r) override {
        // A later parse replaces the tree, so the earlier root is released first or it would leak.
        if (root)
            root->Release();
        root = r;
    }
    void OnError(std::u16string text) override { errors.push_back(Narrow(text)); }

    IXmlObject* root = nullptr;
    std::vector<std::string> errors;
    int failAfter = -1;
    int created = 0;
};

class ProfileParserTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        parser_ = CProfileParser::Create(&listener_);
    }
    void TearDown() override {
        parser_->Release();
        Win32Test::TearDown();
    }
    CListener listener_;
    IProfileParser* parser_ = nullptr;
};

TEST_F(ProfileParserTest, TextsMadeOnlyOfTabsAndLineBreaksAreBlank) {
    Write("p.xml", "<r>\r\n\t<a>\n\t</a><b>\n  </b><c>x</c></r>");
    ASSERT_EQ(parser_->Parse(u"C:\\p.xml"), 1);
    IXmlObject* root = listener_.root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetText(), u"");
    ASSERT_EQ(root->GetChildCount(), 3);
    EXPECT_EQ(root->GetChild(0)->GetText(), u"");
    // Spaces do not count as blank: a line break with two spaces is kept whole, while the root's
    // CR, LF and tab and the first child's LF and tab are stored as an empty text.
    EXPECT_EQ(root->GetChild(1)->GetText(), u"\n  ");
    EXPECT_EQ(root->GetChild(2)->GetText(), u"x");
    EXPECT_EQ(root->GetChild(2)->GetParent(), root);
}

TEST_F(ProfileParserTest, SavedFilesHaveTheirFixedForm) {
    // Each case builds a tree whose saved text must match exactly, including the two spaces of
    // indent per level and the line feeds.
    const struct {
        const char* name;
        std::function<IXmlObject*()> build;
        const char* expected;
    } cases[] = {
        {"two children",
         [] {
             IXmlObject* root = Node(u"Profile", nullptr);
             root->SetAttribute(u"Version", u"1");
             IXmlObject* a = Node(u"Item", root, u"a<b");
             a->SetAttribute(u"Name", u"x\"y&'z'>");
             // Below the root, a node without text or children becomes a self-closing tag. The
             // last case shows that a root in that state gets separate opening and closing tags
             // instead.
             Node(u"Empty", root);
             return root;
         },
         "<Profile Version=\"1\">\n"
         "  <Item Name=\"x&quot;y&amp;&apos;z&apos;&gt;\">a&lt;b</Item>\n"
         "  <Empty />\n"
         "</Profile>\n"},
        {"nested",
         [] {
             IXmlObject* root = Node(u"r", nullptr);
             // The text of a node that also has a child is not written, so "lost" is absent from
             // the expected file.
             IXmlObject* a = Node(u"a", root, u"lost");
             Node(u"b", a, u"t");
             return root;
         },
         "<r>\n  <a>\n    <b>t</b>\n  </a>\n</r>\n"},
        {"text only", [] { return Node(u"r", nullptr, u"1 & 2"); }, "<r>1 &amp; 2</r>\n"},
        {"nothing", [] { return Node(u"r", nullptr); }, "<r >\n</r>\n"},
    };
    // The cases share one output file, so the comparison also shows that a save replaces the old
    // content instead of adding to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IXmlObject* root = c.build();
        EXPECT_EQ(parser_->Save(u"C:\\out.xml", root), 1);
        EXPECT_EQ(Read("out.xml"), c.expected);
        root->Release();
    }
    EXPECT_EQ(parser_->Save(u"C:\\out.xml", nullptr), 0);
    IXmlObject* root = Node(u"r", nullptr);
    // A file that cannot be created is no save.
    EXPECT_EQ(parser_->Save(u"C:\\no\\such\\folder\\out.xml", root), 0);
    root->Release();
}

TEST_F(ProfileParserTest, SavedTreesReadBackUnchanged) {
    IXmlObject* root = Node(u"Profile", nullptr);
    root->SetAttribute(u"Quote", u"say \"hi\" & <go>");
    Node(u"Text", root, u"  spaced \u00e9\u4e2d ");
    ASSERT_EQ(parser_->Save(u"C:\\round.xml", root), 1);
    // Saving leaves the tree with the caller. The tree read next is a separate one that belongs to
    // the listener.
    root->Release();
    ASSERT_EQ(parser_->Parse(u"C:\\round.xml"), 1);
    std::u16string value;
    ASSERT_EQ(listener_.root->GetAttribute(u"Quote", value), 1);
    EXPECT_EQ(value, u"say \"hi\" & <go>");
    EXPECT_EQ(listener_.root->GetChild(0)->GetText(), u"  spaced \u00e9\u4e2d ");
}

TEST_F(ProfileParserTest, FailuresReachTheListener) {
    Write("comment.xml", "<!-- nothing but this -->");
    Write("broken.xml", "<a><b></a>");
    Write("good.xml", "<a><b/><c/></a>");
    EXPECT_EQ(parser_->Parse(u"C:\\comment.xml"), 0);
    EXPECT_EQ(parser_->Parse(u"C:\\broken.xml"), 0);
    EXPECT_EQ(parser_->Parse(u"C:\\missing.xml"), 0);
    // The earlier parses ran without a limit and were not counted, so "a" and "b" get their nodes
    // here and "c" is refused. The unfinished tree is not delivered, which is why the root stays
    // null.
    listener_.failAfter = 2;  // the root and one child
    EXPECT_EQ(parser_->Parse(u"C:\\good.xml"), 0);
    EXPECT_EQ(listener_.root, nullptr);
    EXPECT_EQ(listener_.errors,
              (std::vector<std::string>{"Profile file root node is invalid",
                                        "Fail to load profile file( C:\\broken.xml )",
                                        "Fail to load profile file( C:\\missing.xml )",
                                        "Fail to parse profile file( C:\\good.xml )"}));
}

class CControllerListener final : public IProfileControllerListener {
public:
    // The delivered root belongs to the listener, so it is released as soon as its name is copied.
    void OnLoaded(IXmlObject* root) override {
        names.push_back(Narrow(root->GetName()));
        root->Release();
    }
    void OnError(std::u16string text) override { errors.push_back(Narrow(text)); }
    std::vector<std::string> names, errors;
};

TEST_F(ProfileParserTest, ControllerPassesResultsToItsOneListener) {
    Write("p.xml", "<Device/>");
    CProfileControl* control = CProfileControl::GetInstance();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(CProfileControl::GetInstance(), control);
    EXPECT_EQ(control->Load(u"C:\\p.xml"), 1);  // nobody listening: the tree is dropped
    CControllerListener first, second;
    control->SetListener(&first);
    // The second listener takes the place of the first, which then hears neither results nor
    // errors.
    control->SetListener(&second);
    EXPECT_EQ(control->Load(u"C:\\p.xml"), 1);
    EXPECT_EQ(control->Load(u"C:\\none.xml"), 0);
    EXPECT_TRUE(first.names.empty());
    EXPECT_EQ(second.names, std::vector<std::string>{"Device"});
    EXPECT_EQ(second.errors, std::vector<std::string>{"Fail to load profile file( C:\\none.xml )"});

    IXmlObject* root = control->CreateObject();
    root->SetName(u"Saved", nullptr);
    EXPECT_EQ(control->Save(u"C:\\s.xml", root), 1);
    root->Release();
    EXPECT_EQ(Read("s.xml"), "<Saved >\n</Saved>\n");

    // The second listener lives on this test's stack, so the singleton must not keep it. After
    // Release the next GetInstance has no listener; that is checked instead of the address,
    // because a new object may land where the old one was.
    control->Release();
    CProfileControl* fresh = CProfileControl::GetInstance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetListener(), nullptr);
    fresh->Release();
}

}  // namespace

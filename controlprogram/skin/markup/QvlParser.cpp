/*
 * Builds an element tree from a markup file, and style dictionaries from a merged-dictionaries
 * file, leaving creation and property setting to the listener. The base folder and the
 * dictionaries have to be in place before Parse, since styles are looked up while elements are
 * built. Each element first gets the "Control" style, then the style of its type, then its own
 * attributes, so the more specific setting comes last. Dictionary trees belong to the parser until
 * it is destroyed.
 */
#include "controlprogram/skin/markup/QvlParser.h"

#include <algorithm>
#include <new>

#include "controlprogram/skin/markup/QvlObject.h"
#include "controlprogram/skin/Utility.h"
#include "controlprogram/skin/markup/XmlObject.h"
#include "controlprogram/skin/markup/XmlReader.h"

namespace qvl_parser_detail {

// A sum of markup numbers held inside 32 bits.
int SaturatedSum(long long a, long long b) {
    // The operands are added in 64 bits, so 2147483647 + 10 reaches the clamp intact and gives
    // 2147483647 instead of wrapping.
    return int(std::clamp<long long>(a + b, INT32_MIN, INT32_MAX));
}

std::u16string Decimal(int value) {
    return FormatString(u"%d", value);
}

// A Setter exactly as the dictionaries write it: two attributes, "Property" then "Value".
bool ReadSetter(IXmlObject* node, std::u16string* property, std::u16string* value) {
    // The attribute order matters: "Value" before "Property" is refused. The outputs may already
    // have been written when this returns false, so callers use them only on true.
    if (node->GetName() != u"Setter" || node->GetAttributeCount() != 2)
        return false;
    std::u16string first, second;
    if (!node->GetAttributeAt(first, *property, 0) || !node->GetAttributeAt(second, *value, 1))
        return false;
    return first == u"Property" && second == u"Value";
}

}  // namespace qvl_parser_detail

// Null when memory runs out. A null listener is accepted here, but Parse and LoadDictionaries then
// fail at once.
CQvlParser* CQvlParser::Create(IQvlParserListener* listener) {
    return new (std::nothrow) CQvlParser(listener);
}

CQvlParser::~CQvlParser() {
    for (IXmlObject* dictionary : m_dictionaries)
        dictionary->Release();
    m_dictionaries.clear();
}

void CQvlParser::Release() {
    delete this;
}

// With a rectangle a new root is created under the target; without one the file's root attributes
// and children are applied to the target itself, styled by the file's root tag.
IQvlObject* CQvlParser::Parse(const std::u16string& path, IQvlObject* target,
                              const PlacementRect* rect) {
    CXmlReader reader;
    // The document element is record 1, and index 0 ends the child and sibling chains, so fewer
    // than two records leave nothing to build.
    if (!m_pListener || !reader.Load(path.c_str()) || reader.GetCount() < 2)
        return nullptr;
    const std::u16string type = reader.GetName(1);
    CXmlAttributeList attributes;
    attributes.Collect(reader, 1);

    IQvlObject* root = target;
    IQvlObject* created = nullptr;  // the root made for a rectangle
    try {
        if (rect) {
            root = created = m_pListener->CreateElement(type, target);
            if (!root)
                return nullptr;
        }
        ApplyTypeStyle(root, u"Control");
        ApplyTypeStyle(root, type);
        if (rect) {
            using qvl_parser_detail::Decimal;
            using qvl_parser_detail::SaturatedSum;
            m_pListener->SetProperty(root, u"Left", Decimal(rect->left));
            m_pListener->SetProperty(root, u"Top", Decimal(rect->top));
            // A left of 100 and a right of 340 give a width of "240". Negating through -1LL keeps
            // even the lowest 32-bit left from overflowing.
            m_pListener->SetProperty(root, u"Width",
                                     Decimal(SaturatedSum(rect->right, -1LL * rect->left)));
            m_pListener->SetProperty(root, u"Height",
                                     Decimal(SaturatedSum(rect->bottom, -1LL * rect->top)));
        }
        for (uint32_t i = 0; i < attributes.GetCount(); ++i) {
            const std::u16string name = attributes.GetName(i);
            const std::u16string value = attributes.GetValue(i);
            // With a rectangle, the file's Left and Top are offsets from its corner: "20" with a
            // rectangle left of 100 sets "120". Width and Height take the plain path below and are
            // set again after the rectangle's own.
            if (rect && (name == u"Left" || name == u"Top")) {
                const int origin = name == u"Left" ? rect->left : rect->top;
                const int sum = qvl_parser_detail::SaturatedSum(qvl::ReadInt(value), origin);
                m_pListener->SetProperty(root, name, qvl_parser_detail::Decimal(sum));
            } else if (name == u"Style") {
                ApplyNamedStyle(root, attributes, type, value);
            } else {
                m_pListener->SetProperty(root, name, value);
            }
        }
        // Only a root created here is told that it is ready, directly and before its children
        // exist.
        if (rect)
            root->OnElementReady();
        BuildElements(reader, 1, root);
        // No record is read after this point, so the reader is emptied before the tree-ready call.
        reader.Clear();
        m_pListener->OnTreeReady(root);
    } catch (...) {
        // An element created here goes with the failed load; the target is the caller's.
        if (created)
            created->Release();
        // After a failure with only a target, nothing already built under it is undone here.
        throw;
    }
    return root;
}

// Creates the children of one record in document order, each one styled, set and reported ready
// before its own children are built.
void CQvlParser::BuildElements(const CXmlReader& reader, uint32_t record, IQvlObject* parent) {
    if (m_nLevels >= kMaxElementLevels)
        return;  // deeper elements of nested layouts are left out
    // The destructor lowers the count on every way out, exceptions included. Otherwise one failed
    // load would leave the count raised and later loads would be cut off at a shallower depth.
    struct Level {
        int& levels;
        explicit Level(int& l) : levels(l) { ++levels; }
        ~Level() { --levels; }
    } level(m_nLevels);
    for (uint32_t c = reader.GetEntry(record).firstChild; c; c = reader.GetEntry(c).nextSibling) {
        const std::u16string type = reader.GetName(c);
        IQvlObject* element = m_pListener->CreateElement(type, parent);
        if (!element)
            continue;  // the element and everything below it are skipped
        CXmlAttributeList attributes;
        attributes.Collect(reader, c);
        ApplyTypeStyle(element, u"Control");
        ApplyTypeStyle(element, type);
        ApplyAttributes(attributes, element, type);
        m_pListener->OnElementReady(element);
        if (reader.GetEntry(c).firstChild)
            BuildElements(reader, c, element);
    }
}

void CQvlParser::ApplyAttributes(const CXmlAttributeList& attributes, IQvlObject* element,
                                 const std::u16string& type) {
    // A Style is applied where it stands in the list, yet its position does not matter:
    // ApplyNamedStyle gets the whole list and leaves out properties the element sets itself,
    // earlier or later.
    for (uint32_t i = 0; i < attributes.GetCount(); ++i) {
        const std::u16string name = attributes.GetName(i);
        const std::u16string value = attributes.GetValue(i);
        if (name == u"Style")
            ApplyNamedStyle(element, attributes, type, value);
        else
            m_pListener->SetProperty(element, name, value);
    }
}

// With a style setting Width and Height and an element that has its own Width, only Height is
// passed on. Type styles come with a null `own`: they run before the attributes, so every Setter
// is passed.
void CQvlParser::ApplySetters(IQvlObject* element, IXmlObject* node, const CXmlAttributeList* own) {
    const int count = node->GetChildCount();
    for (int i = 0; i < count; ++i) {
        IXmlObject* child = node->GetChild(i);
        std::u16string property, value;
        if (!child || !qvl_parser_detail::ReadSetter(child, &property, &value))
            continue;
        bool mine = false;
        for (uint32_t a = 0; own && a < own->GetCount() && !mine; ++a)
            mine = property == own->GetName(a);
        if (!mine)
            m_pListener->SetProperty(element, property, value);
    }
}

// The type may stand anywhere in a dictionary's name, so "Button" also matches "RadioButton". The
// first match in load order ends the search, even if it holds no Setters.
void CQvlParser::ApplyTypeStyle(IQvlObject* element, const std::u16string& type) {
    for (IXmlObject* dictionary : m_dictionaries) {
        if (dictionary->GetName().find(type) == std::u16string::npos)
            continue;
        // Keyed styles hold no Setters of their own at this level, so the walk passes them.
        ApplySetters(element, dictionary, nullptr);
        return;
    }
}

// Unlike ApplyTypeStyle, this goes on to later matching dictionaries while the key is not found.
// The key is compared with the value of a Style's first attribute, whatever that attribute is
// called. The returned node still belongs to its dictionary, so callers must not release it.
IXmlObject* CQvlParser::FindStyle(const std::u16string& type, const std::u16string& key) {
    for (IXmlObject* dictionary : m_dictionaries) {
        if (dictionary->GetName().find(type) == std::u16string::npos)
            continue;
        const int count = dictionary->GetChildCount();
        for (int i = 0; i < count; ++i) {
            IXmlObject* child = dictionary->GetChild(i);
            std::u16string attribute, value;
            if (child && child->GetName() == u"Style" &&
                child->GetAttributeAt(attribute, value, 0) && value == key)
                return child;
        }
    }
    return nullptr;
}

void CQvlParser::ApplyNamedStyle(IQvlObject* element, const CXmlAttributeList& attributes,
                                 const std::u16string& type, const std::u16string& key) {
    // An unknown key is passed over silently and the element keeps its other settings.
    if (IXmlObject* style = FindStyle(type, key))
        ApplySetters(element, style, &attributes);
}

// Dictionaries are appended to those already loaded, so a second call adds to the first and
// earlier ones win in type lookups. A source that cannot be loaded is skipped and the result is
// still true.
bool CQvlParser::LoadDictionaries(const std::u16string& path) {
    IXmlObject* merged = nullptr;
    {
        // The inner scope ends this reader before the dictionary files are opened, each with a
        // reader of its own.
        CXmlReader reader;
        if (!m_pListener || !reader.Load(path.c_str()) || reader.GetCount() < 2)
            return false;
        merged = BuildTree(reader);
    }
    if (merged)
        CollectMergedSources(merged);
    for (const std::u16string& source : m_sources) {
        const std::u16string file = ResolvePath(source);
        if (file.empty())
            continue;
        if (IXmlObject* dictionary = LoadDictionaryFile(file))
            m_dictionaries.push_back(dictionary);
    }
    // The list only serves this call; left filled, it would make the next call load the same files
    // again.
    m_sources.clear();
    if (merged)
        merged->Release();
    return true;
}

// Any other root name yields no sources. Of each child only the first attribute's value is taken,
// without checking the child's tag or the attribute's name.
void CQvlParser::CollectMergedSources(IXmlObject* root) {
    if (root->GetName() != u"ResourceDictionary.MergedDictionaries")
        return;
    const int count = root->GetChildCount();
    for (int i = 0; i < count; ++i) {
        IXmlObject* child = root->GetChild(i);
        std::u16string name, value;
        if (child && child->GetAttributeAt(name, value, 0))
            m_sources.push_back(value);
    }
}

std::u16string CQvlParser::ResolvePath(const std::u16string& source) const {
    if (source.empty())
        return source;
    // A colon as second character marks a drive path. Anything else is joined to the base folder
    // as it stands, with no separator added.
    if (source.size() >= 2 && source[1] == u':')
        return source;
    return FormatString(u"%s%s", m_strBaseFolder.c_str(), source.c_str());
}

IXmlObject* CQvlParser::LoadDictionaryFile(const std::u16string& path) {
    CXmlReader reader;
    if (!reader.Load(path.c_str()) || reader.GetCount() < 2)
        return nullptr;
    return BuildTree(reader);
}

// The caller owns the returned tree and has to release or keep it. The root gets its attributes
// before its children, but no OnComplete call, which only the nodes below it receive.
IXmlObject* CQvlParser::BuildTree(const CXmlReader& reader) {
    const WCHAR* tag = reader.GetName(1);
    IXmlObject* root = m_pListener->CreateNode(tag);
    if (!root)
        return nullptr;
    root->SetName(tag, nullptr);
    CXmlAttributeList attributes;
    attributes.Collect(reader, 1);
    for (uint32_t i = 0; i < attributes.GetCount(); ++i)
        root->SetAttribute(attributes.GetName(i), attributes.GetValue(i));
    BuildNodeTree(reader, 1, root);
    return root;
}

// Each node is named, given its attributes and joined to its parent before its subtree is built,
// and OnComplete comes once that subtree is finished. This recursion is not counted in m_nLevels;
// it goes as deep as the file's nesting.
bool CQvlParser::BuildNodeTree(const CXmlReader& reader, uint32_t record, IXmlObject* parent) {
    for (uint32_t c = reader.GetEntry(record).firstChild; c; c = reader.GetEntry(c).nextSibling) {
        const WCHAR* tag = reader.GetName(c);
        // Without a node the record and its subtree are left out of the tree.
        IXmlObject* node = m_pListener->CreateNode(tag);
        if (!node)
            continue;
        node->SetName(tag, parent);
        CXmlAttributeList attributes;
        attributes.Collect(reader, c);
        for (uint32_t i = 0; i < attributes.GetCount(); ++i)
            node->SetAttribute(attributes.GetName(i), attributes.GetValue(i));
        parent->AddChild(node);
        if (reader.GetEntry(c).firstChild)
            BuildNodeTree(reader, c, node);
        node->OnComplete();
    }
    return true;
}

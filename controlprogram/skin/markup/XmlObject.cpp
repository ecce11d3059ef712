/*
 * Implements a tree node that holds a name, a text, an ordered list of attributes and its
 * children. A node owns its children and frees them through Release, while the parent pointer is
 * only a way back up.
 */
#include "controlprogram/skin/markup/XmlObject.h"

// Sets only the upward link. The parent does not list this node until its AddChild is called, so
// building a tree takes both calls.
int CXmlObject::SetName(const WCHAR* name, IXmlObject* parent) {
    m_strName = name ? name : u"";
    m_pParent = parent;
    return 0;
}

int CXmlObject::Release() {
    // The parent's list is not updated, so releasing a child on its own leaves a stale pointer
    // there. A child added twice would be released twice.
    for (IXmlObject* child : m_children)
        child->Release();
    m_children.clear();
    delete this;
    return 1;
}

int CXmlObject::AddChild(IXmlObject* child) {
    if (child)
        m_children.push_back(child);
    return 1;
}

int CXmlObject::SetAttribute(const WCHAR* name, const WCHAR* value) {
    const std::u16string key = name ? name : u"";
    for (auto& attribute : m_attributes) {
        if (attribute.first == key) {
            attribute.second = value ? value : u"";
            return 1;
        }
    }
    if (m_attributes.empty())
        m_attributes.reserve(4);  // an element of the documents here has a few
    m_attributes.emplace_back(key, value ? value : u"");
    return 1;
}

int CXmlObject::SetText(const WCHAR* text) {
    // Null keeps the old text and reports 0, whereas SetAttribute stores a null value as an empty
    // string.
    if (!text)
        return 0;
    m_strText = text;
    return 1;
}

int CXmlObject::GetDepth() {
    int depth = 0;
    // A node without a parent has depth 0, its child 1.
    for (IXmlObject* p = m_pParent; p; p = p->GetParent())
        ++depth;
    return depth;
}

IXmlObject* CXmlObject::GetChild(int index) {
    if (index < 0 || size_t(index) >= m_children.size())
        return nullptr;
    return m_children[size_t(index)];
}

int CXmlObject::GetAttributeAt(std::u16string& name, std::u16string& value, int index) {
    if (index < 0 || size_t(index) >= m_attributes.size())
        return 0;
    name = m_attributes[size_t(index)].first;
    value = m_attributes[size_t(index)].second;
    return 1;
}

int CXmlObject::GetAttribute(const std::u16string& name, std::u16string& value) {
    for (const auto& attribute : m_attributes) {
        if (attribute.first == name) {
            value = attribute.second;
            return 1;
        }
    }
    return 0;
}

// The node of the object trees built from the XML reader's records.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <windows.h>

class IXmlObject {
public:
    virtual int SetName(const WCHAR* name, IXmlObject* parent) = 0;
    // Releases the children in order, then the node itself.
    virtual int Release() = 0;
    virtual int AddChild(IXmlObject* child) = 0;
    // An existing name keeps its place and takes the new value.
    virtual int SetAttribute(const WCHAR* name, const WCHAR* value) = 0;
    virtual int OnComplete() = 0;
    virtual std::u16string GetName() = 0;
    virtual std::u16string GetText() = 0;
    virtual int SetText(const WCHAR* text) = 0;
    virtual int GetChildCount() = 0;
    virtual IXmlObject* GetParent() = 0;
    virtual int GetDepth() = 0;
    // Null for an index outside the children.
    virtual IXmlObject* GetChild(int index) = 0;
    virtual int GetAttributeCount() = 0;
    // 0, outputs untouched, for an index outside the attributes.
    virtual int GetAttributeAt(std::u16string& name, std::u16string& value, int index) = 0;
    virtual int GetAttribute(const std::u16string& name, std::u16string& value) = 0;

protected:
    virtual ~IXmlObject() = default;
};

class CXmlObject : public IXmlObject {
public:
    CXmlObject() = default;
    CXmlObject(const CXmlObject&) = delete;
    CXmlObject& operator=(const CXmlObject&) = delete;

    int SetName(const WCHAR* name, IXmlObject* parent) override;
    int Release() override;
    int AddChild(IXmlObject* child) override;
    int SetAttribute(const WCHAR* name, const WCHAR* value) override;
    int OnComplete() override { return 0; }
    std::u16string GetName() override { return m_strName; }
    std::u16string GetText() override { return m_strText; }
    int SetText(const WCHAR* text) override;
    int GetChildCount() override { return int(m_children.size()); }
    IXmlObject* GetParent() override { return m_pParent; }
    int GetDepth() override;
    IXmlObject* GetChild(int index) override;
    int GetAttributeCount() override { return int(m_attributes.size()); }
    int GetAttributeAt(std::u16string& name, std::u16string& value, int index) override;
    int GetAttribute(const std::u16string& name, std::u16string& value) override;

protected:
    ~CXmlObject() override = default;

private:
    std::u16string m_strName;
    std::u16string m_strText;
    IXmlObject* m_pParent = nullptr;
    std::vector<IXmlObject*> m_children;
    std::vector<std::pair<std::u16string, std::u16string>> m_attributes;
};

// The profile controller's node.
class CProfileObject : public CXmlObject {
protected:
    ~CProfileObject() override = default;
};

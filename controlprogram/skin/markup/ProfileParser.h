// Reads an XML file into a tree of IXmlObject nodes that its listener creates and owns, and
// writes a tree back as indented UTF-8.
#pragma once

#include <string>

#include <windows.h>

#include "controlprogram/skin/markup/XmlObject.h"

class CXmlReader;

class IProfileParserListener {
public:
    virtual IXmlObject* CreateObject(const WCHAR* tag) = 0;
    // The listener owns the root from here on.
    virtual void OnParsed(IXmlObject* root) = 0;
    virtual void OnError(std::u16string text) = 0;

protected:
    ~IProfileParserListener() = default;
};

class IProfileParser {
public:
    // 1 when a tree went to the listener.
    virtual int Parse(const WCHAR* path) = 0;
    // 1 when the whole tree was written; 0 without a root or when the file cannot be created
    // or written.
    virtual int Save(const WCHAR* path, IXmlObject* root) = 0;
    virtual void Release() = 0;
    virtual ~IProfileParser() = default;
};

class CProfileParser final : public IProfileParser {
public:
    static CProfileParser* Create(IProfileParserListener* listener);

    int Parse(const WCHAR* path) override;
    int Save(const WCHAR* path, IXmlObject* root) override;
    void Release() override;

    // The five markup characters as entities.
    static std::u16string EscapeText(const std::u16string& text);
    // Empty, or only TAB, LF and CR.
    static bool IsBlankText(const WCHAR* text);

private:
    explicit CProfileParser(IProfileParserListener* listener) : m_pListener(listener) {}
    ~CProfileParser() override = default;

    IXmlObject* BuildNode(const CXmlReader& reader, uint32_t index, IXmlObject* parent);
    bool BuildChildren(const CXmlReader& reader, uint32_t index, IXmlObject* node);
    void WriteStartTag(IXmlObject* node);
    void WriteChildren(IXmlObject* node);

    IProfileParserListener* m_pListener;
    std::u16string m_strOutput;
};

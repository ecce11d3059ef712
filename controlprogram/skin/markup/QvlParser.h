// The reader of layout-markup files (".qvl"): it walks the XML reader's element records and
// tells its listener which element to create under which parent and which property to set to
// which text; styles come from the dictionaries of a merged-dictionaries file, kept for as long
// as the parser lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

class CXmlReader;
class CXmlAttributeList;
class IQvlObject;
class IXmlObject;

struct PlacementRect {
    int32_t left, top, right, bottom;
};

class IQvlParserListener {
public:
    // The new element, or null for a tag that is no element type.
    virtual IQvlObject* CreateElement(const std::u16string& tag, IQvlObject* parent) = 0;
    virtual void SetProperty(IQvlObject* element, const std::u16string& name,
                             const std::u16string& value) = 0;
    // Every style and attribute of the element is set; its children follow.
    virtual void OnElementReady(IQvlObject* element) = 0;
    virtual void OnTreeReady(IQvlObject* root) = 0;
    // A new, empty node for a dictionary tree.
    virtual IXmlObject* CreateNode(const std::u16string& tag) = 0;

protected:
    ~IQvlParserListener() = default;
};

class IQvlParser {
public:
    // The created root with a rectangle, else the target; null when the file cannot be read or
    // holds no element.
    virtual IQvlObject* Parse(const std::u16string& path, IQvlObject* target,
                              const PlacementRect* rect) = 0;
    // True when the file was read and has a document element.
    virtual bool LoadDictionaries(const std::u16string& path) = 0;
    // Releases the dictionaries and deletes the parser.
    virtual void Release() = 0;
    // Relative dictionary sources are appended to it (it ends with a separator).
    virtual void SetBaseFolder(const std::u16string& folder) = 0;
    virtual ~IQvlParser() = default;
};

class CQvlParser : public IQvlParser {
public:
    // Element levels built at once, counted over the layouts a load embeds inside it (each of
    // which the XML reader already bounds), so that the recursion stays on the stack.
    static constexpr int kMaxElementLevels = 256;

    static CQvlParser* Create(IQvlParserListener* listener);

    IQvlObject* Parse(const std::u16string& path, IQvlObject* target,
                      const PlacementRect* rect) override;
    bool LoadDictionaries(const std::u16string& path) override;
    void Release() override;
    void SetBaseFolder(const std::u16string& folder) override { m_strBaseFolder = folder; }

    size_t GetDictionaryCount() const { return m_dictionaries.size(); }

private:
    explicit CQvlParser(IQvlParserListener* listener) : m_pListener(listener) {}
    ~CQvlParser() override;

    void BuildElements(const CXmlReader& reader, uint32_t record, IQvlObject* parent);
    void ApplyAttributes(const CXmlAttributeList& attributes, IQvlObject* element,
                         const std::u16string& type);
    void ApplyTypeStyle(IQvlObject* element, const std::u16string& type);
    void ApplyNamedStyle(IQvlObject* element, const CXmlAttributeList& attributes,
                         const std::u16string& type, const std::u16string& key);
    IXmlObject* FindStyle(const std::u16string& type, const std::u16string& key);
    // Passes every well-formed Setter directly inside `node`, minus those whose property the
    // element sets itself.
    void ApplySetters(IQvlObject* element, IXmlObject* node, const CXmlAttributeList* own);
    void CollectMergedSources(IXmlObject* root);
    std::u16string ResolvePath(const std::u16string& source) const;
    IXmlObject* LoadDictionaryFile(const std::u16string& path);
    IXmlObject* BuildTree(const CXmlReader& reader);
    bool BuildNodeTree(const CXmlReader& reader, uint32_t record, IXmlObject* parent);

    IQvlParserListener* m_pListener;
    std::vector<std::u16string> m_sources;
    std::vector<IXmlObject*> m_dictionaries;
    std::u16string m_strBaseFolder;
    int m_nLevels = 0;  // BuildElements levels running
};

// The one object through which the program turns layout-markup files into skinned controls:
// it owns the markup parser, is its listener, creates the element objects by tag and hands out
// the control ids.
#pragma once

#include <string>

#include "controlprogram/skin/markup/QvlParser.h"

class CQvlObject;
class IxSkinObject;

class IQvlController {
public:
    // Builds the layout under the parent element; the skin object of the layout's root, or null.
    // Without a rectangle the parent element is the root and is released by this call.
    virtual IxSkinObject* Load(const std::u16string& path, CQvlObject* parent,
                               const PlacementRect* rect) = 0;
    // Builds the layout into an existing dialog, menu or control; false with a rectangle.
    virtual bool LoadInto(const std::u16string& path, IxSkinObject* host,
                          const PlacementRect* rect) = 0;
    virtual void Release() = 0;
    virtual ~IQvlController() = default;
};

// Builds a layout into a dialog at a rectangle of it (the program's content panels): the skin
// object of the layout's root, or null.
IxSkinObject* LoadLayoutIntoDialogAt(IQvlController* controller, const std::u16string& path,
                                     IxSkinObject* dialog, const PlacementRect& rect);

class CQvlController : public IQvlController, public IQvlParserListener {
public:
    // Loads loaded while a load runs (embedded layouts) stop at this depth.
    static constexpr int kMaxNestedLoads = 16;
    // And one outer load starts no more than this many loads inside it, so that layouts that
    // embed each other several times over still end soon.
    static constexpr int kMaxEmbeddedLoads = 64;

    static CQvlController* Create();

    IxSkinObject* Load(const std::u16string& path, CQvlObject* parent,
                       const PlacementRect* rect) override;
    bool LoadInto(const std::u16string& path, IxSkinObject* host,
                  const PlacementRect* rect) override;
    void Release() override;

    IQvlObject* CreateElement(const std::u16string& tag, IQvlObject* parent) override;
    void SetProperty(IQvlObject* element, const std::u16string& name,
                     const std::u16string& value) override;
    void OnElementReady(IQvlObject* element) override;
    void OnTreeReady(IQvlObject* root) override;
    IXmlObject* CreateNode(const std::u16string& tag) override;

    bool HasParser() const { return m_pParser != nullptr; }
    // The next control id of the program's one counter: 10001 first; past 60000 it goes back
    // to 30001.
    static int NextControlId();
    static void ResetControlIds(int counter = 10000);
    // The controller running the innermost load, or null.
    static CQvlController* GetActive();

private:
    CQvlController() = default;
    ~CQvlController() override;

    // Runs one parse with the load depth counted and exceptions caught; null when refused or
    // failed. `failed` tells whether the element tree was left to the caller to release.
    IQvlObject* RunParse(const std::u16string& path, CQvlObject* target, const PlacementRect* rect,
                         bool* threw);

    CQvlParser* m_pParser = nullptr;
    int m_nDepth = 0;
    int m_nEmbeddedLoads = 0;  // loads started inside the running outer load
    // The next element created is the root of a load that may be a new menu: one with a
    // rectangle, asked for by the program (an embedded load's root would have no owner).
    bool m_bMenuRootPending = false;
};

// The skin object every skinned element carries: its link to the handler that receives the
// events of the element and of everything below it, and the four operations through which the
// layout reader finishes an element from markup.
#pragma once

#include <string>

#include <windows.h>

class CLayerWnd;
class IHandler;

class IxSkinObject {
public:
    // Creates the element's layer; nonzero on success.
    virtual int Create() = 0;
    virtual std::u16string GetTypeName() = 0;
    virtual void SetCtrlID(int id) = 0;
    virtual void SetParent(IxSkinObject* parent) = 0;

protected:
    ~IxSkinObject() = default;
};

class CxSkinObject : public IxSkinObject {
public:
    CxSkinObject() = default;
    // Releases the bound handler once.
    virtual ~CxSkinObject();
    CxSkinObject(const CxSkinObject&) = delete;
    CxSkinObject& operator=(const CxSkinObject&) = delete;

    int Create() override { return 0; }
    std::u16string GetTypeName() override { return u""; }
    void SetCtrlID(int) override {}
    void SetParent(IxSkinObject*) override {}

    // Binds a handler (owned from now on; a previous one is released).
    void SetListener(IHandler* handler);
    IHandler* GetListener() const { return m_pListener; }
    // Releases the bound handler now and clears it.
    void ReleaseListener();
    void SetOwnerLayer(CLayerWnd* layer) { m_pOwner = layer; }
    CLayerWnd* GetOwnerLayer() const { return m_pOwner; }

    // The nearest handler up the tree: this object's, else the enclosing control's (a panel,
    // or a control nesting another) or dialog's; null at the top or past any other layer.
    IHandler* FindListener();
    // The layer that carries the skin object holding that handler.
    CLayerWnd* FindListenerOwner();
    // The skin object a layer carries: a control's own, a dialog root's; null for other layers.
    static CxSkinObject* OfLayer(CLayerWnd* layer);

protected:
    IHandler* m_pListener = nullptr;
    CLayerWnd* m_pOwner = nullptr;

private:
    CxSkinObject* FindListenerObject();
};

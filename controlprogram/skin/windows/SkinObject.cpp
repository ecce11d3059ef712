/*
 * Gives each skin object at most one owned handler and finds the nearest one by climbing from
 * layer to parent layer.
 */
#include "controlprogram/skin/windows/SkinObject.h"

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

CxSkinObject::~CxSkinObject() {
    ReleaseListener();
}

// Binding the same handler again must return early, or the release below would drop the one being
// kept.
void CxSkinObject::SetListener(IHandler* handler) {
    if (handler == m_pListener)
        return;
    ReleaseListener();
    m_pListener = handler;
}

void CxSkinObject::ReleaseListener() {
    IHandler* handler = m_pListener;
    // Cleared before the release, so a handler that calls back finds no listener and cannot be
    // released twice.
    m_pListener = nullptr;
    if (handler)
        handler->Release();
}

CxSkinObject* CxSkinObject::OfLayer(CLayerWnd* layer) {
    if (!layer)
        return nullptr;
    if (auto* control = DYNAMIC_DOWNCAST(CxSkinCtrl, layer))
        return static_cast<CxSkinObject*>(control);
    if (auto* root = CLayerDialog::FromLayer(layer))
        return root->GetOwnerSkinObject();
    return nullptr;
}

CxSkinObject* CxSkinObject::FindListenerObject() {
    CxSkinObject* object = this;
    // Every step moves one layer up, so the walk ends at the root.
    while (object) {
        if (object->m_pListener)
            return object;
        // An object without an owner layer ends the search, as does a parent that carries no skin
        // object.
        CLayerWnd* parent = object->m_pOwner ? object->m_pOwner->GetParent() : nullptr;
        object = OfLayer(parent);
    }
    return nullptr;
}

IHandler* CxSkinObject::FindListener() {
    CxSkinObject* object = FindListenerObject();
    return object ? object->m_pListener : nullptr;
}

CLayerWnd* CxSkinObject::FindListenerOwner() {
    CxSkinObject* object = FindListenerObject();
    return object ? object->m_pOwner : nullptr;
}

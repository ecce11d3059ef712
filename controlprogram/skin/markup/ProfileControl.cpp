/*
 * Joins the profile parser to one listener. Load and Save forward to the parser, and during a load
 * the parser calls back CreateObject for nodes, then OnParsed with the root or OnError with a
 * message, on this same object. All of this happens before Load returns, so the listener has to be
 * set beforehand.
 */
#include "controlprogram/skin/markup/ProfileControl.h"

#include <new>

namespace {
CProfileControl* g_profileControl = nullptr;
}

CProfileControl::CProfileControl() : m_pParser(CProfileParser::Create(this)) {}

CProfileControl::~CProfileControl() {
    if (m_pParser)
        m_pParser->Release();
}

CProfileControl* CProfileControl::GetInstance() {
    if (!g_profileControl)
        g_profileControl = new (std::nothrow) CProfileControl();
    return g_profileControl;
}

int CProfileControl::Load(const WCHAR* path) {
    return m_pParser ? m_pParser->Parse(path) : 0;
}

int CProfileControl::Save(const WCHAR* path, IXmlObject* root) {
    return m_pParser ? m_pParser->Save(path, root) : 0;
}

IXmlObject* CProfileControl::CreateObject() {
    return new (std::nothrow) CProfileObject();
}

IXmlObject* CProfileControl::CreateObject(const WCHAR*) {
    return CreateObject();
}

void CProfileControl::Release() {
    // Clearing the slot first lets a later GetInstance build a new controller instead of returning
    // the deleted one.
    if (g_profileControl == this)
        g_profileControl = nullptr;
    delete this;
}

void CProfileControl::OnParsed(IXmlObject* root) {
    // With nobody listening the tree has no owner: it goes at once.
    if (m_pListener)
        m_pListener->OnLoaded(root);
    else if (root)
        root->Release();
}

void CProfileControl::OnError(std::u16string text) {
    if (m_pListener)
        m_pListener->OnError(text);
}

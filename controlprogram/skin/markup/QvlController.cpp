/*
 * Turns layout-markup files into skinned controls. Both load calls go through RunParse, which
 * hands the path to the parser; the parser answers through the listener methods, where elements
 * are created by tag, numbered, attached, given their attributes and completed. The element
 * objects serve only during the load and are released at its end, while the controls stay with
 * their skin parent or host. The control id counter and the active controller are shared by all
 * controllers, and the depth and embed counts of each one bound layouts that embed others.
 */
#include "controlprogram/skin/markup/QvlController.h"

#include <new>

#include "controlprogram/skin/markup/QvlElements.h"
#include "controlprogram/skin/SkinAfx.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/markup/XmlObject.h"
#include "controlprogram/skin/windows/SkinDialog.h"

namespace qvl_controller_detail {

// The file name of a layout's path without its folder and ".qvl".
std::u16string LayoutName(const std::u16string& path) {
    // The part after the last slash of either kind is kept, so "skin\Main.QVL" gives "Main" and a
    // path without a folder is taken whole.
    const size_t slash = path.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const std::u16string_view ext = u".qvl";
    if (name.size() >= ext.size()) {
        bool same = true;
        for (size_t k = 0; k < ext.size(); ++k) {
            // Only A to Z of the name are lowered, as ext is in lower case already. Any other
            // ending, such as ".xml", stays part of the name.
            char16_t c = name[name.size() - ext.size() + k];
            same = same && (c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) == ext[k];
        }
        if (same)
            name.resize(name.size() - ext.size());
    }
    return name;
}

int g_controlIdCounter = 10000;
CQvlController* g_pActiveController = nullptr;

// Answers null for a tag without an element class, and CreateElement passes that null on to the
// parser. Tags are compared exactly, so "button" is not "Button".
CQvlObject* CreateByTag(const std::u16string& tag, bool menuRoot) {
    if (tag == u"Button")
        return CQvlButton::Create();
    if (tag == u"Canvas" || tag == u"Panel")
        return CQvlCanvas::Create(nullptr);
    if (tag == u"CheckBox")
        return CQvlCheckbox::Create();
    if (tag == u"ComboBox")
        return CQvlComboBox::Create();
    if (tag == u"ComboBoxItem")
        return CQvlComboBoxItem::Create();
    if (tag == u"Image" || tag == u"TextBlock")
        return CQvlStatic::Create();
    // A new menu is a window of its own, handed to the program's call that loads it at its
    // root; anywhere else nothing would own it.
    if (tag == u"SkinMenu")
        return menuRoot ? CQvlMenu::Create(nullptr) : nullptr;
    if (tag == u"SkinMenuItem")
        return CQvlMenuItem::Create();
    if (tag == u"RadioButton")
        return CQvlRadioButton::Create();
    if (tag == u"Shape")
        return CQvlShape::Create();
    if (tag == u"Slider")
        return CQvlSlider::Create();
    if (tag == u"TextBox")
        return CQvlTextbox::Create();
    if (tag == u"Embed")
        return CQvlEmbed::Create();
    if (tag == u"PanelVS")
        return CQvlPanelVS::Create();
    if (tag == u"RepeatButton")
        return CQvlRepeatButton::Create();
    return nullptr;  // "Window", any other tag and the empty one
}

}  // namespace qvl_controller_detail

int CQvlController::NextControlId() {
    // The test comes before the increment, so 60001 is still handed out; the next call drops the
    // counter to 30000 and answers 30001. Ids from 10001 to 30000 are therefore not reused by the
    // wrap.
    int& counter = qvl_controller_detail::g_controlIdCounter;
    if (counter > 60000)
        counter = 30000;
    return ++counter;
}

void CQvlController::ResetControlIds(int counter) {
    qvl_controller_detail::g_controlIdCounter = counter;
}

CQvlController* CQvlController::GetActive() {
    return qvl_controller_detail::g_pActiveController;
}

// Answers a controller even when the parser or its dictionaries could not be had. Such a
// controller has no parser, so Load answers null and LoadInto false; HasParser tells the two cases
// apart.
CQvlController* CQvlController::Create() {
    auto* controller = new (std::nothrow) CQvlController;
    if (!controller)
        return nullptr;
    CQvlParser* parser = CQvlParser::Create(controller);
    if (parser) {
        ISkinHost* host = GetSkinHost();
        parser->SetBaseFolder(host->GetSkinFolder());
        if (parser->LoadDictionaries(host->MakeSkinPath(u"DesignDictResource.qvl")))
            controller->m_pParser = parser;
        else
            parser->Release();
    }
    return controller;
}

CQvlController::~CQvlController() {
    if (m_pParser)
        m_pParser->Release();
    m_pParser = nullptr;
}

void CQvlController::Release() {
    delete this;
}

// Counts and guards one parse for Load and LoadInto, which have checked m_pParser. A refused load
// answers null with *threw false, an exception gives null with *threw true.
IQvlObject* CQvlController::RunParse(const std::u16string& path, CQvlObject* target,
                                     const PlacementRect* rect, bool* threw) {
    *threw = false;
    // An outer load starts a new count. With 16 loads nested in the outer one, a further one is
    // refused, as is the 65th embedded load overall; a load refused for its depth is not counted.
    if (m_nDepth == 0)
        m_nEmbeddedLoads = 0;
    else if (m_nDepth > kMaxNestedLoads || ++m_nEmbeddedLoads > kMaxEmbeddedLoads)
        return nullptr;  // an embedding cycle, or layouts nested too deep or too often
    // Loads nest, since an embed element loads its layout while its parent's is being parsed. The
    // previous controller is kept so that it is active again when the inner load ends.
    CQvlController* previous = qvl_controller_detail::g_pActiveController;
    qvl_controller_detail::g_pActiveController = this;
    ++m_nDepth;
    IQvlObject* root = nullptr;
    try {
        root = m_pParser->Parse(path, target, rect);
    } catch (CException* e) {
        // MFC exceptions are thrown by pointer and free themselves through Delete.
        e->Delete();
        *threw = true;
    } catch (...) {
        *threw = true;
    }
    // Reached after an exception too, so the depth and the active controller are right for the
    // next load. The menu mark is cleared in case the parse ended before creating an element.
    --m_nDepth;
    m_bMenuRootPending = false;
    qvl_controller_detail::g_pActiveController = previous;
    return root;
}

IxSkinObject* CQvlController::Load(const std::u16string& path, CQvlObject* parent,
                                   const PlacementRect* rect) {
    if (!m_pParser || !parent)
        return nullptr;
    // Set before the parse, because CreateElement reads it at the first element. A load inside
    // another one never sets it, nor does one without a rectangle.
    m_bMenuRootPending = rect != nullptr && m_nDepth == 0;
    bool threw = false;
    IQvlObject* root = RunParse(path, parent, rect, &threw);
    if (threw) {
        // The parser released what it created; without a rectangle the tree is the parent's.
        if (!rect)
            parent->Release();
        return nullptr;
    }
    auto* element = root ? dynamic_cast<CQvlObject*>(root) : nullptr;
    if (!element)
        return nullptr;
    // The object and the ownership answer are taken before Release, which deletes the element. A
    // control that joined no parent is deleted with it, so null is answered instead of a dangling
    // pointer.
    IxSkinObject* object = element->GetSkinObject();
    const bool kept = element->KeepsControl();
    element->Release();
    return kept ? object : nullptr;
}

bool CQvlController::LoadInto(const std::u16string& path, IxSkinObject* host,
                              const PlacementRect* rect) {
    if (!m_pParser || !host)
        return false;
    // The host's own type name picks the wrapper: a window for a dialog, a menu for a menu and a
    // canvas for any other control.
    const std::u16string type = host->GetTypeName();
    CQvlObject* wrapper = nullptr;
    if (type == u"Dialog")
        wrapper = CQvlWindow::Create(host);
    else if (type == u"SkinMenu")
        wrapper = CQvlMenu::Create(host);
    else
        wrapper = CQvlCanvas::Create(host);
    if (!wrapper)
        return false;
    m_bMenuRootPending = false;
    bool threw = false;
    IQvlObject* root = RunParse(path, wrapper, rect, &threw);
    if (!threw && root) {
        // When the root is the wrapper itself, this already released it, which is why that path
        // returns before the release at the end. In the other cases the wrapper is still held and
        // is released there.
        root->Release();
        if (root == wrapper) {
            // A whole window's layout names the window to outside programs.
            if (auto* dialog = !rect ? dynamic_cast<CxSkinDialog*>(host) : nullptr)
                dialog->SetLayoutName(qvl_controller_detail::LayoutName(path));
            return true;
        }
    }
    wrapper->Release();
    return false;
}

IQvlObject* CQvlController::CreateElement(const std::u16string& tag, IQvlObject* parent) {
    // Read and cleared before the element is made, so only the first element of a load can be a
    // new menu. A SkinMenu tag deeper in the layout gets null.
    const bool menuRoot = m_bMenuRootPending;
    m_bMenuRootPending = false;
    CQvlObject* element = qvl_controller_detail::CreateByTag(tag, menuRoot);
    if (!element)
        return nullptr;
    // An id is used up even by an element without a control, where SetControlId does nothing.
    element->SetControlId(NextControlId());
    element->AttachToParent(parent ? dynamic_cast<CQvlObject*>(parent) : nullptr);
    return element;
}

// The answer of ParseAttribute is dropped, so an attribute the element does not know does not stop
// the load.
void CQvlController::SetProperty(IQvlObject* element, const std::u16string& name,
                                 const std::u16string& value) {
    if (element)
        element->ParseAttribute(name, value);
}

void CQvlController::OnElementReady(IQvlObject* element) {
    if (element)
        element->OnElementReady();
}

void CQvlController::OnTreeReady(IQvlObject* root) {
    if (root)
        root->OnTreeReady();
}

IXmlObject* CQvlController::CreateNode(const std::u16string&) {
    return new (std::nothrow) CXmlObject;
}

// The wrapper only stands in as the parent element for the load. The returned object belongs to
// the dialog's tree and outlives it.
IxSkinObject* LoadLayoutIntoDialogAt(IQvlController* controller, const std::u16string& path,
                                     IxSkinObject* dialog, const PlacementRect& rect) {
    if (!controller || !dialog)
        return nullptr;
    CQvlObject* wrapper = CQvlWindow::Create(dialog);
    if (!wrapper)
        return nullptr;
    // With a rectangle the wrapper stays the caller's.
    IxSkinObject* root = controller->Load(path, wrapper, &rect);
    wrapper->Release();
    return root;
}

// oleacc: the accessible objects of windows. A window's object is laid out as Windows lays it
// out (system menu, title bar, menu bar, client, vertical and horizontal scroll bars, size grip);
// the client's children are the child windows, or a toolbar's buttons as simple elements.
// A window may answer WM_GETOBJECT with an object of its own (LresultFromObject); callers on
// other threads get a proxy whose every call runs on the window's thread, as a call into a
// single-threaded apartment does.
#pragma once

#include <windows.h>
#if __has_include(<oaidl.h>)
#include <oaidl.h>
#else
#include <hxoaidl.h>
#endif

#ifndef DISP_E_MEMBERNOTFOUND
#define DISP_E_MEMBERNOTFOUND HX_HRESULT(0x80020003)
#endif
#ifndef RPC_E_DISCONNECTED
#define RPC_E_DISCONNECTED HX_HRESULT(0x80010108)  // the object's thread has ended
#endif

DEFINE_GUIDSTRUCT_HX(IID_IAccessible, "618736E0-3C3D-11CF-810C-00AA00389B71");

#define OBJID_WINDOW ((LONG)0x00000000)
#define OBJID_SYSMENU ((LONG)0xFFFFFFFF)
#define OBJID_TITLEBAR ((LONG)0xFFFFFFFE)
#define OBJID_MENU ((LONG)0xFFFFFFFD)
#define OBJID_CLIENT ((LONG)0xFFFFFFFC)
#define OBJID_VSCROLL ((LONG)0xFFFFFFFB)
#define OBJID_HSCROLL ((LONG)0xFFFFFFFA)
#define OBJID_SIZEGRIP ((LONG)0xFFFFFFF9)
#define CHILDID_SELF 0

#define ROLE_SYSTEM_TITLEBAR 0x1
#define ROLE_SYSTEM_MENUBAR 0x2
#define ROLE_SYSTEM_SCROLLBAR 0x3
#define ROLE_SYSTEM_GRIP 0x4
#define ROLE_SYSTEM_WINDOW 0x9
#define ROLE_SYSTEM_CLIENT 0xA
#define ROLE_SYSTEM_MENUPOPUP 0xB
#define ROLE_SYSTEM_MENUITEM 0xC
#define ROLE_SYSTEM_TOOLTIP 0xD
#define ROLE_SYSTEM_DIALOG 0x12
#define ROLE_SYSTEM_GROUPING 0x14
#define ROLE_SYSTEM_TOOLBAR 0x16
#define ROLE_SYSTEM_LIST 0x21
#define ROLE_SYSTEM_LISTITEM 0x22
#define ROLE_SYSTEM_INDICATOR 0x27
#define ROLE_SYSTEM_GRAPHIC 0x28
#define ROLE_SYSTEM_STATICTEXT 0x29
#define ROLE_SYSTEM_TEXT 0x2A
#define ROLE_SYSTEM_PUSHBUTTON 0x2B
#define ROLE_SYSTEM_CHECKBUTTON 0x2C
#define ROLE_SYSTEM_RADIOBUTTON 0x2D
#define ROLE_SYSTEM_COMBOBOX 0x2E
#define ROLE_SYSTEM_SLIDER 0x33

#define STATE_SYSTEM_NORMAL 0x00000000
#define STATE_SYSTEM_UNAVAILABLE 0x00000001
#define STATE_SYSTEM_SELECTED 0x00000002
#define STATE_SYSTEM_FOCUSED 0x00000004
#define STATE_SYSTEM_CHECKED 0x00000010
#define STATE_SYSTEM_MIXED 0x00000020
#define STATE_SYSTEM_EXPANDED 0x00000200
#define STATE_SYSTEM_COLLAPSED 0x00000400
#define STATE_SYSTEM_INVISIBLE 0x00008000
#define STATE_SYSTEM_OFFSCREEN 0x00010000
#define STATE_SYSTEM_FOCUSABLE 0x00100000
#define STATE_SYSTEM_SELECTABLE 0x00200000

#define NAVDIR_UP 0x1
#define NAVDIR_DOWN 0x2
#define NAVDIR_LEFT 0x3
#define NAVDIR_RIGHT 0x4
#define NAVDIR_NEXT 0x5
#define NAVDIR_PREVIOUS 0x6
#define NAVDIR_FIRSTCHILD 0x7
#define NAVDIR_LASTCHILD 0x8

// Child ids and positions are 32-bit, as on Windows.
struct IAccessible : IDispatch {
    virtual HRESULT get_accParent(IDispatch** ppdispParent) = 0;
    virtual HRESULT get_accChildCount(LONG* pcountChildren) = 0;
    virtual HRESULT get_accChild(VARIANT varChild, IDispatch** ppdispChild) = 0;
    virtual HRESULT get_accName(VARIANT varChild, BSTR* pszName) = 0;
    virtual HRESULT get_accValue(VARIANT varChild, BSTR* pszValue) = 0;
    virtual HRESULT get_accDescription(VARIANT varChild, BSTR* pszDescription) = 0;
    virtual HRESULT get_accRole(VARIANT varChild, VARIANT* pvarRole) = 0;
    virtual HRESULT get_accState(VARIANT varChild, VARIANT* pvarState) = 0;
    virtual HRESULT get_accHelp(VARIANT varChild, BSTR* pszHelp) = 0;
    virtual HRESULT get_accHelpTopic(BSTR* pszHelpFile, VARIANT varChild, LONG* pidTopic) = 0;
    virtual HRESULT get_accKeyboardShortcut(VARIANT varChild, BSTR* pszKeyboardShortcut) = 0;
    virtual HRESULT get_accFocus(VARIANT* pvarChild) = 0;
    virtual HRESULT get_accSelection(VARIANT* pvarChildren) = 0;
    virtual HRESULT get_accDefaultAction(VARIANT varChild, BSTR* pszDefaultAction) = 0;
    virtual HRESULT accSelect(LONG flagsSelect, VARIANT varChild) = 0;
    virtual HRESULT accLocation(LONG* pxLeft, LONG* pyTop, LONG* pcxWidth, LONG* pcyHeight,
                                VARIANT varChild) = 0;
    virtual HRESULT accNavigate(LONG navDir, VARIANT varStart, VARIANT* pvarEndUpAt) = 0;
    virtual HRESULT accHitTest(LONG xLeft, LONG yTop, VARIANT* pvarChild) = 0;
    virtual HRESULT accDoDefaultAction(VARIANT varChild) = 0;
    virtual HRESULT put_accName(VARIANT varChild, BSTR szName) = 0;
    virtual HRESULT put_accValue(VARIANT varChild, BSTR szValue) = 0;
};
typedef IAccessible* LPACCESSIBLE;

// A window's object for the part: the window's own when it answers WM_GETOBJECT (wParam 0,
// lParam the id) with an object, else the standard object of a window part: OBJID_WINDOW,
// OBJID_CLIENT, OBJID_TITLEBAR, ... E_INVALIDARG for a window that is not there or an unknown part,
// E_NOINTERFACE for an interface other than IAccessible, IDispatch and IUnknown.
HRESULT AccessibleObjectFromWindow(HWND hwnd, DWORD dwId, REFIID riid, void** ppvObject);
// Children iChildStart (from 0) to iChildStart + cChildren - 1: VT_DISPATCH for a child that is
// an object of its own (one reference each, the caller's), VT_I4 with the child id for a simple
// element. S_FALSE when fewer were there than asked for.
HRESULT AccessibleChildren(IAccessible* paccContainer, LONG iChildStart, LONG cChildren,
                           VARIANT* rgvarChildren, LONG* pcObtained);

// A window procedure answers WM_GETOBJECT with LresultFromObject(IID_IAccessible, wParam, object)
// for the ids it serves (lParam, compared as a LONG or a DWORD), called on the window's thread;
// the result, positive, holds a reference for the caller, which takes the object with
// ObjectFromLresult (once). A negative result is an HRESULT: E_NOINTERFACE for an interface the
// object has not, E_INVALIDARG for none.
LRESULT LresultFromObject(REFIID riid, WPARAM wParam, LPUNKNOWN punk);
// The object of a WM_GETOBJECT answer: itself on the thread that made it, a proxy elsewhere
// (RPC_E_DISCONNECTED from each call once that thread ended). E_INVALIDARG for a result that
// holds no object (taken already, or never made).
HRESULT ObjectFromLresult(LRESULT lResult, REFIID riid, WPARAM wParam, void** ppvObject);

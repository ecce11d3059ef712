// The shell's extension interfaces that property-sheet handlers implement.
#pragma once

#include <objbase.h>
#include <prsht.h>

// Lets a shell extension add pages to a property sheet. The host calls Initialize with the
// selected objects, then AddPages, which hands each new page to the host's callback.
struct IDataObject;
struct _ITEMIDLIST;
typedef const struct _ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef PCIDLIST_ABSOLUTE LPCITEMIDLIST;

// Pass AddPages' lParam back unchanged; after FALSE the page still belongs to the extension, which
// must destroy it.
typedef BOOL (*LPFNADDPROPSHEETPAGE)(HPROPSHEETPAGE, LPARAM);
typedef LPFNADDPROPSHEETPAGE LPFNSVADDPROPSHEETPAGE;
typedef UINT EXPPS;

DEFINE_GUIDSTRUCT_HX(IID_IShellExtInit, "000214E8-0000-0000-C000-000000000046");
struct IShellExtInit : public IUnknown {
    virtual HRESULT Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) = 0;
};

DEFINE_GUIDSTRUCT_HX(IID_IShellPropSheetExt, "000214E9-0000-0000-C000-000000000046");
struct IShellPropSheetExt : public IUnknown {
    virtual HRESULT AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) = 0;
    virtual HRESULT ReplacePage(EXPPS uPageID, LPFNSVADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) = 0;
};

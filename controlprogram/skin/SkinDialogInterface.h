// The interface of a skinned dialog that the layout reader and the handlers use.
#pragma once

#include <windows.h>

class CDC;
class CLayerWnd;

class IxSkinDialog {
public:
    // The markup's Opacity attribute of a menu arrives here with redraw 0.
    virtual void SetTransparency(int percent, BOOL redraw) = 0;
    virtual int GetTransparency() = 0;
    virtual void SetWindowText(const WCHAR* text) = 0;
    virtual BOOL PreTranslateMessage(MSG* msg) = 0;
    virtual void Draw(CDC* dc, const RECT* clip) = 0;
    virtual void SetBackgroundImage(const WCHAR* path) = 0;
    virtual void SetSkinName(const WCHAR* name) = 0;
    virtual void SetFocusLayer(CLayerWnd* layer) = 0;
    virtual CLayerWnd* GetFocusLayer() = 0;
    virtual void SetHideOnDeactivate(BOOL hide) = 0;
    virtual void SetInputLocked(BOOL locked) = 0;

protected:
    // Protected and not virtual, so code holding only this interface cannot delete the dialog;
    // destruction has to go through another type.
    ~IxSkinDialog() = default;
};

// What the skin library asks of the program that hosts it: the program fills this in at start
// (tests fill in their own), so the library never links the program's core.
#pragma once

#include <string>

#include <windows.h>

class IHandler;
class IQvlController;
class IxSkinObject;
class CxSkinObject;

class ISkinHost {
public:
    // A skin file name resolved against the skin folder (drive paths and "" unchanged).
    virtual std::u16string MakeSkinPath(const std::u16string& name) = 0;
    // A shown text through the language dictionary ("ml_" keys; others unchanged).
    virtual std::u16string TranslateText(const std::u16string& text) = 0;

    // The skin folder, ending with a path separator ("" when the program has none).
    virtual std::u16string GetSkinFolder() { return u""; }
    // A new handler for a panel or dialog of this layout name, or null when the factory knows
    // none; the caller owns it.
    virtual IHandler* CreateHandler(const std::u16string& name) {
        (void)name;
        return nullptr;
    }
    // The screen's logical pixels per inch as the main dialog measured it (96 until then).
    virtual int GetLogPixels() { return 96; }
    // The program's layout controller (null: the one running the current load is used).
    virtual IQvlController* GetLayoutController() { return nullptr; }
    // The main dialog's skin object (null before it exists).
    virtual CxSkinObject* GetMainSkinObject() { return nullptr; }
    // The main handler shows the current device's panel in `parent` at `frame`.
    virtual void SetContentFrame(IHandler* mainHandler, IxSkinObject* parent, const RECT& frame) {
        (void)mainHandler;
        (void)parent;
        (void)frame;
    }
    // A profile-panel handler builds its profile list into `parent` at `frame`.
    virtual void LoadProfileList(IHandler* handler, IxSkinObject* parent, const RECT& frame) {
        (void)handler;
        (void)parent;
        (void)frame;
    }

protected:
    ~ISkinHost() = default;
};

// The host in use; without one set, a host that returns every name and text unchanged.
ISkinHost* GetSkinHost();
void SetSkinHost(ISkinHost* host);

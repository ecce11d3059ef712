// The panel handler as the skin library sees it: every listener interface in one object, which
// the dialog or panel it is bound to owns and ends with Release.
#pragma once

#include <string>

#include "controlprogram/skin/SkinListeners.h"

class CLayerWnd;

class IHandler : public IxSkinPanelListener,
                 public IxSkinButtonListener,
                 public IxSkinComboBoxListener,
                 public IxSkinTextBoxListener,
                 public IxSkinMenuListener,
                 public IPanelVirtualSpeakerListener,
                 public IxSkinSliderListener,
                 public ISoundPlayListener,
                 public IEventListener {
public:
    virtual std::u16string& GetName(std::u16string& out) = 0;
    virtual void Refresh() = 0;
    virtual void OnDeviceEvent(void* parameter, int mask) = 0;
    virtual void SetPanel(CLayerWnd* panel) = 0;
    virtual void OnLeave() = 0;
    virtual int HasSpeakerRoom() = 0;
    // Destroys the handler.
    virtual void Release() = 0;
    virtual int IsChanged() = 0;
    virtual int IsControlVisible(const WCHAR* name) = 0;
    virtual int IsControlEnabled(const WCHAR* name) = 0;
    virtual ~IHandler() = default;
};

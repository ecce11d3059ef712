// How the skinned controls report what the user does: one listener interface per kind of
// control, and one for the test-sound player. A panel handler implements them all. Control
// names are passed for the call only; the callee keeps no reference to them.
#pragma once

#include <string>

#include <windows.h>

// What a window's handler tells outside programs of its window through the window's accessible
// object: a fixed mark of the window's part (the description) and a value it can take.
class IxSkinWindowValue {
public:
    virtual std::u16string GetWindowMark() = 0;
    virtual std::u16string GetWindowValue() = 0;
    // Takes the value; false when it cannot.
    virtual bool SetWindowValue(const std::u16string& value) = 0;

protected:
    ~IxSkinWindowValue() = default;
};

class IxSkinPanelListener {
public:
    // axis 1 vertical, 0 horizontal
    virtual void OnPanelChanged(int axis, int position) = 0;

protected:
    ~IxSkinPanelListener() = default;
};

class IxSkinButtonListener {
public:
    virtual int OnButtonClicked(const WCHAR* name) = 0;
    virtual int OnButtonRightClicked(const WCHAR* name) = 0;
    virtual int OnButtonDoubleClicked(const WCHAR* name) = 0;

protected:
    ~IxSkinButtonListener() = default;
};

class IxSkinComboBoxListener {
public:
    virtual void OnSelectionChanged(const WCHAR* name, int index) = 0;

protected:
    ~IxSkinComboBoxListener() = default;
};

class IxSkinTextBoxListener {
public:
    virtual int OnTextSubmitted(const WCHAR* name, const WCHAR* text) = 0;
    virtual int OnContextMenu(const WCHAR* name) = 0;
    // Comes from the text box's caret timer, not the GUI thread.
    virtual int OnRedrawRequest(const WCHAR* name) = 0;
    virtual int OnEditEnded(const WCHAR* name, const WCHAR* text) = 0;

protected:
    ~IxSkinTextBoxListener() = default;
};

class IxSkinMenuListener {
public:
    virtual void OnMenuShown(const WCHAR* menuName, int shown) = 0;
    virtual void OnMenuCommand(const WCHAR* menuName, int itemId, const WCHAR* itemName) = 0;

protected:
    ~IxSkinMenuListener() = default;
};

class IPanelVirtualSpeakerListener {
public:
    virtual int OnSpeakerMoved(int index, float angle, float distance, int final) = 0;
    // 16 floats: the eight angles, then the eight distances.
    virtual int OnSpeakersRotated(const float* positions, int repaint) = 0;
    virtual void OnRotationFinished() = 0;

protected:
    ~IPanelVirtualSpeakerListener() = default;
};

class IxSkinSliderListener {
public:
    virtual int OnSliderChanged(const WCHAR* name, float position, int final) = 0;

protected:
    ~IxSkinSliderListener() = default;
};

class ISoundPlayListener {
public:
    virtual void OnTestSoundStarted(int channel) = 0;
    virtual void OnTestSoundStopped(int channel) = 0;

protected:
    ~ISoundPlayListener() = default;
};

// No operations: marks an event receiver.
class IEventListener {
protected:
    ~IEventListener() = default;
};

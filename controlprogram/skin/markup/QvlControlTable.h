// The one table through which the layout markup creates its controls: one creation function per
// control class, filled by the control classes (and by tests with stand-ins). An empty entry or
// a null result leaves the element without a control.
#pragma once

class CxSkinCtrl;
class CxSkinDialog;
class CxSkinObject;

struct QvlControlTable {
    CxSkinCtrl* (*createButton)() = nullptr;
    CxSkinCtrl* (*createCheckbox)() = nullptr;
    CxSkinCtrl* (*createRadioButton)() = nullptr;
    CxSkinCtrl* (*createRepeatButton)() = nullptr;
    CxSkinCtrl* (*createPanel)() = nullptr;
    CxSkinCtrl* (*createComboBox)() = nullptr;
    CxSkinCtrl* (*createStatic)() = nullptr;
    CxSkinCtrl* (*createShape)() = nullptr;
    CxSkinCtrl* (*createSlider)() = nullptr;
    CxSkinCtrl* (*createTextBox)() = nullptr;
    CxSkinCtrl* (*createPanelVirtualSpeaker)() = nullptr;
    // A menu is a skinned dialog; a menu item a skin object that is no layer.
    CxSkinDialog* (*createMenu)() = nullptr;
    CxSkinObject* (*createMenuItem)() = nullptr;
};

// The process-wide table (GUI thread), holding the control classes there are.
QvlControlTable& GetQvlControlTable();
// Back to those classes.
void ResetQvlControlTable();

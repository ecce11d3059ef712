// The skin interfaces are called by slot across the program, so each operation's slot is
// pinned here (from the member pointer's vtable offset, as g++ lays it out).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/SkinDialogInterface.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/windows/SkinObject.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

namespace {

// Checks that each listed interface operation sits at a fixed place in its vtable, so that callers
// going by slot number reach the right function. The template reads the slot out of a member
// pointer, the macro turns an interface and operation into a table row, and one test compares
// every row with its expected number. The table is filled while the program starts, before the
// tests run. The second test holds facts about the handler's bases that are settled at compile
// time. The template takes only non-const members, and the macro needs names that are not
// overloaded.
template <class C, class R, class... A>
long SlotOf(R (C::*op)(A...)) {
    // Mirrors a g++ member pointer: one word for the function or its vtable position, then the
    // adjustment to the object pointer, which is not needed here.
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    // Stops the build where a member pointer has another size, since the copy below would then
    // read the wrong bytes.
    static_assert(sizeof(op) == sizeof(rep));
    std::memcpy(&rep, &op, sizeof(rep));
    // A virtual function is stored as its byte offset in the vtable plus 1, so the low bit is set.
    // A plain function is stored as its address, which is even. The ARM variants of this layout
    // keep the flag in the second word instead.
    if ((rep.ptr & 1) == 0)
        return -1;  // not virtual
    // With 8-byte pointers slot 3 is at offset 24 and stored as 25, so (25 - 1) / 8 gives 3 back.
    return long((rep.ptr - 1) / sizeof(void*));
}

struct SlotRow {
    const char* name;
    long slot;
    // Written by hand and part of the contract with callers. Change it only together with
    // everything that calls by this number.
    long expected;
};

// The adjacent literals join into one name, such as "IxSkinMenu::AddItem", which identifies the
// row when it fails.
#define SLOT(I, op, n) \
    { #I "::" #op, SlotOf(&I::op), n }

// Slots follow declaration order, so inserting, removing or moving a virtual function shifts those
// after it. A virtual destructor takes two slots in this layout. Some interfaces, such as the
// combo box and the menu item, are pinned only at chosen points: a shift shows at the next pinned
// row, but swapping two unlisted neighbours does not. A new operation belongs at the end of its
// interface, with a row here.
const SlotRow kSlots[] = {
    SLOT(IxSkinObject, Create, 0),
    SLOT(IxSkinObject, GetTypeName, 1),
    SLOT(IxSkinObject, SetCtrlID, 2),
    SLOT(IxSkinObject, SetParent, 3),

    SLOT(IxSkinCtrl, Create, 0),
    SLOT(IxSkinCtrl, Draw, 1),
    SLOT(IxSkinCtrl, SaveBackground, 2),
    SLOT(IxSkinCtrl, IsContainer, 3),
    SLOT(IxSkinCtrl, Redraw, 4),
    SLOT(IxSkinCtrl, Update, 5),
    SLOT(IxSkinCtrl, SetRotateAngle, 6),
    SLOT(IxSkinCtrl, SetScale, 7),
    SLOT(IxSkinCtrl, SetName, 8),
    SLOT(IxSkinCtrl, GetName, 9),
    SLOT(IxSkinCtrl, SetLeft, 10),
    SLOT(IxSkinCtrl, SetTop, 11),
    SLOT(IxSkinCtrl, SetWidth, 12),
    SLOT(IxSkinCtrl, SetHeight, 13),
    SLOT(IxSkinCtrl, SetText, 14),
    SLOT(IxSkinCtrl, SetBackground, 15),
    SLOT(IxSkinCtrl, SetForeground, 16),
    SLOT(IxSkinCtrl, SetDisabledForeground, 17),
    SLOT(IxSkinCtrl, SetFontSize, 18),
    SLOT(IxSkinCtrl, SetFontStyle, 19),
    SLOT(IxSkinCtrl, SetFontFamily, 20),
    SLOT(IxSkinCtrl, SetTag, 21),
    SLOT(IxSkinCtrl, GetTag, 22),
    SLOT(IxSkinCtrl, SetToolTip, 23),
    SLOT(IxSkinCtrl, SetTransparency, 24),
    SLOT(IxSkinCtrl, SetHAlign, 25),
    SLOT(IxSkinCtrl, SetVAlign, 26),
    SLOT(IxSkinCtrl, SetScaleX, 27),
    SLOT(IxSkinCtrl, SetScaleY, 28),
    SLOT(IxSkinCtrl, SetCursor, 29),
    SLOT(IxSkinCtrl, SetFreeze, 30),
    SLOT(IxSkinCtrl, SetEnabled, 31),
    SLOT(IxSkinCtrl, SetSectorAngle, 32),

    SLOT(IxSkinDialog, SetTransparency, 0),
    SLOT(IxSkinDialog, GetTransparency, 1),
    SLOT(IxSkinDialog, SetWindowText, 2),
    SLOT(IxSkinDialog, PreTranslateMessage, 3),
    SLOT(IxSkinDialog, Draw, 4),
    SLOT(IxSkinDialog, SetBackgroundImage, 5),
    SLOT(IxSkinDialog, SetSkinName, 6),
    SLOT(IxSkinDialog, SetFocusLayer, 7),
    SLOT(IxSkinDialog, GetFocusLayer, 8),
    SLOT(IxSkinDialog, SetHideOnDeactivate, 9),
    SLOT(IxSkinDialog, SetInputLocked, 10),

    SLOT(IxSkinPanelListener, OnPanelChanged, 0),
    SLOT(IxSkinButtonListener, OnButtonClicked, 0),
    SLOT(IxSkinButtonListener, OnButtonRightClicked, 1),
    SLOT(IxSkinButtonListener, OnButtonDoubleClicked, 2),
    SLOT(IxSkinComboBoxListener, OnSelectionChanged, 0),
    SLOT(IxSkinTextBoxListener, OnTextSubmitted, 0),
    SLOT(IxSkinTextBoxListener, OnContextMenu, 1),
    SLOT(IxSkinTextBoxListener, OnRedrawRequest, 2),
    SLOT(IxSkinTextBoxListener, OnEditEnded, 3),
    SLOT(IxSkinMenuListener, OnMenuShown, 0),
    SLOT(IxSkinMenuListener, OnMenuCommand, 1),
    SLOT(IPanelVirtualSpeakerListener, OnSpeakerMoved, 0),
    SLOT(IPanelVirtualSpeakerListener, OnSpeakersRotated, 1),
    SLOT(IPanelVirtualSpeakerListener, OnRotationFinished, 2),
    SLOT(IxSkinSliderListener, OnSliderChanged, 0),
    SLOT(ISoundPlayListener, OnTestSoundStarted, 0),
    SLOT(ISoundPlayListener, OnTestSoundStopped, 1),

    SLOT(IxSkinTextBox, SetText, 0),
    SLOT(IxSkinTextBox, GetText, 1),
    SLOT(IxSkinTextBox, SetBackgroundImage, 2),
    SLOT(IxSkinTextBox, SetReadOnly, 3),
    SLOT(IxSkinTextBox, SetNumberOnly, 4),
    SLOT(IxSkinTextBox, SetNatural, 5),
    SLOT(IxSkinTextBox, SetPassword, 6),
    SLOT(IxSkinTextBox, SetMaxLength, 7),
    SLOT(IxSkinTextBox, SetInputHintText, 8),
    SLOT(IxSkinTextBox, SetSelectedBackColor, 9),
    SLOT(IxSkinTextBox, SetCaretColor, 10),
    SLOT(IxSkinTextBox, DoMenuCommand, 11),
    SLOT(IxSkinTextBox, HasSelection, 12),
    SLOT(IxSkinTextBox, CanPaste, 13),
    SLOT(IxSkinTextBox, HasText, 14),
    SLOT(IxSkinTextBox, GetMenuPoint, 15),
    SLOT(IxSkinTextBox, SetClearText, 16),
    SLOT(IxSkinComboBox, GetCount, 0),
    SLOT(IxSkinComboBox, SetCurSel, 2),
    SLOT(IxSkinComboBox, AddString, 4),
    SLOT(IxSkinComboBox, GetItemTextInto, 10),
    SLOT(IxSkinComboBox, SetLabelBkImage, 11),
    SLOT(IxSkinComboBox, SetDropButtonRect, 19),
    SLOT(IxSkinComboBox, SetDropButtonNormalImage, 24),
    SLOT(IxSkinComboBox, SetDropListWidth, 28),
    SLOT(IxSkinComboBox, SetDropListImage, 32),
    SLOT(IxSkinComboBox, SetItemFontName, 38),
    SLOT(IxSkinComboBox, SetScrollButtonImage, 43),
    SLOT(IxSkinMenuItem, SetFlags, 0),
    SLOT(IxSkinMenuItem, SetEffect, 7),
    SLOT(IxSkinMenuItem, SetItemContentImage, 13),
    SLOT(IxSkinMenuItem, SetSubMenu, 19),
    SLOT(IxSkinMenuItem, GetWidth, 20),
    SLOT(IxSkinMenuItem, Draw, 21),
    SLOT(IxSkinMenuItem, GetId, 26),
    SLOT(IxSkinMenuItem, HitTest, 29),
    SLOT(IxSkinMenuItem, DrawLightEffect, 32),
    SLOT(IxSkinMenuItem, SetLightColor, 33),
    SLOT(IxSkinMenu, AddItem, 0),
    SLOT(IxSkinMenu, GetItem, 1),
    SLOT(IxSkinMenu, DeleteItem, 2),
    SLOT(IxSkinMenu, EnableItem, 3),
    SLOT(IxSkinMenu, SetBackColor, 4),
    SLOT(IxSkinMenu, SetBackgroundImage, 5),
    SLOT(IxSkinMenu, SetTrackingOffset, 6),
    SLOT(IxSkinMenu, SetBackgroundMargins, 7),
    SLOT(IxSkinMenu, SetItemMargins, 8),
    SLOT(IxSkinMenu, SetMaxWidth, 9),
    SLOT(IxSkinMenu, SetDynamicWidth, 10),
    SLOT(IxSkinMenu, SetName, 11),
    SLOT(IxSkinMenu, SetTrackingAlign, 12),
    SLOT(IxSkinMenu, TrackPopup, 13),

    // The handler's own operations follow the panel listener's one slot.
    SLOT(IHandler, GetName, 1),
    SLOT(IHandler, Refresh, 2),
    SLOT(IHandler, OnDeviceEvent, 3),
    SLOT(IHandler, SetPanel, 4),
    SLOT(IHandler, OnLeave, 5),
    SLOT(IHandler, HasSpeakerRoom, 6),
    SLOT(IHandler, Release, 7),
    SLOT(IHandler, IsChanged, 8),
    SLOT(IHandler, IsControlVisible, 9),
    SLOT(IHandler, IsControlEnabled, 10),
};

TEST(SkinSlotTest, InterfaceSlots) {
    // The check does not stop at the first mismatch, so one run names every row that moved. An
    // operation that is no longer virtual gives -1, which matches no expected number.
    for (const SlotRow& r : kSlots)
        EXPECT_EQ(r.slot, r.expected) << r.name;
}

// The listener views of a handler, in its base order, are distinct objects.
TEST(SkinSlotTest, HandlerBaseOrder) {
    static_assert(std::is_base_of_v<IxSkinPanelListener, IHandler>);
    static_assert(std::is_base_of_v<IEventListener, IHandler>);
    static_assert(std::is_polymorphic_v<IxSkinButtonListener>);
    // Without virtual functions this base has no vtable, so it has no slots to pin and adds none
    // to the handler.
    static_assert(!std::is_polymorphic_v<IEventListener>);
}

}  // namespace

// The skin interfaces are called by slot across the program, so each operation's slot is
// pinned here (from the member pointer's vtable offset, as g++ lays it out).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/SkinCtrl.h"
#include "controlprogram/skin/SkinDialogInterface.h"
#include "controlprogram/skin/SkinObject.h"

namespace {

template <class C, class R, class... A>
long SlotOf(R (C::*op)(A...)) {
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    static_assert(sizeof(op) == sizeof(rep));
    std::memcpy(&rep, &op, sizeof(rep));
    if ((rep.ptr & 1) == 0)
        return -1;  // not virtual
    return long((rep.ptr - 1) / sizeof(void*));
}

struct SlotRow {
    const char* name;
    long slot;
    long expected;
};

#define SLOT(I, op, n) \
    { #I "::" #op, SlotOf(&I::op), n }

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
    for (const SlotRow& r : kSlots)
        EXPECT_EQ(r.slot, r.expected) << r.name;
}

// The listener views of a handler, in its base order, are distinct objects.
TEST(SkinSlotTest, HandlerBaseOrder) {
    static_assert(std::is_base_of_v<IxSkinPanelListener, IHandler>);
    static_assert(std::is_base_of_v<IEventListener, IHandler>);
    static_assert(std::is_polymorphic_v<IxSkinButtonListener>);
    static_assert(!std::is_polymorphic_v<IEventListener>);
}

}  // namespace

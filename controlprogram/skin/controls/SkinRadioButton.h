// A check box in a named group: a click checks it and unchecks the other members of the group
// under the container that carries the nearest handler; a click on a checked one is ignored
// unless repeat clicks are asked for.
#pragma once

#include <string>
#include <vector>

#include "controlprogram/skin/controls/SkinCheckbox.h"

class IxSkinRadioButton {
public:
    virtual void SetGroupName(std::u16string name) = 0;
    virtual std::u16string GetGroupName() = 0;

protected:
    ~IxSkinRadioButton() = default;
};

class CxSkinRadioButton : public CxSkinCheckbox, public IxSkinRadioButton {
    DECLARE_DYNAMIC(CxSkinRadioButton)

public:
    CxSkinRadioButton() = default;

    LONG GetAccRole() override;

    void OnLButtonDown(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;

    void SetGroupName(std::u16string name) override { m_strGroupName = std::move(name); }
    std::u16string GetGroupName() override { return m_strGroupName; }

    // Checks every member of the group named like this button and unchecks the others.
    void CheckInGroup(int redraw);
    // The radio buttons of `group` under `container`, panels searched in place.
    static void CollectGroup(CLayerWnd* container, const std::u16string& group,
                             std::vector<CxSkinRadioButton*>& out);

    // "RepeatClick": 1 reports clicks on a checked button.
    void SetRepeatClick(int repeat) { m_nRepeatClick = repeat; }
    int GetRepeatClick() const { return m_nRepeatClick; }
    // Cleared by a handler whose entry reports its click without checking itself.
    void SetCheckOnClick(int check) { m_nCheckOnClick = check; }
    int GetCheckOnClick() const { return m_nCheckOnClick; }

private:
    std::u16string m_strGroupName;
    int m_nRepeatClick = 0;
    int m_nCheckOnClick = 1;
};

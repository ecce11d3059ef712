// Dialog templates (DLGTEMPLATE and DLGTEMPLATEEX) read into a plain description, every length
// checked against the bytes given; and the template-side helpers the frameworks share.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <windows.h>

namespace hx::win32 {

// A class, menu or text of a template: an ordinal or a name.
struct TemplateName {
    bool ordinal = false;
    WORD id = 0;
    std::u16string name;
};

struct DialogItemTemplate {
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    TemplateName windowClass;  // ordinals 0x80..0x85 are the standard classes
    TemplateName text;
    std::span<const BYTE> creationData;
};

struct DialogTemplate {
    bool extended = false;
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    TemplateName menu, windowClass;
    std::u16string title;
    bool hasFont = false;
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::u16string face;
    std::vector<DialogItemTemplate> items;
};

// False when the bytes are not a whole template.
bool ParseDialogTemplate(std::span<const BYTE> bytes, DialogTemplate* out);

// The class name a template's class ordinal stands for ("Button" for 0x80), or empty.
std::u16string StandardClassName(WORD atom);

// Fills the dialog's controls from the DLGINIT resource of the template's name in `module`
// (list and combo box texts; the 16-bit message numbers mapped to the 32-bit ones). True when
// there is no such resource or every record was sent; false for malformed data.
bool ExecuteDialogInit(HWND dialog, HMODULE module, LPCWSTR templateName);

}  // namespace hx::win32

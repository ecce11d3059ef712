// Dialog templates read from their bytes, and DLGINIT data sent to a dialog's controls.
#include "platform/win32/user32/DialogTemplate.h"

#include "platform/win32/kernel32/ResourceFormat.h"
#include "platform/win32/kernel32/ResourceTable.h"

namespace hx::win32 {
namespace dialog_template_detail {

// A cursor over the template's bytes in which each read checks what is left and returns false when
// it runs short. The position stays at or below the size, so the subtractions in the checks cannot
// wrap. A failed read may have consumed part of its value, so the parser gives up at the first
// failure.
class Reader {
public:
    explicit Reader(std::span<const BYTE> b) : b_(b) {}
    // Values are put together byte by byte, low byte first, so the position need not be aligned:
    // bytes 34 12 give 0x1234.
    bool Word(WORD* v) {
        if (b_.size() - at_ < 2 || at_ > b_.size())
            return false;
        *v = WORD(b_[at_] | (b_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Dword(DWORD* v) {
        WORD lo, hi;
        if (!Word(&lo) || !Word(&hi))
            return false;
        *v = DWORD(lo) | (DWORD(hi) << 16);
        return true;
    }
    bool Short(short* v) {
        WORD w;
        if (!Word(&w))
            return false;
        *v = short(w);
        return true;
    }
    bool Byte(BYTE* v) {
        if (at_ >= b_.size())
            return false;
        *v = b_[at_++];
        return true;
    }
    bool Text(std::u16string* s) {
        s->clear();
        for (;;) {
            WORD c;
            if (!Word(&c))
                return false;
            if (c == 0)
                return true;
            // Bounds a text that has no terminator. Exactly 4096 characters followed by a zero
            // still pass, since the zero is tested first.
            if (s->size() >= 4096)
                return false;
            s->push_back(char16_t(c));
        }
    }
    // sz_Or_Ord: 0 (none), 0xFFFF and an ordinal, or a text.
    bool Name(TemplateName* n) {
        *n = TemplateName{};
        WORD first;
        if (!Word(&first))
            return false;
        if (first == 0xFFFF) {
            n->ordinal = true;
            return Word(&n->id);
        }
        if (first == 0)
            return true;
        n->name.push_back(char16_t(first));
        // Text clears its target, so the remainder is read into a string of its own and then
        // joined to the first character.
        std::u16string rest;
        if (!Text(&rest))
            return false;
        n->name += rest;
        return true;
    }
    // Rounds up relative to the start of the template, not to the memory address: position 18
    // moves to 20, and 20 stays.
    bool Align4() {
        const size_t to = (at_ + 3) & ~size_t(3);
        if (to > b_.size())
            return false;
        at_ = to;
        return true;
    }
    // Hands out a view and not a copy, so an item's creation data is valid only as long as the
    // bytes given to ParseDialogTemplate.
    bool Bytes(size_t n, std::span<const BYTE>* out) {
        if (n > b_.size() - at_)
            return false;
        *out = b_.subspan(at_, n);
        at_ += n;
        return true;
    }

private:
    std::span<const BYTE> b_;
    size_t at_ = 0;
};

}  // namespace dialog_template_detail

using dialog_template_detail::Reader;

// Reads both layouts into one structure. The output is reset at once and filled only at the end,
// so a failure leaves it in its default state and not half read.
bool ParseDialogTemplate(std::span<const BYTE> bytes, DialogTemplate* out) {
    *out = DialogTemplate{};
    DialogTemplate t;
    Reader r(bytes);
    WORD version, signature, count;
    if (!r.Word(&version) || !r.Word(&signature))
        return false;
    // The extended layout is recognised by these two words. In the plain layout the same four
    // bytes are the style.
    t.extended = version == 1 && signature == 0xFFFF;
    if (t.extended) {
        if (!r.Dword(&t.helpId) || !r.Dword(&t.exStyle) || !r.Dword(&t.style))
            return false;
    } else {
        // A second reader starts again from the first byte, because the words just read belong to
        // the style. The plain layout also has the style before the extended style, the reverse of
        // the other.
        Reader head(bytes);
        if (!head.Dword(&t.style) || !head.Dword(&t.exStyle))
            return false;
        r = head;
    }
    if (!r.Word(&count) || !r.Short(&t.x) || !r.Short(&t.y) || !r.Short(&t.cx) || !r.Short(&t.cy) ||
        !r.Name(&t.menu) || !r.Name(&t.windowClass) || !r.Text(&t.title))
        return false;
    if (t.style & (DS_SETFONT | DS_FIXEDSYS)) {
        // DS_SETFONT alone decides whether font data follows; with just DS_FIXEDSYS nothing is
        // read here.
        t.hasFont = (t.style & DS_SETFONT) != 0;
        if (t.hasFont) {
            if (!r.Word(&t.pointSize))
                return false;
            // The plain layout carries a size and a face name and no more, so weight, italic and
            // charset keep their defaults.
            if (t.extended && (!r.Word(&t.weight) || !r.Byte(&t.italic) || !r.Byte(&t.charset)))
                return false;
            if (!r.Text(&t.face))
                return false;
        }
    }
    t.items.reserve(count);
    for (WORD i = 0; i < count; ++i) {
        DialogItemTemplate item;
        // Each item starts on a 4 byte boundary, the first one included, since the texts before it
        // can end anywhere.
        if (!r.Align4())
            return false;
        WORD extra;
        if (t.extended) {
            if (!r.Dword(&item.helpId) || !r.Dword(&item.exStyle) || !r.Dword(&item.style) ||
                !r.Short(&item.x) || !r.Short(&item.y) || !r.Short(&item.cx) ||
                !r.Short(&item.cy) || !r.Dword(&item.id))
                return false;
        } else {
            WORD id;
            if (!r.Dword(&item.style) || !r.Dword(&item.exStyle) || !r.Short(&item.x) ||
                !r.Short(&item.y) || !r.Short(&item.cx) || !r.Short(&item.cy) || !r.Word(&id))
                return false;
            // The plain layout stores 16-bit ids and the extended one 32-bit ids; both end up in
            // the same field.
            item.id = id;
        }
        if (!r.Name(&item.windowClass) || !r.Name(&item.text) || !r.Word(&extra))
            return false;
        if (item.windowClass.name.empty() && !item.windowClass.ordinal)
            return false;  // every control names its class
        if (extra) {
            // The count includes itself in the plain layout.
            if (!t.extended && extra < 2)
                return false;
            // A count of 6 means 4 bytes of data in the plain layout and 6 in the extended one.
            // The test above keeps a plain count of 1 from wrapping around in the subtraction.
            if (!r.Bytes(t.extended ? extra : size_t(extra) - 2, &item.creationData))
                return false;
        }
        t.items.push_back(std::move(item));
    }
    *out = std::move(t);
    return true;
}

// The predefined numbers that templates use in place of class names. An unknown one gives an empty
// name, which makes the creation of that control fail.
std::u16string StandardClassName(WORD atom) {
    switch (atom) {
        case 0x80:
            return u"Button";
        case 0x81:
            return u"Edit";
        case 0x82:
            return u"Static";
        case 0x83:
            return u"ListBox";
        case 0x84:
            return u"ScrollBar";
        case 0x85:
            return u"ComboBox";
        default:
            return {};
    }
}

// Fills list and combo boxes from the data stored under the template's name. Having no name, table
// or entry counts as success, because such data is optional; malformed data or an unexpected
// message gives false. Strings sent before an unexpected record stay in their controls.
bool ExecuteDialogInit(HWND dialog, HMODULE module, LPCWSTR templateName) {
    if (!templateName)
        return true;
    const ResourceTable* table = ModuleResources(module);
    ResourceId type, name;
    type.id = resource_format::kDlgInit;
    if (!table || !MakeResourceId(templateName, &name))
        return true;
    const ResourceEntry* e = table->Find(type, name, 0);
    if (!e)
        return true;
    std::vector<DlgInitRecord> records;
    if (!ParseDlgInit(e->data, &records))
        return false;
    // The records use message numbers of their own, which are translated to the current ones
    // before sending.
    constexpr WORD kLbAddString16 = 0x0401, kCbAddString16 = 0x0403, kCbAddStringAfx = 0x1234;
    for (const DlgInitRecord& rec : records) {
        UINT message = rec.message;
        if (message == kLbAddString16)
            message = LB_ADDSTRING;
        else if (message == kCbAddString16 || message == kCbAddStringAfx)
            message = CB_ADDSTRING;
        if (message != LB_ADDSTRING && message != CB_ADDSTRING)
            return false;  // the only records the data carries
        // The text is in the program's code page, normally ended by a zero.
        std::string narrow(reinterpret_cast<const char*>(rec.data.data()), rec.data.size());
        // If there is no zero, find returns npos and the whole record is kept.
        narrow = narrow.substr(0, narrow.find('\0'));
        // One wide character per byte is enough room, with one spare. An explicit length is
        // passed, so the returned count has no terminator in it and can serve as the new size.
        std::u16string wide(narrow.size() + 1, u'\0');
        // MultiByteToWideChar treats a length of 0 as an error, so empty text skips it. An empty
        // or failed conversion still sends an empty string.
        const int n = narrow.empty()
                          ? 0
                          : MultiByteToWideChar(CP_ACP, 0, narrow.data(), int(narrow.size()),
                                                wide.data(), int(wide.size()));
        wide.resize(size_t(n > 0 ? n : 0));
        SendDlgItemMessageW(dialog, rec.control, message, 0,
                            reinterpret_cast<LPARAM>(wide.c_str()));
    }
    return true;
}

}  // namespace hx::win32

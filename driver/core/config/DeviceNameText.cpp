/*
 * Prepares name texts in buffers the caller owns; a text that is too long becomes empty instead of
 * being cut.
 */
#include "driver/core/config/DeviceNameText.h"

namespace {
ULONG NameTextLength(const WCHAR* text) {
    ULONG n = 0;
    while (text[n])
        ++n;
    return n;
}
}  // namespace

ULONG PrepareDeviceNameText(WCHAR* Text) {
    if (!Text)
        return 0;
    ULONG n = NameTextLength(Text);
    while (n > 0 && Text[n - 1] == u' ')
        --n;
    // Tested after trimming, so 49 characters followed by three spaces are kept.
    if (n >= kDeviceNameTextLimit)
        n = 0;
    Text[n] = 0;
    return n;
}

ULONG FormatSeveralStreamsName(const WCHAR* Current, const WCHAR* Product, WCHAR* Out,
                               ULONG Capacity) {
    if (!Out || Capacity == 0)
        return 0;
    Out[0] = 0;
    if (!Current || !Product)
        return 0;
    const ULONG a = NameTextLength(Current), b = NameTextLength(Product);
    // The 2 counts the parentheses: lengths 4 and 2 give 8, which needs Capacity 9 for the
    // terminator.
    const ULONG total = a + b + 2;
    if (total >= kInterfaceNameTextLimit || total >= Capacity)
        return 0;
    ULONG n = 0;
    for (ULONG i = 0; i < a; ++i)
        Out[n++] = Current[i];
    Out[n++] = u'(';
    for (ULONG i = 0; i < b; ++i)
        Out[n++] = Product[i];
    Out[n++] = u')';
    Out[n] = 0;
    return n;
}

/*
 * Composes one text line at a time and sends it to a file or to the system's debug output.
 * PrintObjectState walks a record through its run-time type description, recursing into pointers,
 * members and array elements until a value can be printed as text. Lines with content go through
 * Print, which puts the current indentation in front, and PrintString picks the destination.
 */
#include "mac/engine/core/StatePrinter.h"

#include <cstdarg>
#include <cstring>

#include "mac/common/Log.h"

namespace HalvionQRT2 {

namespace {
char s_printerLine[1024];
}  // namespace

// Each pass appends one indent and measures what was really written, so an indent cut off at the
// buffer's end still leaves `at` on the terminator. Text that does not fit is cut.
void CStatePrinter::Print(const char* format, ...) {
    size_t at = 0;
    for (unsigned i = 0; i < m_nLevel && at + 1 < sizeof(s_printerLine); ++i) {
        t_snprintf_safe(s_printerLine + at, sizeof(s_printerLine) - at, "%s", m_pszIndent);
        at += std::strlen(s_printerLine + at);
    }
    s_printerLine[at] = 0;
    if (at + 1 < sizeof(s_printerLine)) {
        va_list args;
        va_start(args, format);
        Common::SysVFormatString(s_printerLine + at, sizeof(s_printerLine) - at, format, args);
        va_end(args);
    }
    s_printerLine[sizeof(s_printerLine) - 1] = 0;
    PrintString(s_printerLine);
}

void CStatePrinter::PrintString(const char* text) {
    if (m_pFile != nullptr) {
        std::fprintf(m_pFile, "%s\n", text);
    } else {
        Common::SysOutputDebugString(text, Common::kLogTag);
    }
}

// A missing type or object prints nothing and is no error. `compound` is local to each call, so
// the name handed to a deeper level stays valid while that level builds its own.
void CStatePrinter::PrintObjectState(const char* name, const void* object,
                                     const RunTimeTypeProperties::ITypeProperties* type) {
    using namespace RunTimeTypeProperties;
    if (type == nullptr || object == nullptr) {
        return;
    }
    // Qualifiers are stripped first, so that a const mask still matches the pointer comparison
    // with DescriptionOf<ChanMask> below.
    type = type->GetQualifierLessType();
    if (type == nullptr) {
        return;
    }
    char compound[256];
    const uint32_t category = type->GetTraits().category;
    if (category & eCategory_Pointer) {
        const void* pointed = nullptr;
        std::memcpy(&pointed, object, sizeof(pointed));
        t_snprintf_safe(compound, sizeof(compound), "*%s", name);
        if (pointed == nullptr) {
            Print("%-16s: null", compound);
            return;
        }
        PrintObjectState(compound, pointed, type->GetPointedType());
        return;
    }
    // Tested before the class branch, since a mask has no registered members and would come out as
    // a bare name.
    if (type == DescriptionOf<ChanMask>()) {
        const ChanMask& mask = *static_cast<const ChanMask*>(object);
        // 64 digits, a space after each group of 8, and the terminator: 73 characters. Channel 0
        // comes first.
        char bits[64 + 8 + 1];
        size_t at = 0;
        for (size_t i = 0; i < 64; ++i) {
            bits[at++] = mask.test(i) ? '1' : '0';
            if (i % 8 == 7) {
                bits[at++] = ' ';
            }
        }
        bits[at] = 0;
        Print("%-16s: %s", name, bits);
        return;
    }
    if (category & eCategory_Class) {
        Print("%s", name);
        Indent();
        if (const IMemberProperties* const* members = type->GetMembers()) {
            for (size_t i = 0; members[i] != nullptr; ++i) {
                PrintObjectState(members[i]->GetName(),
                                 static_cast<const char*>(object) + members[i]->GetOffset(),
                                 members[i]->GetTypeProperties());
            }
        }
        Unindent();
        return;
    }
    if (category & eCategory_Array) {
        const ITypeProperties* element = type->GetElementsType();
        const size_t n = type->GetExtent();
        // An extent of all ones gives no usable element count, so nothing is printed.
        if (element == nullptr || n == ~size_t(0)) {
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            t_snprintf_safe(compound, sizeof(compound), "%s[%i]", name, int(i));
            PrintObjectState(compound, static_cast<const char*>(object) + i * element->GetSize(),
                             element);
        }
        return;
    }
    char text[256];
    if (ToString(object, type, text, sizeof(text)) > 0) {
        Print("%-16s: %s", name, text);
    }
}

}  // namespace HalvionQRT2

#include "driver/fx/filterdata/FilterDataScrambler.h"

#include <cstring>

#include "driver/fx/filterdata/FilterDataFormat.h"

namespace {

// Appends `value` in decimal; `at` is the current length, `cap` the buffer's size.
ULONG AppendDecimal(char* out, ULONG at, ULONG cap, ULONG value) {
    char digits[10];
    ULONG n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && at + 1 < cap) {
        out[at++] = digits[--n];
    }
    out[at] = '\0';
    return at;
}

ULONG AppendText(char* out, ULONG at, ULONG cap, const char* text) {
    for (; *text && at + 1 < cap; ++text) {
        out[at++] = *text;
    }
    out[at] = '\0';
    return at;
}

}  // namespace

CFilterDataScrambler::CFilterDataScrambler(const char* key) : m_nPosition(0) {
    m_nKeyLength = 0;
    while (key[m_nKeyLength] != '\0' && m_nKeyLength + 1 < kMaxKey) {
        m_aKey[m_nKeyLength] = key[m_nKeyLength];
        ++m_nKeyLength;
    }
    m_aKey[m_nKeyLength] = '\0';
    // FNV-1a of the key seeds the stream.
    ULONG state = 2166136261u;
    for (ULONG i = 0; i < m_nKeyLength; ++i) {
        state = (state ^ BYTE(m_aKey[i])) * 16777619u;
    }
    m_nState = state;
}

void CFilterDataScrambler::BuildKey(const char* moduleName, char* out) {
    // "<module>#<blocks>@<offset>"
    ULONG at = AppendText(out, 0, kMaxKey, moduleName);
    at = AppendText(out, at, kMaxKey, "#");
    at = AppendDecimal(out, at, kMaxKey, kFilterBlockCount);
    at = AppendText(out, at, kMaxKey, "@");
    AppendDecimal(out, at, kMaxKey, kFilterDataOffset);
}

void CFilterDataScrambler::Apply(BYTE* data, ULONG length) {
    // The generator steps a, a^2, a^3 and a^4 ahead of one state, four bytes a round, so the
    // rounds do not wait on each other's products; the key index runs beside the position.
    constexpr ULONG kA1 = 1103515245u, kC1 = 12345u;
    constexpr ULONG kA2 = kA1 * kA1, kC2 = kA1 * kC1 + kC1;
    constexpr ULONG kA3 = kA1 * kA2, kC3 = kA1 * kC2 + kC1;
    constexpr ULONG kA4 = kA1 * kA3, kC4 = kA1 * kC3 + kC1;
    const ULONG keyLength = m_nKeyLength;
    ULONG key = keyLength != 0 ? m_nPosition % keyLength : 0;
    auto keyByte = [&]() -> BYTE {
        if (keyLength == 0) {
            return 0;
        }
        const BYTE k = BYTE(m_aKey[key]);
        key = key + 1 == keyLength ? 0 : key + 1;
        return k;
    };
    ULONG state = m_nState;
    ULONG i = 0;
    for (; i + 4 <= length; i += 4) {
        const ULONG s1 = state * kA1 + kC1, s2 = state * kA2 + kC2;
        const ULONG s3 = state * kA3 + kC3, s4 = state * kA4 + kC4;
        data[i] ^= BYTE(s1 >> 16) ^ keyByte();
        data[i + 1] ^= BYTE(s2 >> 16) ^ keyByte();
        data[i + 2] ^= BYTE(s3 >> 16) ^ keyByte();
        data[i + 3] ^= BYTE(s4 >> 16) ^ keyByte();
        state = s4;
    }
    for (; i < length; ++i) {
        state = state * kA1 + kC1;
        data[i] ^= BYTE(state >> 16) ^ keyByte();
    }
    m_nPosition += length;
    m_nState = state;
}

/*
 * XORs a buffer in place with a byte stream that combines a linear congruential generator, seeded
 * by a hash of the key, with the key's own characters. Generator state and key position carry over
 * from one Apply call to the next, so data may come in consecutive pieces but must keep its order.
 * XOR undoes itself: a new object with the same key, run over the result from its first byte,
 * restores the input.
 */
#include "driver/fx/FilterDataScrambler.h"

#include <cstring>

#include "driver/fx/FilterDataFormat.h"

namespace {

// Appends `value` in decimal; `at` is the current length, `cap` the buffer's size.
ULONG AppendDecimal(char* out, ULONG at, ULONG cap, ULONG value) {
    // Ten digits hold the largest 32-bit value, 4294967295; they arise lowest first and are copied
    // out in reverse.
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
    // A longer key is cut to kMaxKey - 1 characters, and only those enter the hash.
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
    ULONG state = m_nState;
    for (ULONG i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        BYTE k = BYTE(state >> 16);
        // An empty key would otherwise make the modulo divide by zero.
        if (m_nKeyLength != 0) {
            k ^= BYTE(m_aKey[m_nPosition % m_nKeyLength]);
        }
        ++m_nPosition;
        data[i] ^= k;
    }
    m_nState = state;
}

// CFilterDataScrambler: the keyed byte stream over the filter data file. One byte of key
// stream per data byte, XORed in, so the same pass scrambles and descrambles. The stream runs
// on from one call to the next: the file is one stream, headers and blocks in file order.
#pragma once

#include <ntdef.h>

class CFilterDataScrambler {
public:
    // Maximum length of the key text, terminator included.
    static constexpr ULONG kMaxKey = 48;

    // Starts the stream for a key text (at most kMaxKey - 1 characters are used).
    explicit CFilterDataScrambler(const char* key);

    // Builds the key the file is scrambled with from the module name; `out` holds kMaxKey
    // characters. The text is assembled here, never stored whole.
    static void BuildKey(const char* moduleName, char* out);

    void Apply(BYTE* data, ULONG length);

private:
    char m_aKey[kMaxKey];
    ULONG m_nKeyLength;
    ULONG m_nState;
    ULONG m_nPosition;
};

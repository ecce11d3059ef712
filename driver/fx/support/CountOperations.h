// Operations on a 32-bit count word: the stream manager's busy count and the voice nodes'
// counts. Increment and decrement are locked, as the render path reads the word.
#pragma once

#include <wdm.h>

inline void ResetCount(volatile LONG* count) {
    InterlockedExchange(count, 0);
}

inline volatile LONG* ClearCount(volatile LONG* count) {
    InterlockedExchange(count, 0);
    return count;
}

inline LONG InterlockedIncrementCount(volatile LONG* count) {
    return InterlockedIncrement(count);
}

inline LONG InterlockedDecrementCount(volatile LONG* count) {
    return InterlockedDecrement(count);
}

inline bool IsCountZero(const volatile LONG* count) {
    return __atomic_load_n(count, __ATOMIC_ACQUIRE) == 0;
}

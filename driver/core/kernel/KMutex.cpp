/*
 * Wraps a KMUTEX, which belongs to the acquiring thread: that thread may take it again and must
 * release it once per acquire.
 */
#include "driver/core/kernel/KMutex.h"

CKMutex::CKMutex() {
    KeInitializeMutex(&m_Mutex, 0);
}

BOOLEAN CKMutex::Lock() {
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    return TRUE;
}

BOOLEAN CKMutex::LockAlternate() {
    return FALSE;
}

BOOLEAN CKMutex::Unlock() {
    KeReleaseMutex(&m_Mutex, FALSE);
    return TRUE;
}

BOOLEAN CKMutex::UnlockAlternate() {
    return FALSE;
}

BOOLEAN CKMutex::TryLock() {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // STATUS_TIMEOUT passes NT_SUCCESS, so only the exact comparison shows a held mutex.
    return KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, &zero) == STATUS_SUCCESS;
}

BOOLEAN CKMutex::UnlockAfterTryLock() {
    return Unlock();
}

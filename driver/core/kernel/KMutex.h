// A kernel mutex behind the driver's lock table. It may be held across waits and is taken at
// PASSIVE_LEVEL or APC_LEVEL only.
#pragma once

#include <wdm.h>

class CKMutex {
public:
    CKMutex();

    // The table, in order. The second acquire and release forms belong to other locks of the
    // table; a mutex refuses them.
    virtual BOOLEAN Lock();
    virtual BOOLEAN LockAlternate();
    virtual BOOLEAN Unlock();
    virtual BOOLEAN UnlockAlternate();
    virtual BOOLEAN TryLock();  // true only when the mutex was taken
    virtual BOOLEAN UnlockAfterTryLock();

private:
    KMUTEX m_Mutex;
};

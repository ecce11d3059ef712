/*
 * Wraps the standard mutexes as objects: a thread holding an NSLock must not lock it again, while
 * NSRecursiveLock permits that and needs one unlock per lock.
 */
#pragma once

#include <mutex>

#include <Foundation/NSObject.h>

class NSLock : public NSObject {
    NS_CLASS(NSLock, NSObject)
public:
    void lock() { m_m.lock(); }
    void unlock() { m_m.unlock(); }
    BOOL tryLock() { return m_m.try_lock(); }

private:
    std::mutex m_m;
};

class NSRecursiveLock : public NSObject {
    NS_CLASS(NSRecursiveLock, NSObject)
public:
    void lock() { m_m.lock(); }
    void unlock() { m_m.unlock(); }
    BOOL tryLock() { return m_m.try_lock(); }

private:
    std::recursive_mutex m_m;
};

// A C++ holder of a CF reference: takes over a reference the code owns (a Create or Copy
// result) and releases it when it goes.
#pragma once

#include <utility>

#include <CoreFoundation/CFBase.h>

template <class T>
class CFRef {
public:
    CFRef() = default;
    explicit CFRef(T r) : m_r(r) {}
    CFRef(const CFRef& o) : m_r(o.m_r) {
        if (m_r) {
            CFRetain(m_r);
        }
    }
    CFRef(CFRef&& o) noexcept : m_r(o.m_r) { o.m_r = nullptr; }
    ~CFRef() { reset(); }
    CFRef& operator=(CFRef o) noexcept {
        std::swap(m_r, o.m_r);
        return *this;
    }
    // Holds r with a reference of its own (r stays the caller's).
    static CFRef Retain(T r) {
        if (r) {
            CFRetain(r);
        }
        return CFRef(r);
    }
    void reset(T r = nullptr) {
        if (m_r) {
            CFRelease(m_r);
        }
        m_r = r;
    }
    T release() {
        T r = m_r;
        m_r = nullptr;
        return r;
    }
    T get() const { return m_r; }
    operator T() const { return m_r; }
    explicit operator bool() const { return m_r != nullptr; }

private:
    T m_r = nullptr;
};

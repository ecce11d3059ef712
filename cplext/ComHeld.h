// Interfaces and task-memory texts given back when the scope ends.
#pragma once

#include <objbase.h>

// Lets a call write an interface pointer straight into the holder, which releases it once; copying
// is deleted because a second holder would release it again.
template <class T>
struct ComHeld {
    T* p = nullptr;
    ComHeld() = default;
    ComHeld(const ComHeld&) = delete;
    ComHeld& operator=(const ComHeld&) = delete;
    ~ComHeld() {
        if (p)
            p->Release();
    }
    // Gives the slot without releasing its pointer, so use an empty holder.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct TaskText {
    LPWSTR p = nullptr;
    TaskText() = default;
    TaskText(const TaskText&) = delete;
    TaskText& operator=(const TaskText&) = delete;
    ~TaskText() { CoTaskMemFree(p); }
};

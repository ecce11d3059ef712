// The root class of the Foundation stand-in and the rules by which Objective-C classes are
// written in C++:
// - every class derives from NSObject, which is reference counted (retain/release) and held
//   through NSRef; NSNew<T>(...) is [[T alloc] init...]; no autorelease pool is needed: a
//   method that hands out a new object returns an NSRef;
// - a class names itself with NS_CLASS(Self, Super) in its body and NS_DEFINE_CLASS in one
//   source file, which registers its name in the process's class registry (NSClassFromString);
//   a second class of a name already registered keeps the first one and logs it;
// - a selector becomes a method named by its parts joined with underscores
//   (SetSetting:withValue:callNotification: is SetSetting_withValue_callNotification); a class
//   messaged by name (Distributed Objects, actions, timers, performSelector...) lists those
//   methods in a table of NSMethod rows (selector text, method, argument and result kinds);
// - protocols and delegates are abstract C++ interfaces.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include <Foundation/NSObjCRuntime.h>

class NSObject;
class NSString;
struct NSClass;

// A strong reference: retains what it holds and releases it when it lets go.
template <class T>
class NSRef {
public:
    NSRef() = default;
    NSRef(std::nullptr_t) {}
    // Retains p (a reference the caller does not own).
    NSRef(T* p) : m_p(p) {
        if (m_p) {
            m_p->retain();
        }
    }
    NSRef(const NSRef& o) : NSRef(o.m_p) {}
    NSRef(NSRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    NSRef(const NSRef<U>& o) : NSRef(o.get()) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    NSRef(NSRef<U>&& o) noexcept : m_p(o.detach()) {}
    ~NSRef() { reset(); }

    NSRef& operator=(NSRef o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }

    // Takes over a reference the caller owns (a new object, or one retained by hand).
    static NSRef Adopt(T* p) {
        NSRef r;
        r.m_p = p;
        return r;
    }
    // Gives up the reference without releasing it.
    T* detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void reset() {
        if (T* p = detach()) {
            p->release();
        }
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    operator T*() const { return m_p; }

private:
    T* m_p = nullptr;
};

template <class T, class... A>
NSRef<T> NSNew(A&&... args) {
    return NSRef<T>::Adopt(new T(std::forward<A>(args)...));
}

// A selector: its text, "name:with:".
struct SEL {
    const char* name = nullptr;
    constexpr SEL() = default;
    constexpr SEL(const char* text) : name(text) {}
    bool operator==(const SEL& o) const {
        return name == o.name || (name && o.name && std::strcmp(name, o.name) == 0);
    }
    explicit operator bool() const { return name != nullptr; }
};
#define NS_SELECTOR(text) SEL(text)

// The kinds of value a method named in a table takes and returns.
enum class NSValueKind : uint8_t {
    Void,
    Bool,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    Object,    // an NSObject (or derived) pointer; the method does not take ownership
    Bytes,     // NSByteRun: a byte run with its 64-bit count
    FloatOut,  // float*: a result by reference
};

// A byte run argument: the bytes and their count.
struct NSByteRun {
    const void* bytes = nullptr;
    uint64_t count = 0;
};

// One argument or result of a call by selector.
struct NSValueSlot {
    NSValueKind kind = NSValueKind::Void;
    union {
        bool b;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
    };
    NSObject* object = nullptr;
    NSByteRun bytes;
    float* floatOut = nullptr;
    NSRef<NSObject> held;  // keeps an object result alive with the slot

    NSValueSlot() : i64(0) {}
};

template <class T, class = void>
struct NSValueKindOf;
template <> struct NSValueKindOf<void> { static constexpr NSValueKind value = NSValueKind::Void; };
template <> struct NSValueKindOf<bool> { static constexpr NSValueKind value = NSValueKind::Bool; };
template <> struct NSValueKindOf<int32_t> { static constexpr NSValueKind value = NSValueKind::Int32; };
template <> struct NSValueKindOf<uint32_t> { static constexpr NSValueKind value = NSValueKind::UInt32; };
template <> struct NSValueKindOf<long> { static constexpr NSValueKind value = NSValueKind::Int64; };
template <> struct NSValueKindOf<long long> { static constexpr NSValueKind value = NSValueKind::Int64; };
template <> struct NSValueKindOf<unsigned long> { static constexpr NSValueKind value = NSValueKind::UInt64; };
template <> struct NSValueKindOf<unsigned long long> { static constexpr NSValueKind value = NSValueKind::UInt64; };
template <> struct NSValueKindOf<float> { static constexpr NSValueKind value = NSValueKind::Float; };
template <> struct NSValueKindOf<double> { static constexpr NSValueKind value = NSValueKind::Double; };
template <> struct NSValueKindOf<NSByteRun> { static constexpr NSValueKind value = NSValueKind::Bytes; };
template <> struct NSValueKindOf<float*> { static constexpr NSValueKind value = NSValueKind::FloatOut; };
template <class T>
struct NSValueKindOf<T*, std::enable_if_t<std::is_base_of_v<NSObject, std::remove_cv_t<T>>>> {
    static constexpr NSValueKind value = NSValueKind::Object;
};
// Methods that hand out a new object return it held.
template <class T>
struct NSValueKindOf<NSRef<T>> {
    static constexpr NSValueKind value = NSValueKind::Object;
};
template <class T>
struct NSIsRef : std::false_type {};
template <class T>
struct NSIsRef<NSRef<T>> : std::true_type {};

namespace NSRuntimeDetail {

template <class T>
T SlotGet(const NSValueSlot& s) {
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
        return s.b;
    } else if constexpr (std::is_same_v<V, int32_t>) {
        return s.i32;
    } else if constexpr (std::is_same_v<V, uint32_t>) {
        return s.u32;
    } else if constexpr (std::is_same_v<V, long> || std::is_same_v<V, long long>) {
        return static_cast<V>(s.i64);
    } else if constexpr (std::is_same_v<V, unsigned long> || std::is_same_v<V, unsigned long long>) {
        return static_cast<V>(s.u64);
    } else if constexpr (std::is_same_v<V, float>) {
        return s.f;
    } else if constexpr (std::is_same_v<V, double>) {
        return s.d;
    } else if constexpr (std::is_same_v<V, NSByteRun>) {
        return s.bytes;
    } else if constexpr (std::is_same_v<V, float*>) {
        return s.floatOut;
    } else {
        return static_cast<V>(s.object);
    }
}

template <class T>
void SlotSet(NSValueSlot& s, T v) {
    using V = std::remove_cv_t<T>;
    s.kind = NSValueKindOf<V>::value;
    if constexpr (std::is_same_v<V, bool>) {
        s.b = v;
    } else if constexpr (std::is_same_v<V, int32_t>) {
        s.i32 = v;
    } else if constexpr (std::is_same_v<V, uint32_t>) {
        s.u32 = v;
    } else if constexpr (std::is_same_v<V, long> || std::is_same_v<V, long long>) {
        s.i64 = v;
    } else if constexpr (std::is_same_v<V, unsigned long> || std::is_same_v<V, unsigned long long>) {
        s.u64 = v;
    } else if constexpr (std::is_same_v<V, float>) {
        s.f = v;
    } else if constexpr (std::is_same_v<V, double>) {
        s.d = v;
    } else if constexpr (std::is_same_v<V, NSByteRun>) {
        s.bytes = v;
    } else if constexpr (std::is_same_v<V, float*>) {
        s.floatOut = v;
    } else if constexpr (NSIsRef<V>::value) {
        s.held = NSRef<NSObject>(v.get());
        s.object = s.held.get();
    } else {
        s.object = const_cast<NSObject*>(static_cast<const NSObject*>(v));
    }
}

// The class an object argument must be of.
template <class T>
constexpr auto ArgClassOf() -> const NSClass* (*)() {
    if constexpr (std::is_pointer_v<T> && std::is_base_of_v<NSObject, std::remove_cv_t<std::remove_pointer_t<T>>>) {
        return &std::remove_cv_t<std::remove_pointer_t<T>>::StaticClass;
    } else {
        return nullptr;
    }
}

template <class M>
struct MethodTraits;
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Args = std::tuple<std::remove_cv_t<std::remove_reference_t<A>>...>;
    static constexpr size_t kArgs = sizeof...(A);
};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const> : MethodTraits<R (C::*)(A...)> {};

}  // namespace NSRuntimeDetail

constexpr size_t kNSMaxMethodArgs = 8;
// Objects held for ever (string constants) keep a count that never reaches zero.
constexpr NSUInteger kNSImmortalRetainCount = NSUInteger(1) << 62;

// One row of a class's selector table.
struct NSMethod {
    const char* selector = nullptr;
    NSValueKind result = NSValueKind::Void;
    uint8_t argCount = 0;
    NSValueKind args[kNSMaxMethodArgs] = {};
    // For object arguments, the class the argument must be of (its StaticClass), else null.
    const NSClass* (*argClasses[kNSMaxMethodArgs])() = {};
    // Calls the method with arguments of the kinds above (already checked by the caller).
    void (*invoke)(NSObject* self, const NSValueSlot* args, NSValueSlot* result) = nullptr;
};

// NSMethodRow<&CFoo::SetSetting_withValue>("SetSetting:withValue:")
template <auto M>
constexpr NSMethod NSMethodRow(const char* selector) {
    using Tr = NSRuntimeDetail::MethodTraits<decltype(M)>;
    static_assert(Tr::kArgs <= kNSMaxMethodArgs, "too many arguments for a selector table");
    NSMethod m;
    m.selector = selector;
    m.result = NSValueKindOf<typename Tr::Result>::value;
    m.argCount = static_cast<uint8_t>(Tr::kArgs);
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((m.args[I] = NSValueKindOf<std::tuple_element_t<I, typename Tr::Args>>::value), ...);
        ((m.argClasses[I] = NSRuntimeDetail::ArgClassOf<std::tuple_element_t<I, typename Tr::Args>>()), ...);
    }(std::make_index_sequence<Tr::kArgs>());
    m.invoke = [](NSObject* self, const NSValueSlot* args, NSValueSlot* result) {
        auto* obj = static_cast<typename Tr::Class*>(self);
        [&]<size_t... I>(std::index_sequence<I...>) {
            if constexpr (std::is_void_v<typename Tr::Result>) {
                (obj->*M)(NSRuntimeDetail::SlotGet<std::tuple_element_t<I, typename Tr::Args>>(
                    args[I])...);
                if (result) {
                    result->kind = NSValueKind::Void;
                }
            } else {
                auto r = (obj->*M)(
                    NSRuntimeDetail::SlotGet<std::tuple_element_t<I, typename Tr::Args>>(args[I])...);
                if (result) {
                    NSRuntimeDetail::SlotSet(*result, r);
                }
            }
        }(std::make_index_sequence<Tr::kArgs>());
    };
    return m;
}

// A class object: its name, superclass, how to make an instance, its selector table.
struct NSClass {
    const char* name;
    const NSClass* superclass;
    NSObject* (*create)();  // a new instance (+1), or null when the class has none by default
    std::span<const NSMethod> methods;

    bool isSubclassOfClass(const NSClass* other) const;
    // The row of a selector in this class or a superclass, or null.
    const NSMethod* methodForSelector(SEL sel) const;
};

// Registers a class object; the first class of a name stays registered (a second is logged).
const NSClass* NSRegisterClass(const NSClass* cls);
const NSClass* NSClassFromString(const NSString* name);
const NSClass* NSClassFromString(const char* name);

namespace NSRuntimeDetail {
template <class T>
NSObject* CreateInstance() {
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
        return new T();
    } else {
        return nullptr;
    }
}
}  // namespace NSRuntimeDetail

#define NS_CLASS(Self, Super)                                                 \
public:                                                                       \
    using super = Super;                                                      \
    static const NSClass* StaticClass();                                      \
    const NSClass* GetClass() const override { return Self::StaticClass(); } \
                                                                              \
private:

// In one source file: NS_DEFINE_CLASS(CFoo, NSObject, "CFoo") or, with a selector table,
// NS_DEFINE_CLASS_METHODS(CFoo, NSObject, "CFoo", kFooMethods).
#define NS_DEFINE_CLASS_METHODS(Self, Super, Name, Methods)                                    \
    const NSClass* Self::StaticClass() {                                                       \
        static const NSClass cls{Name, Super::StaticClass(),                                   \
                                 &NSRuntimeDetail::CreateInstance<Self>,                       \
                                 std::span<const NSMethod>(Methods)};                          \
        static const bool registered = (NSRegisterClass(&cls), true);                          \
        (void)registered;                                                                      \
        return &cls;                                                                           \
    }                                                                                          \
    static const NSClass* const NS_CLASS_REGISTRATION_##Self [[maybe_unused]] = Self::StaticClass();
#define NS_DEFINE_CLASS(Self, Super, Name) \
    NS_DEFINE_CLASS_METHODS(Self, Super, Name, std::span<const NSMethod>())

class NSObject {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    static const NSClass* StaticClass();
    virtual const NSClass* GetClass() const;

    NSObject* retain() const;
    void release() const;
    NSUInteger retainCount() const;

    virtual BOOL isEqual(const NSObject* other) const;
    virtual NSUInteger hash() const;
    virtual NSRef<NSString> description() const;
    NSRef<NSString> className() const;

    BOOL isKindOfClass(const NSClass* cls) const;
    BOOL isMemberOfClass(const NSClass* cls) const;
    BOOL respondsToSelector(SEL sel) const;

    // Calls a method of the selector table with arguments that must match its row; false (and
    // no call) for an unknown selector or arguments of other kinds or number.
    bool performSelector(SEL sel, std::span<const NSValueSlot> args, NSValueSlot* result = nullptr);
    // [obj performSelector:sel withObject:arg]: a method of one object argument (or none).
    bool performSelector_withObject(SEL sel, NSObject* arg);
    // Runs the selector on the main thread's run loop in its common modes (self and the
    // argument are retained until then); with wait, returns after it ran (at once when called
    // on the main thread).
    void performSelectorOnMainThread_withObject_waitUntilDone(SEL sel, NSObject* arg, BOOL wait);
    // Runs the selector on this thread's run loop after the delay (the Mac's clock).
    void performSelector_withObject_afterDelay(SEL sel, NSObject* arg, NSTimeInterval delay);

protected:
    virtual ~NSObject();
    // For objects that live as long as the process (constants): the count stays put.
    void MakeImmortal() const;

private:
    mutable std::atomic<NSUInteger> m_retainCount{1};
};


// The object as T when it is one (a checked [obj isKindOfClass:[T class]] and cast), else null.
template <class T>
T* NSDynamicCast(NSObject* obj) {
    return obj && obj->isKindOfClass(T::StaticClass()) ? static_cast<T*>(obj) : nullptr;
}
template <class T>
const T* NSDynamicCast(const NSObject* obj) {
    return obj && obj->isKindOfClass(T::StaticClass()) ? static_cast<const T*>(obj) : nullptr;
}

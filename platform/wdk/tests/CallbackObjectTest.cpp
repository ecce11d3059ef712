// Callback objects: one object per name whatever the case, every registration called in order at
// the notifier's IRQL, and the verifier's stops on stale handles and objects.
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

namespace {

// Takes named callback objects through creation, registration, notification and release, with
// First as the callback that logs each call in g_calls. The registration context points to an int,
// so the logged who tells which registration ran. The log is shared, so it is cleared before a
// notification whose calls are counted. Create makes or opens an object by name and hands back a
// reference, which the test returns with ObDereferenceObject.
struct Call {
    int who;
    KIRQL irql;
    PVOID a1;
    PVOID a2;
};
std::vector<Call> g_calls;

void First(PVOID ctx, PVOID a1, PVOID a2) {
    g_calls.push_back({*static_cast<int*>(ctx), KeGetCurrentIrql(), a1, a2});
}

PCALLBACK_OBJECT Create(const char16_t* name, BOOLEAN create, BOOLEAN multiple,
                        NTSTATUS* status = nullptr) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    OBJECT_ATTRIBUTES a;
    InitializeObjectAttributes(&a, &n, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr, nullptr);
    PCALLBACK_OBJECT o = nullptr;
    NTSTATUS s = ExCreateCallback(&o, &a, create, multiple);
    if (status)
        *status = s;
    return o;
}

TEST(CallbackObjects, RegistrationsAreCalledInOrderAtTheNotifiersIrql) {
    g_calls.clear();
    PCALLBACK_OBJECT o = Create(u"\\Callback\\TestObjectA", TRUE, TRUE);
    ASSERT_NE(o, nullptr);
    NTSTATUS s = 0;
    // With create FALSE, success can only mean that the existing object was found under the other
    // spelling. It also takes a second reference, given back separately below.
    PCALLBACK_OBJECT same = Create(u"\\CALLBACK\\testobjecta", FALSE, TRUE, &s);
    EXPECT_EQ(s, STATUS_SUCCESS);
    EXPECT_EQ(same, o);
    EXPECT_EQ(Create(u"\\Callback\\Missing", FALSE, TRUE, &s), nullptr);
    EXPECT_EQ(s, STATUS_OBJECT_NAME_NOT_FOUND);

    int one = 1, two = 2;
    PVOID r1 = ExRegisterCallback(o, First, &one);
    PVOID r2 = ExRegisterCallback(same, First, &two);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(HxCallbackRegistrations(o), 2u);

    unsigned char record[32] = {7};
    KIRQL old;
    // The level is raised first so that the IRQL logged by First differs from the usual
    // PASSIVE_LEVEL and must come from the notifier.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ExNotifyCallback(o, record, nullptr);
    KeLowerIrql(old);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].who, 1);
    EXPECT_EQ(g_calls[1].who, 2);
    for (const Call& c : g_calls) {
        EXPECT_EQ(c.irql, DISPATCH_LEVEL);
        EXPECT_EQ(c.a1, record);
        EXPECT_EQ(c.a2, nullptr);
    }

    ExUnregisterCallback(r1);
    g_calls.clear();
    ExNotifyCallback(o, nullptr, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].who, 2);

    // The name lives while a reference or a registration does.
    const size_t alive = HxCallbackObjectsAlive();
    // Both references go, but r2 is still registered, so the next lookup must find the same
    // object. That lookup's own reference is dropped too, which leaves r2 as the last thing
    // keeping the name.
    ObDereferenceObject(same);
    ObDereferenceObject(o);
    EXPECT_EQ(Create(u"\\Callback\\TestObjectA", FALSE, TRUE, &s), o);
    ObDereferenceObject(o);
    ExUnregisterCallback(r2);
    EXPECT_EQ(HxCallbackObjectsAlive(), alive - 1);
    EXPECT_EQ(Create(u"\\Callback\\TestObjectA", FALSE, TRUE, &s), nullptr);
}

TEST(CallbackObjects, OneRegistrationUnlessMultipleAreAllowed) {
    PCALLBACK_OBJECT o = Create(u"\\Callback\\Single", TRUE, FALSE);
    ASSERT_NE(o, nullptr);
    int ctx = 0;
    PVOID r = ExRegisterCallback(o, First, &ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ExRegisterCallback(o, First, &ctx), nullptr);
    ExUnregisterCallback(r);
    ObDereferenceObject(o);
}

TEST(CallbackObjectsDeathTest, StaleHandlesAndObjectsStopTheRun) {
    // The block runs in a child process, so the reference it never gives back does not count
    // against this test.
    EXPECT_DEATH(
        {
            PCALLBACK_OBJECT o = Create(u"\\Callback\\Twice", TRUE, TRUE);
            int ctx = 0;
            PVOID r = ExRegisterCallback(o, First, &ctx);
            ExUnregisterCallback(r);
            ExUnregisterCallback(r);
        },
        "unregistered already");
    EXPECT_DEATH(
        {
            PCALLBACK_OBJECT o = Create(u"\\Callback\\Gone", TRUE, TRUE);
            ObDereferenceObject(o);
            ExNotifyCallback(o, nullptr, nullptr);
        },
        "callback object that is gone");
}

}  // namespace

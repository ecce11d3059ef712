// IRQL, tracked per thread: every thread starts at PASSIVE_LEVEL.
#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() {
    return t_irql;
}

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    if (NewIrql < t_irql) {
        hx::kernel::BugCheck(IRQL_NOT_GREATER_OR_EQUAL, t_irql, NewIrql, 0, 0,
                             "KeRaiseIrql to a level below the current IRQL");
    }
    // The third bug check parameter is 1 here and 0 above, so a report tells the two failed raises
    // apart.
    if (NewIrql > HIGH_LEVEL) {
        hx::kernel::BugCheck(IRQL_NOT_GREATER_OR_EQUAL, t_irql, NewIrql, 1, 0,
                             "KeRaiseIrql to a level above HIGH_LEVEL");
    }
    if (OldIrql != nullptr) {
        *OldIrql = t_irql;
    }
    // Reported on the crossing alone: a raise from DISPATCH_LEVEL to HIGH_LEVEL skips it, so one
    // Enter pairs with one Leave in KeLowerIrql.
    if (t_irql < DISPATCH_LEVEL && NewIrql >= DISPATCH_LEVEL) {
        hx::kernel::EnterDispatchLevel();
    }
    t_irql = NewIrql;
}

void KeLowerIrql(KIRQL NewIrql) {
    if (NewIrql > t_irql) {
        hx::kernel::BugCheck(IRQL_NOT_LESS_OR_EQUAL, t_irql, NewIrql, 0, 0,
                             "KeLowerIrql to a level above the current IRQL");
    }
    // Mirrors the crossing in KeRaiseIrql. Lowering from HIGH_LEVEL to DISPATCH_LEVEL must not
    // drop the thread's scheduling level early.
    if (t_irql >= DISPATCH_LEVEL && NewIrql < DISPATCH_LEVEL) {
        hx::kernel::LeaveDispatchLevel();
    }
    t_irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

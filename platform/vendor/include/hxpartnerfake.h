// The fake outside components of the control-panel extension, as one in-process server module
// that tests and the sound-panel tool register on demand: the partner page object, the partner
// control object and the components whose presence the extension tests.
#pragma once

#include <objbase.h>

// The classes HxPartnerFakeRegister takes, by bit.
constexpr DWORD kHxFakePartnerPage = 0x1;
constexpr DWORD kHxFakePartnerControl = 0x2;
constexpr DWORD kHxFakeComponentA = 0x4;
constexpr DWORD kHxFakeComponentB1 = 0x8;
constexpr DWORD kHxFakeComponentB2 = 0x10;
constexpr DWORD kHxFakeAll = 0x1F;

// The results the fakes answer with (a test sets them) and what they saw.
struct HxPartnerFakeState {
    // Partner page object.
    HRESULT initializeResult;
    HRESULT replacePageResult;
    HRESULT notificationResult;
    HRESULT addPagesResult;
    LONG initializeCalls;
    LONG addPagesCalls;
    LONG replacePageCalls;
    LONG notificationCalls;  // all five IMMNotificationClient methods
    LONG pagesAlive;         // its pages not yet released
    LONG pageObjects;        // page objects alive
    // Partner control object.
    LONG state;  // what GetState answers
    LONG startCalls;
    LONG adviseCalls;
    LONG unadviseCalls;
    LONG setStateCalls;
    LONG lastSetState;
    LONG controlObjects;
    HRESULT sinkUnknownQuery;  // what the sink answered to an interface it does not have
    // Presence components.
    LONG processingInitializeCalls;
    LONG componentObjects;
};

// The module's exports besides the COM entry points.
typedef HxPartnerFakeState* (*HxPartnerFakeStateFn)();
// Registers the classes of `classes` (and unregisters the others); S_OK or the script's error.
typedef HRESULT (*HxPartnerFakeRegisterFn)(DWORD classes);
// Calls the advised sink's position 4 with `flag` from a thread of its own and waits for it;
// E_UNEXPECTED without a sink.
typedef HRESULT (*HxPartnerFakeFireFn)(LONG flag);
// Back to the starting results, the records cleared.
typedef void (*HxPartnerFakeResetFn)();

// Executive pools. Every block is tracked by tag (see hxkernel.h for the verifier controls).
#pragma once

#include <ntdef.h>

struct _OBJECT_ATTRIBUTES;

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
} POOL_TYPE;

// Blocks are 16-byte aligned and uninitialised (the stand-in fills them with a pattern so that
// code relying on zeroed memory shows itself). A paged allocation at DISPATCH_LEVEL or above is
// a bug check; a non-paged one above DISPATCH_LEVEL too. Null when the pool is exhausted, which
// the verifier can be told to simulate.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);  // tag "None"
// Freeing a pointer that is not a live pool block is a bug check (BAD_POOL_CALLER).
void ExFreePool(PVOID P);
void ExFreePoolWithTag(PVOID P, ULONG Tag);  // the tag must match the block's

// The system timer resolution, in 100 ns units. SetResolution TRUE records one request of the
// caller for DesiredTime (the resolution becomes the finest requested); FALSE gives one back.
// Returns the resolution now in effect (156250, 15.625 ms, when nobody asks for a finer one).
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);

// --- Callback objects ---------------------------------------------------------------------------
// Named kernel objects on which components register routines and others notify them.
#define OBJ_PERMANENT 0x00000010
typedef struct _CALLBACK_OBJECT* PCALLBACK_OBJECT;
typedef void CALLBACK_FUNCTION(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);
typedef CALLBACK_FUNCTION* PCALLBACK_FUNCTION;

// Opens the object named by ObjectAttributes (compared case-insensitively with
// OBJ_CASE_INSENSITIVE), or creates it when Create is TRUE and no object of that name exists (an
// unnamed object is always created). The caller holds one reference, dropped with
// ObDereferenceObject; the object and its name go with its last reference (registrations hold
// one each). STATUS_OBJECT_NAME_NOT_FOUND when it is missing and Create is FALSE.
// AllowMultipleCallbacks FALSE lets the object take only one registration at a time.
NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject,
                          struct _OBJECT_ATTRIBUTES* ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks);
// Adds a routine (with its context); returns the registration handle, or null when the object
// takes no more registrations or memory is short.
PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext);
// Removes a registration; once it returns its routine is not running and is not called again.
// A handle unregistered already is a bug check.
void ExUnregisterCallback(PVOID CallbackRegistration);
// Calls every registered routine in registration order, synchronously on the calling thread at
// its IRQL (at most DISPATCH_LEVEL). Using an object after its last dereference is a bug check.
void ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2);

// --- Lookaside lists ----------------------------------------------------------------------------
// Fixed-size blocks of non-paged pool under the list's tag (the verifier accounts them by tag).
// The stand-in keeps no free blocks cached: every allocation comes from the pool, so a block that
// is used after its free is caught there. Deleting a list while blocks are out is a verifier stop.
typedef PVOID (*PALLOCATE_FUNCTION)(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
typedef void (*PFREE_FUNCTION)(PVOID Buffer);

typedef struct _NPAGED_LOOKASIDE_LIST {
    PALLOCATE_FUNCTION Allocate;
    PFREE_FUNCTION Free;
    ULONG Size;
    ULONG Tag;
    USHORT Depth;
    USHORT Reserved;
    volatile LONG Outstanding;  // blocks allocated and not yet freed
    ULONG Magic;                // set while the list is initialised
    ULONG Reserved2[7];
} NPAGED_LOOKASIDE_LIST, *PNPAGED_LOOKASIDE_LIST;

void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag,
                                     USHORT Depth);
// At or below DISPATCH_LEVEL; null when the pool is exhausted.
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);
void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);

// Interfaces of the device-specific units that the topology publishes as KSNODETYPE_DEV_SPECIFIC
// nodes beyond those the controls already answer: a data-block unit (kind 20), two flag units
// (kinds 15 and 19) and a ranged value unit (kind 17). No builder of the function creates such
// units; the topology serves them when a function lists them.
#pragma once

#include <wdm.h>

#include "driver/core/UacInterfaces.h"

DEFINE_GUIDSTRUCT_HX(IID_IUacDevSpecificData, "F52EB3CB-E312-4CB0-AC9C-F6AB1BF9B29A");
DEFINE_GUIDSTRUCT_HX(IID_IUacDevSpecificFlagA, "A2A9F460-60B0-4AFF-87B8-753B60F24B88");
DEFINE_GUIDSTRUCT_HX(IID_IUacDevSpecificFlagB, "267CEBE5-5821-4D11-8E58-6569B7E95DA1");
DEFINE_GUIDSTRUCT_HX(IID_IUacDevSpecificValue, "39F527DD-1800-4CFA-B3F3-4FCD2C6301BB");

enum : LONG {
    kEntityKindDevSpecificFlagA = 15,
    kEntityKindDevSpecificValue = 17,
    kEntityKindDevSpecificFlagB = 19,
    kEntityKindDevSpecificData = 20,
};

// A block of 32-bit words with an identity; offsets and counts are in words, and the unit
// refuses a range beyond its block.
struct IUacDevSpecificData : public IUnknown {
    virtual NTSTATUS GetIdentity(PVOID Identity16) = 0;
    virtual NTSTATUS GetBlockLength(PULONG Words) = 0;
    virtual NTSTATUS ReadBlock(ULONG Offset, ULONG Count, PULONG Words) = 0;
    virtual NTSTATUS WriteBlock(ULONG Offset, ULONG Count, const ULONG* Words) = 0;
    virtual NTSTATUS GetItem(ULONG Index, PULONG Values3) = 0;
};
typedef IUacDevSpecificData* PUACDEVSPECIFICDATA;

struct IUacDevSpecificFlagA : public IUnknown {
    virtual NTSTATUS Set(ULONG Value) = 0;
    virtual NTSTATUS Get(PULONG Value) = 0;
};

struct IUacDevSpecificFlagB : public IUnknown {
    virtual NTSTATUS Set(ULONG Value) = 0;
    virtual NTSTATUS Get(PULONG Value) = 0;
};

struct IUacDevSpecificValue : public IUnknown {
    virtual NTSTATUS Get(PULONG Value) = 0;
    virtual NTSTATUS Set(ULONG Value) = 0;
    virtual NTSTATUS GetRange(PULONG Maximum, PULONG Minimum) = 0;
};

// Kernel streaming: the identifiers, requests, pins, formats and stream headers that cross the
// user-mode boundary, with their 64-bit Windows layouts, and the KS device controls.
#pragma once

#include <wdm.h>

// --- Device controls (all METHOD_NEITHER: PortCls captures the buffers itself) -----------------
#define HX_KS_CTL_CODE(function, access) \
    ((FILE_DEVICE_KS << 16) | ((access) << 14) | ((function) << 2) | 3)
// Device type 0x2F fills the upper 16 bits; access and function are zero here, so only the method
// bits (3) remain below: 0x002F0003.
#define IOCTL_KS_PROPERTY HX_KS_CTL_CODE(0x000, 0)
#define IOCTL_KS_ENABLE_EVENT HX_KS_CTL_CODE(0x001, 0)
#define IOCTL_KS_DISABLE_EVENT HX_KS_CTL_CODE(0x002, 0)
#define IOCTL_KS_METHOD HX_KS_CTL_CODE(0x003, 0)
// Access 2 (write) gives 0x8000, function 4 shifted by two gives 0x10, and the method adds 3:
// 0x002F8013. The read control below uses access 1 and function 5, giving 0x002F4017.
#define IOCTL_KS_WRITE_STREAM HX_KS_CTL_CODE(0x004, 2)
#define IOCTL_KS_READ_STREAM HX_KS_CTL_CODE(0x005, 1)
#define IOCTL_KS_RESET_STATE HX_KS_CTL_CODE(0x006, 0)
static_assert(IOCTL_KS_PROPERTY == 0x002F0003 && IOCTL_KS_WRITE_STREAM == 0x002F8013 &&
              IOCTL_KS_READ_STREAM == 0x002F4017);

// KS's own answers for requests that no item serves.
#ifndef STATUS_PROPSET_NOT_FOUND
#define STATUS_PROPSET_NOT_FOUND HX_NTSTATUS(0xC0000230)
#endif
#ifndef STATUS_NO_MATCH
#define STATUS_NO_MATCH HX_NTSTATUS(0xC0000272)
#endif
#ifndef STATUS_DEVICE_CONFIGURATION_ERROR
#define STATUS_DEVICE_CONFIGURATION_ERROR HX_NTSTATUS(0xC0000182)
#endif

// --- Identifiers --------------------------------------------------------------------------
typedef struct {
    // The LONGLONG member raises the alignment to 8 bytes, which a GUID and two ULONGs would not
    // need by themselves. The size stays 16 + 4 + 4 = 24.
    union {
        struct {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        LONGLONG Alignment;
    };
} KSIDENTIFIER, *PKSIDENTIFIER;
// Properties, methods and events share one request header. The device control tells which kind it
// is, and so which family of type flags applies to Flags.
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY, KSMETHOD, *PKSMETHOD, KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_INTERFACE, *PKSPIN_INTERFACE, KSPIN_MEDIUM, *PKSPIN_MEDIUM;
static_assert(sizeof(KSIDENTIFIER) == 24);

#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_RELATIONS 0x00000400
#define KSPROPERTY_TYPE_SERIALIZESET 0x00000800
#define KSPROPERTY_TYPE_UNSERIALIZESET 0x00001000
#define KSPROPERTY_TYPE_SERIALIZERAW 0x00002000
#define KSPROPERTY_TYPE_UNSERIALIZERAW 0x00004000
#define KSPROPERTY_TYPE_SERIALIZESIZE 0x00008000
#define KSPROPERTY_TYPE_DEFAULTVALUES 0x00010000
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

// These bits are meaningful only in a KSEVENT: 0x400 queries a buffer here but asks for relations
// in a KSPROPERTY.
#define KSEVENT_TYPE_ENABLE 0x00000001
#define KSEVENT_TYPE_ONESHOT 0x00000002
#define KSEVENT_TYPE_ENABLEBUFFERED 0x00000004
#define KSEVENT_TYPE_SETSUPPORT 0x00000100
#define KSEVENT_TYPE_BASICSUPPORT 0x00000200
#define KSEVENT_TYPE_QUERYBUFFER 0x00000400
#define KSEVENT_TYPE_TOPOLOGY 0x10000000

// The header comes first, so a pointer to this record can also be read as a plain KSPROPERTY. A
// handler must check that the input holds all 32 bytes before it reads PinId.
typedef struct {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
} KSP_PIN, *PKSP_PIN;
static_assert(sizeof(KSP_PIN) == 32);

typedef struct {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE, KSNODEPROPERTY, *PKSNODEPROPERTY;
static_assert(sizeof(KSNODEPROPERTY) == 32);

typedef struct {
    // The headers nest: the first 24 bytes are a KSPROPERTY, the first 32 a KSNODEPROPERTY, and
    // Channel starts at offset 32.
    KSNODEPROPERTY NodeProperty;
    LONG Channel;
    ULONG Reserved;
} KSNODEPROPERTY_AUDIO_CHANNEL, *PKSNODEPROPERTY_AUDIO_CHANNEL;
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40);

typedef struct {
    KSEVENT Event;
    ULONG NodeId;
    ULONG Reserved;
} KSE_NODE, *PKSE_NODE;
static_assert(sizeof(KSE_NODE) == 32);

typedef struct {
    KSEVENT Event;
    ULONG PinId;
    ULONG Reserved;
} KSE_PIN, *PKSE_PIN;

// Heads a variable-length list. Size counts this header as well as the items: two KSPIN_MEDIUM
// entries give 8 + 2 * 24 = 56, with Count 2.
typedef struct {
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);

// --- Basic support replies ----------------------------------------------------------------
typedef struct {
    ULONG AccessFlags;
    // Covers the whole reply, not just this record. A single stepped LONG range takes 40 for the
    // description, 16 for the members header and 16 for the stepping record: 72.
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

// The three member kinds are plain values, not bits: 3 means a list of values, not ranges plus
// stepped ranges, so compare for equality. The MEMBER_FLAG constants after them are bits.
#define KSPROPERTY_MEMBER_RANGES 0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES 0x00000003
#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL 0x00000002
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM 0x00000004

typedef struct {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

// The same 8 bytes seen as signed or unsigned limits; the property's value type decides which view
// applies.
typedef union {
    struct {
        LONG SignedMinimum;
        LONG SignedMaximum;
    };
    struct {
        ULONG UnsignedMinimum;
        ULONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;
static_assert(sizeof(KSPROPERTY_BOUNDS_LONG) == 8);

typedef struct {
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);

typedef struct {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
} KSCOMPONENTID, *PKSCOMPONENTID;
static_assert(sizeof(KSCOMPONENTID) == 72);

// --- Events -------------------------------------------------------------------------------
#define KSEVENTF_EVENT_HANDLE 0x00000001
#define KSEVENTF_SEMAPHORE_HANDLE 0x00000002
#define KSEVENTF_EVENT_OBJECT 0x00000004
#define KSEVENTF_SEMAPHORE_OBJECT 0x00000008
#define KSEVENTF_DPC 0x00000010
#define KSEVENTF_WORKITEM 0x00000020
#define KSEVENTF_KSWORKITEM 0x00000080

// The caller's record of an enabled event; its address identifies the event when it is disabled.
typedef struct {
    // Selects the union arm that is valid. Four bytes of padding follow it, because the arms hold
    // pointers; with the largest arm at 24 bytes the record comes to 32.
    ULONG NotificationType;
    union {
        struct {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        struct {
            HANDLE Semaphore;
            ULONG Reserved;
            LONG Adjustment;
        } SemaphoreHandle;
        struct {
            PVOID Unused;
            LONG_PTR Alignment[2];
        } Alignment;
    };
} KSEVENTDATA, *PKSEVENTDATA;
static_assert(sizeof(KSEVENTDATA) == 32);

// --- Pins, formats and data ranges --------------------------------------------------------
typedef enum { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT } KSPIN_DATAFLOW, *PKSPIN_DATAFLOW;
typedef enum {
    KSPIN_COMMUNICATION_NONE,
    KSPIN_COMMUNICATION_SINK,
    KSPIN_COMMUNICATION_SOURCE,
    KSPIN_COMMUNICATION_BOTH,
    KSPIN_COMMUNICATION_BRIDGE
} KSPIN_COMMUNICATION,
    *PKSPIN_COMMUNICATION;
typedef enum { KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN } KSSTATE, *PKSSTATE;
// Both enums cross the user-mode boundary as 4-byte values, so a different enum width would shift
// the data behind them.
static_assert(sizeof(KSSTATE) == 4 && sizeof(KSPIN_DATAFLOW) == 4);

typedef struct {
    ULONG PossibleCount;
    ULONG CurrentCount;
} KSPIN_CINSTANCES, *PKSPIN_CINSTANCES;

typedef struct {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
} KSPRIORITY, *PKSPRIORITY;

// The create request of a pin: this record, then the KSDATAFORMAT (and its specifier).
typedef struct {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    // Lies at offset 48, after two 24-byte identifiers. Padding puts PinToHandle at 56 and
    // Priority at 64, and the KSDATAFORMAT follows at 72.
    ULONG PinId;
    HANDLE PinToHandle;
    KSPRIORITY Priority;
} KSPIN_CONNECT, *PKSPIN_CONNECT;
static_assert(sizeof(KSPIN_CONNECT) == 72);

typedef union {
    struct {
        // Counts the format and the specifier block behind it. A plain WAVEFORMATEX of 18 bytes
        // makes 64 + 18 = 82; an extensible one with 22 extra bytes makes 104.
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        GUID MajorFormat;
        GUID SubFormat;
        GUID Specifier;
    };
    LONGLONG Alignment;
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;
static_assert(sizeof(KSDATAFORMAT) == 64);

#define KSDATAFORMAT_ATTRIBUTES 0x00000002
#define KSDATARANGE_ATTRIBUTES 0x00000002
#define KSDATARANGE_REQUIRED_ATTRIBUTES 0x00000004

typedef struct {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;
static_assert(sizeof(KSTOPOLOGY_CONNECTION) == 16);
// Stands in FromNode or ToNode for the filter itself, and the matching pin number is then a filter
// pin instead of a node pin.
#define KSFILTER_NODE ((ULONG)-1)

// The answer of KSPROPERTY_PIN_PHYSICALCONNECTION: the other filter's interface and pin.
typedef struct {
    ULONG Size;
    ULONG Pin;
    // The first character of a longer, variable-length name at offset 8. The sizeof of 12 includes
    // that character and two bytes of padding, so compute buffer sizes from the offset, not from
    // sizeof.
    WCHAR SymbolicLinkName[1];
} KSPIN_PHYSICALCONNECTION, *PKSPIN_PHYSICALCONNECTION;
static_assert(sizeof(KSPIN_PHYSICALCONNECTION) == 12);

// What PortCls and KS describe a pin with.
typedef struct {
    // Each count goes with the pointer after it and is padded to 8 bytes: three such pairs take
    // 48, the two enums 8, the two GUID pointers 16 and the union 16, giving 88.
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    union {
        LONGLONG Reserved;
        struct {
            ULONG ConstrainedDataRangesCount;
            PKSDATARANGE* ConstrainedDataRanges;
        };
    };
} KSPIN_DESCRIPTOR, *PKSPIN_DESCRIPTOR;
static_assert(sizeof(KSPIN_DESCRIPTOR) == 88);

// --- Stream requests ----------------------------------------------------------------------
typedef struct {
    // Scaled by Numerator / Denominator to 100-nanosecond units. With Time 441, Numerator 10000000
    // and Denominator 44100, the result is 100000 units, or 10 ms.
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
} KSTIME, *PKSTIME;

typedef struct {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    // The capacity of the Data buffer, while DataUsed is the number of valid bytes in it: set by
    // the caller when writing, filled in on completion when reading.
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;
static_assert(sizeof(KSSTREAM_HEADER) == 56);

#define KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT 0x00000001
#define KSSTREAM_HEADER_OPTIONSF_PREROLL 0x00000002
#define KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY 0x00000004
#define KSSTREAM_HEADER_OPTIONSF_TYPECHANGED 0x00000008
// PresentationTime carries meaning only when this bit is set.
#define KSSTREAM_HEADER_OPTIONSF_TIMEVALID 0x00000010
#define KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM 0x00000200

// --- Property, event and set identifiers --------------------------------------------------
DEFINE_GUIDSTRUCT_HX(GUID_NULL, "00000000-0000-0000-0000-000000000000");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_General, "1464EDA5-6A8F-11D1-9AA7-00A0C9223196");
#define KSPROPERTY_GENERAL_COMPONENTID 0

DEFINE_GUIDSTRUCT_HX(KSPROPSETID_Pin, "8C134960-51AD-11CF-878A-94F801C10000");
// The position of each name is its wire value, from 0 for CINSTANCES to 14 for PROPOSEDATAFORMAT,
// so inserting or reordering entries would change what existing callers ask for.
enum {
    KSPROPERTY_PIN_CINSTANCES,
    KSPROPERTY_PIN_CTYPES,
    KSPROPERTY_PIN_DATAFLOW,
    KSPROPERTY_PIN_DATARANGES,
    KSPROPERTY_PIN_DATAINTERSECTION,
    KSPROPERTY_PIN_INTERFACES,
    KSPROPERTY_PIN_MEDIUMS,
    KSPROPERTY_PIN_COMMUNICATION,
    KSPROPERTY_PIN_GLOBALCINSTANCES,
    KSPROPERTY_PIN_NECESSARYINSTANCES,
    KSPROPERTY_PIN_PHYSICALCONNECTION,
    KSPROPERTY_PIN_CATEGORY,
    KSPROPERTY_PIN_NAME,
    KSPROPERTY_PIN_CONSTRAINEDDATARANGES,
    KSPROPERTY_PIN_PROPOSEDATAFORMAT
};

DEFINE_GUIDSTRUCT_HX(KSPROPSETID_Topology, "720D4AC0-7533-11D0-A5D6-28DB04C10000");
// Numbering restarts at zero in each set, so an Id means nothing without its Set: 0 is the
// categories here, the instance counts in the pin set and the state in the connection set.
enum {
    KSPROPERTY_TOPOLOGY_CATEGORIES,
    KSPROPERTY_TOPOLOGY_NODES,
    KSPROPERTY_TOPOLOGY_CONNECTIONS,
    KSPROPERTY_TOPOLOGY_NAME
};

DEFINE_GUIDSTRUCT_HX(KSPROPSETID_Connection, "1D58C920-AC9B-11CF-A5D6-28DB04C10000");
enum {
    KSPROPERTY_CONNECTION_STATE,
    KSPROPERTY_CONNECTION_PRIORITY,
    KSPROPERTY_CONNECTION_DATAFORMAT,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
    KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT,
    KSPROPERTY_CONNECTION_ACQUIREORDERING,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
    KSPROPERTY_CONNECTION_STARTAT
};

DEFINE_GUIDSTRUCT_HX(KSPROPTYPESETID_General, "97E99BA0-BDEA-11CF-A5D6-28DB04C10000");
DEFINE_GUIDSTRUCT_HX(KSINTERFACESETID_Standard, "1A8766A0-62CE-11CF-A5D6-28DB04C10000");
#define KSINTERFACE_STANDARD_STREAMING 0
DEFINE_GUIDSTRUCT_HX(KSMEDIUMSETID_Standard, "4747B320-62CE-11CF-A5D6-28DB04C10000");
#define KSMEDIUM_TYPE_ANYINSTANCE 0

// The name under a filter's file object that creates a pin ("{...}\" then the connect request).
#define KSSTRING_Pin u"{146F1A80-4791-11D0-A5D6-28DB04C10000}"

// --- Formats and categories ---------------------------------------------------------------
DEFINE_GUIDSTRUCT_HX(KSDATAFORMAT_TYPE_WILDCARD, "00000000-0000-0000-0000-000000000000");
// All three wildcards equal GUID_NULL, so only the field that holds the value tells which one is
// meant.
DEFINE_GUIDSTRUCT_HX(KSDATAFORMAT_SUBTYPE_WILDCARD, "00000000-0000-0000-0000-000000000000");
DEFINE_GUIDSTRUCT_HX(KSDATAFORMAT_SPECIFIER_WILDCARD, "00000000-0000-0000-0000-000000000000");
// Unlike the wildcard, which matches any specifier, this states that no specifier block follows,
// so the format ends after its 64 bytes.
DEFINE_GUIDSTRUCT_HX(KSDATAFORMAT_SPECIFIER_NONE, "0F6417D6-C318-11D0-A43F-00A0C9223196");
DEFINE_GUIDSTRUCT_HX(KSCATEGORY_AUDIO, "6994AD04-93EF-11D0-A3CC-00A0C9223196");
// Differs from KSCATEGORY_CAPTURE by a single digit, 8773E against 8773D.
DEFINE_GUIDSTRUCT_HX(KSCATEGORY_RENDER, "65E8773E-8F56-11D0-A3B9-00A0C9223196");
DEFINE_GUIDSTRUCT_HX(KSCATEGORY_CAPTURE, "65E8773D-8F56-11D0-A3B9-00A0C9223196");
DEFINE_GUIDSTRUCT_HX(KSCATEGORY_TOPOLOGY, "DDA54A40-1E4C-11D1-A050-405705C10000");
DEFINE_GUIDSTRUCT_HX(KSCATEGORY_MIXER, "AD809C00-7B88-11D0-A5D6-28DB04C10000");

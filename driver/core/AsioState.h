// The records of the private ASIO interface: one per open client, one slot per stream of the
// device, the shared ring header, the request codes and the sample-type codes.
#pragma once

#include <cstddef>

#include <mmreg.h>
#include <wdm.h>

#include "driver/core/stream/StreamInterfaces.h"

// The DSD subformat: a wave-format-tag GUID whose 16-bit tag the streaming-interface parsers
// give the DSD formats they find.
constexpr USHORT kDsdFormatTag = 0x5344;
DEFINE_GUIDSTRUCT_HX(KSDATAFORMAT_SUBTYPE_HX_DSD, "00005344-0000-0010-8000-00AA00389B71");

enum : ULONG {
    kAsioIoFormatPcm = 0,
    kAsioIoFormatDsd = 1,
    kAsioSampleTypeDsd = 33,  // DSDInt8MSB1, reported for DSD clients
    kAsioDsdMinimumRate = 2822400,
    kAsioLatencyTableBytes = 44,
    kAsioChannelInfoBytes = 52,
    kAsioChannelsBytes = 16,
    kAsioRingHeaderBytes = 40,
    kAsioRingMilliseconds = 40,
    kAsioClientKind = 5,
};

// The device I/O controls of the interface: device type 0x1D, METHOD_BUFFERED.
enum : ULONG {
    IOCTL_ASIO_GET_DRIVER_NAME = 0x1D6000,
    IOCTL_ASIO_GET_CHANNELS = 0x1D6004,
    IOCTL_ASIO_GET_CHANNEL_INFO = 0x1DE008,
    IOCTL_ASIO_GET_SAMPLE_TYPES = 0x1D600C,
    IOCTL_ASIO_GET_LATENCY_TABLE = 0x1D6010,
    IOCTL_ASIO_SET_CHANGE_EVENT = 0x1DA014,
    IOCTL_ASIO_GET_OWNER_STATE = 0x1D6018,
    IOCTL_ASIO_SET_SAMPLE_TYPE = 0x1DA01C,
    IOCTL_ASIO_SET_LATENCY = 0x1DA020,
    IOCTL_ASIO_GET_LATENCIES = 0x1D6024,
    IOCTL_ASIO_GET_SAMPLE_RATE = 0x1D6028,
    IOCTL_ASIO_CAN_SAMPLE_RATE = 0x1DA02C,
    IOCTL_ASIO_SET_SAMPLE_RATE = 0x1DA030,
    IOCTL_ASIO_GET_BUFFER_SIZE = 0x1D6034,
    IOCTL_ASIO_CREATE_BUFFERS = 0x1DE038,
    IOCTL_ASIO_DISPOSE_BUFFERS = 0x1DA03C,
    IOCTL_ASIO_START = 0x1DA040,
    IOCTL_ASIO_STOP = 0x1DA044,
    IOCTL_ASIO_RELEASE_CHANGE_EVENT = 0x1DA04C,
    IOCTL_ASIO_CAN_IO_FORMAT = 0x1DA050,
    IOCTL_ASIO_SET_IO_FORMAT = 0x1DA054,
    IOCTL_ASIO_GET_IO_FORMAT = 0x1D6058,
};

// The latency table, in milliseconds.
inline constexpr ULONG kAsioLatencyTable[9] = {2, 4, 6, 8, 10, 20, 30, 40, 50};

// One open of the interface (non-paged, tag "USBd", zero-filled).
struct SAsioClient {
    PFILE_OBJECT FileObject;
    PKEVENT ChangeEvent;
    PKEVENT SwitchEvent;
    ULONG SampleType;
    ULONG LatencyIndex;
    ULONG SampleRate;
    ULONG IoFormat;
    ULONG BuffersCreated;
};

// The header at the start of each ring, in memory the owner's process maps. The driver writes
// it as a copy for the client and never reads a value back from it.
struct SAsioRingHeader {
    ULONG Armed;
    ULONG Direction;
    ULONG Channels;
    ULONG FirstChannel;
    ULONG DataSize;
    ULONG DriverPosition;
    ULONG ClientPosition;
    ULONG StartLevel;
    ULONG Notifier;
    ULONG PeriodCounter;
};
static_assert(sizeof(SAsioRingHeader) == kAsioRingHeaderBytes);
static_assert(offsetof(SAsioRingHeader, DriverPosition) == 20);
static_assert(offsetof(SAsioRingHeader, PeriodCounter) == 36);

// A stream's slot in the adapter: the ring, its mapping and its pipe client, and the kernel's
// own copy of every value the streaming path uses.
struct SAsioStreamSlot {
    PUCHAR Ring;  // header + data, or null
    PVOID UserAddress;
    PMDL Mdl;
    StreamClientRecord* Client;
    ULONG IsAsio;
    ULONG Armed;
    ULONG Direction;
    ULONG Channels;
    ULONG FirstChannel;
    ULONG DataSize;
    ULONG DriverPosition;
    ULONG ClientPosition;
    ULONG StartLevel;
    ULONG PeriodCounter;
    ULONG Opened;
    ULONG Started;
};

// The framing between a process's CoreAudio client library and the sound server: every message
// on the Unix socket is a type and a length, then the body. A connection names its role in its
// first message: requests (one answer each), notifications (property changes pushed by the
// server), the IO link of one device (cycles over a shared-memory block), or control (the tools'
// text commands). Both sides check every length before a body is read.
#pragma once

#include <CoreAudio/CoreAudio.h>

#include "HalRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace CoreAudioServer {

enum class EHalWire : uint32_t {
    Hello = 1,
    Request = 2,
    Reply = 3,
    Change = 4,
    Sync = 5,
    Synced = 6,
    IOReady = 7,
    Cycle = 8,
    Done = 9,
    Control = 10,
    ControlReply = 11,
};

enum class EHalRole : uint32_t { Requests = 1, Notifications = 2, IO = 3, Control = 4 };

struct HalWireHeader {
    uint32_t type;
    uint32_t length;  // bytes of the body
};
static_assert(sizeof(HalWireHeader) == 8);

constexpr uint32_t kHalWireMaxBody = kHalMaxPayload + 4096;

struct HalHello {
    uint32_t role;
    uint32_t pid;
    AudioObjectID device;  // IO: the device the link serves
    uint32_t reserved;
};
static_assert(sizeof(HalHello) == 16);

struct HalChange {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
};
static_assert(sizeof(HalChange) == 16);

struct HalSync {
    uint64_t token;
};

constexpr uint32_t kHalMaxLinkStreams = 16;

// The IO link's block: the input frames (interleaved float over every input channel), then the
// output frames (over every output channel), each for `maxFrames` frames.
struct HalIOReady {
    OSStatus status;
    uint32_t maxFrames;
    uint32_t inStreams;
    uint32_t outStreams;
    uint32_t inChannels[kHalMaxLinkStreams];
    uint32_t outChannels[kHalMaxLinkStreams];
    uint64_t blockBytes;
};
static_assert(sizeof(HalIOReady) == 152);

struct HalCycle {
    uint64_t sequence;
    uint32_t frames;
    uint32_t reserved;
    double sampleTime;
    uint64_t hostTime;
};
static_assert(sizeof(HalCycle) == 32);

struct HalDone {
    uint64_t sequence;
};

// Channel totals of a ready message; false when its counts are out of range.
bool HalCheckIOReady(const HalIOReady& ready, uint32_t* inTotal, uint32_t* outTotal);
// The block size the layout needs.
uint64_t HalIOBlockBytes(uint32_t maxFrames, uint32_t inTotal, uint32_t outTotal);

// A frame: the header and the body.
std::vector<uint8_t> HalFrame(EHalWire type, const void* body, uint32_t length);

template <typename T>
std::vector<uint8_t> HalFrameOf(EHalWire type, const T& body) {
    return HalFrame(type, &body, uint32_t(sizeof(T)));
}

// Cuts a received byte stream into messages. A length beyond the limit marks the stream bad
// (and it stays bad): its connection is closed.
class CHalFrameReader {
public:
    void Append(const uint8_t* bytes, size_t count);
    bool Next(EHalWire* type, std::vector<uint8_t>* body);
    bool Bad() const { return m_bad; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_at = 0;
    bool m_bad = false;
};

// Blocking helpers of the client side (and the tools). Send writes the whole frame (with one
// descriptor when `passFd` is not -1); Receive reads one whole message (and a descriptor sent
// with it into *receivedFd when given). Both answer false on a closed or broken link.
bool HalSend(int fd, const std::vector<uint8_t>& frame, int passFd = -1);
bool HalReceive(int fd, EHalWire* type, std::vector<uint8_t>* body, int* receivedFd = nullptr);

// The server's socket path on this Mac (a host path): HX_MAC_AUDIO_SERVER, or the root's
// "/private/var/run/coreaudiod.sock". Empty when neither is there.
std::string HalServerSocketPath();
// Connects to the server's socket and says the role; -1 when nothing answers.
int HalConnect(const std::string& path, EHalRole role, AudioObjectID device = 0);

// One control command over a fresh link: the server's answer line, or "error: ..." when it
// cannot be reached.
std::string HalControl(const std::string& path, const std::string& command);

}  // namespace CoreAudioServer

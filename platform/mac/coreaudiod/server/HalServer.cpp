/*
 * Runs a sound server as one poll loop: it reads framed messages from client links, answers
 * property requests from a shared object model, and drives audio cycles for devices that have an
 * IO link. A cycle captures input, puts it in a memory block shared with each linked process,
 * waits a bounded time for the answers, mixes what was written and plays, records or keeps the
 * result. Text commands plug devices, load sources and, in step mode, advance the cycles. Links
 * are marked closed first and freed later by a sweep, because a cycle holds pointers to them. Open
 * must succeed before Run.
 */
#include "HalServer.h"

#include "HalWav.h"
#include "platform/mac/coreaudiod/usb/HalUsbAudioDriver.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

#include "mac/Clock.h"
#include "mac/SystemLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

namespace CoreAudioServer {

namespace hal_server_detail {

enum class EDeviceKind { Usb, BuiltinOutput, BuiltinInput, Test };

// One client connection. `role` and `pid` count only once `hello` is set, and the IO fields are
// filled by SetUpIO. A closed link keeps its socket number until Sweep, so the number cannot be
// reused while a poll list still names it.
struct ServerLink {
    int fd = -1;
    bool hello = false;
    EHalRole role = EHalRole::Requests;
    uint32_t pid = 0;
    CHalFrameReader reader;
    bool closed = false;
    std::vector<std::pair<AudioObjectID, uint64_t>> procs;  // IOProcs this process added
    // An IO link.
    AudioObjectID device = 0;
    int memoryFd = -1;
    // Mapped by the process too: room for maxFrames * inTotal input samples first, then the output
    // samples from block + maxFrames * inTotal. Null before SetUpIO and after release.
    float* block = nullptr;
    size_t blockBytes = 0;
    uint32_t maxFrames = 0;
    uint32_t inTotal = 0;
    uint32_t outTotal = 0;
    uint64_t waiting = 0;  // the cycle it owes an answer for (0: none)
    bool answered = false;
    // A cycle given up on: until its late answer arrives the process may still be writing the
    // block, so it gets no cycle.
    uint64_t owed = 0;
};

// The server's side of a device; name, rate and frame size are asked of the model under the same
// id. inTotal and outTotal are set when the device is added and decide the layout of the blocks
// its links map.
struct ServerDevice {
    AudioObjectID id = 0;
    EDeviceKind kind = EDeviceKind::Test;
    std::string family;
    std::shared_ptr<HxUsb::CUsbDeviceModel> usb;
    std::unique_ptr<CHalUsbAudioDriver> driver;
    uint64_t entry = 0;
    uint32_t inTotal = 0;
    uint32_t outTotal = 0;
    // Sample width used when a headset's output is recorded as integers.
    uint32_t physicalBits = 16;
    bool running = false;
    std::vector<float> carry;  // captured frames beyond the last cycle
    HalWavData source;         // the built-in input's file
    size_t sourceAt = 0;
    // Frames of test tone made so far; carries the phase from one cycle to the next.
    uint64_t generated = 0;
    CHalWavWriter record;
    // The built-in output's last minute, when it has no file: a ring of samples.
    std::vector<float> memory;
    // The next sample to overwrite; once memoryFull is set it is also the oldest one.
    size_t memoryAt = 0;
    bool memoryFull = false;
    // Frames cycled since the device was added; it does not go back to 0 when the device stops.
    double sampleTime = 0;
    uint64_t cycles = 0;
};

// A line of the "registry" command, for USB devices with an audio function and without one.
// `entry` is the key, since `device` may be 0 in several rows.
struct RegistryRow {
    uint64_t entry;
    uint32_t vendor;
    uint32_t product;
    std::string name;
    AudioObjectID device;  // 0: no audio function
};

// 2,880,000 frames: a minute at 48000 Hz, about 65 seconds at 44100 Hz.
constexpr size_t kMemoryFrames = 48000 * 60;

// Wall time shifted by kMacEpochOffset seconds. It feeds the Mac's clock; the pacing of cycles
// uses the monotonic clock, which does not jump when the wall time is set.
int64_t RealMacNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t(ts.tv_sec) - int64_t(MacSystem::kMacEpochOffset)) * 1000000000LL + ts.tv_nsec;
}

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t MonotonicMs() {
    return MonotonicNs() / 1000000;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Twelve digits at most keep the value below 10^12, so the multiplication cannot overflow and one
// check against `limit` at the end is enough. Signs and spaces are refused.
bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t* out) {
    if (text.empty() || text.size() > 12)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > limit)
        return false;
    *out = value;
    return true;
}

// Takes one to four digits after an optional 0x, so the result fits 16 bits: "0x1aF" gives 431.
bool ParseHex(const std::string& text, uint32_t* out) {
    std::string digits = text;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 4)
        return false;
    uint32_t value = 0;
    for (char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= uint32_t(c - 'A' + 10);
        else
            return false;
    }
    *out = value;
    return true;
}

}  // namespace hal_server_detail

using namespace hal_server_detail;

// The state of the whole server. It has no lock: apart from the flag and the eventfd that Stop
// touches, it belongs to the thread that is in Run, or to the caller before Run starts.
struct CHalServer::Impl {
    HalServerOptions options;
    CHalObjectModel model;
    std::map<AudioObjectID, std::unique_ptr<ServerDevice>> devices;
    // Held through pointers, so that a ServerLink keeps its address when Accept makes the vector
    // grow.
    std::vector<std::unique_ptr<ServerLink>> links;
    std::vector<RegistryRow> registry;
    // Entry numbers are handed out once and not used again after an unplug. The first is
    // 4294967297, which does not fit 32 bits.
    uint64_t nextEntry = 0x100000001ull;
    int listenFd = -1;
    int wakeFd = -1;
    std::unique_ptr<MacSystem::ClockPagePublisher> clock;
    // The Mac's time in nanoseconds, sent to processes with a cycle: real time or, in step mode,
    // the sum of the steps.
    int64_t clockNs = 0;
    std::atomic<bool> stopping{false};
    // Incremented before use, so the first cycle is 1 and 0 can mean "none" in `waiting` and
    // `owed`.
    uint64_t sequence = 0;
    int64_t nextCycleNs = 0;  // real time: when the next cycle is due
    bool inCycle = false;

    // --- The clock --------------------------------------------------------------------------

    void SetClock(int64_t ns) {
        clockNs = ns;
        if (clock)
            clock->Set(double(ns) / 1e9);
    }

    // The seconds one cycle lasts, from the default output's frame size and rate; the same period
    // paces the other devices. 512 frames at 48000 Hz give 10.67 ms.
    double Period() const {
        AudioObjectID device = 0;
        uint32_t size = sizeof(device);
        model.GetPropertyData(
            kAudioObjectSystemObject,
            {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0}, 0,
            nullptr, &size, &device);
        const double rate = model.NominalRate(device);
        const uint32_t frames = model.FrameSize(device);
        if (rate > 0 && frames > 0)
            return double(frames) / rate;
        // Without a default output that has a rate, the other running devices still need a pace.
        return 512.0 / 48000.0;
    }

    // --- Links ------------------------------------------------------------------------------

    void Broadcast(AudioObjectID object, const AudioObjectPropertyAddress& address) {
        const HalChange change{object, address};
        const std::vector<uint8_t> frame = HalFrameOf(EHalWire::Change, change);
        // SendTo may close a link inside this loop, but closing leaves the vector alone, so the
        // iteration stays valid.
        for (auto& link : links) {
            if (!link->closed && link->hello && link->role == EHalRole::Notifications)
                SendTo(*link, frame);
        }
    }

    // The server never blocks on a client: a link that cannot take a message is closed.
    void SendTo(ServerLink& link, const std::vector<uint8_t>& frame, int passFd = -1) {
        if (link.closed)
            return;
        size_t at = 0;
        bool first = true;
        while (at < frame.size()) {
            iovec part{const_cast<uint8_t*>(frame.data() + at), frame.size() - at};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            // After a partial send the rest goes without the descriptor, or the process would
            // receive it twice.
            if (first && passFd >= 0) {
                message.msg_control = control;
                message.msg_controllen = sizeof(control);
                cmsghdr* header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
            }
            const ssize_t sent = ::sendmsg(link.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR)
                continue;
            // A full socket buffer shows up here as EAGAIN. Waiting would hold up the audio of the
            // other processes, and part of the frame may already be out, so the link could not be
            // used again either.
            if (sent <= 0) {
                MacSystem::LogWrite("coreaudiod: a client link cannot take more messages; closed");
                Close(link);
                return;
            }
            first = false;
            at += size_t(sent);
        }
    }

    // Ends a link's part in the server but leaves the object and its socket number for Sweep. It
    // can be reached from deep inside a cycle or a broadcast, so code that goes on using a link
    // after a send has to look at `closed`.
    void Close(ServerLink& link) {
        if (link.closed)
            return;
        // Set first, so that a nested Close of this link, or a message to it caused by the calls
        // below, returns at once.
        link.closed = true;
        // IOProcs belong to the process that added them; one that dies without removing them would
        // otherwise leave them in the model.
        for (const auto& [device, procId] : link.procs)
            model.RemoveIOProc(device, procId);
        link.procs.clear();
        // A process that answered the cycle under way and then went (its last IOProc stopped)
        // has its part of that cycle played: the block stays until the cycle has mixed it.
        if (!(link.waiting != 0 && link.answered))
            ReleaseBlock(link);
        if (link.memoryFd >= 0)
            ::close(link.memoryFd);
        link.memoryFd = -1;
        ::shutdown(link.fd, SHUT_RDWR);
        // The link no longer counts among the device's IO links, so the device stops if this was
        // the last.
        if (link.role == EHalRole::IO && link.hello)
            UpdateRunning(link.device, &link);
    }

    void ReleaseBlock(ServerLink& link) {
        // May be called on a block already released. The pointer must become null, because IOLinks
        // takes a non-null one as mapped.
        if (link.block)
            ::munmap(link.block, link.blockBytes);
        link.block = nullptr;
    }

    // Frees the closed links. A cycle must not call it, because its list may still point at links
    // that closed while it waited.
    void Sweep() {
        for (auto it = links.begin(); it != links.end();) {
            if ((*it)->closed) {
                ::close((*it)->fd);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Accept() {
        // The listener is non-blocking, so a connection that vanished after poll gives an error
        // here and not a stall. The new link has no role until its Hello is handled.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Since SendTo does not wait, the socket buffer has to hold what a slow process has not
        // read yet; 1 MiB is asked for.
        int size = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        auto link = std::make_unique<ServerLink>();
        link->fd = fd;
        links.push_back(std::move(link));
    }

    // Reads what a link sent and handles every whole message (while a cycle waits for its
    // answers, a control link's commands wait until it is over).
    void Readable(ServerLink& link) {
        uint8_t bytes[8192];
        while (!link.closed) {
            const ssize_t got = ::recv(link.fd, bytes, sizeof(bytes), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got <= 0) {
                Close(link);
                return;
            }
            link.reader.Append(bytes, size_t(got));
            // A short read means that the socket is drained for now. Stopping here also lets a
            // last message be handled before a later call sees the hang-up behind it.
            if (size_t(got) < sizeof(bytes))
                break;
        }
        HandleBuffered(link);
        // Whole messages ahead of the oversized one were handled just above; what follows it can
        // no longer be framed.
        if (link.reader.Bad()) {
            MacSystem::LogWrite(
                "coreaudiod: a client sent a message beyond the size limit; closed");
            Close(link);
        }
    }

    // The link's whole messages read so far. A control link's wait while a cycle runs: its hello
    // may come in the same read as its command, and a command such as "unplug" would take away
    // the device the cycle is serving; they are handled once the cycle is over.
    void HandleBuffered(ServerLink& link) {
        EHalWire type{};
        std::vector<uint8_t> body;
        // `closed` is tested before each message, as handling the one before may have closed the
        // link.
        while (!link.closed && !(inCycle && link.hello && link.role == EHalRole::Control) &&
               link.reader.Next(&type, &body))
            Handle(link, type, body);
    }

    // The commands of control links that came while a cycle ran.
    void HandleDeferredControl() {
        // Walked by index, since a "step" command handled here sweeps closed links out of the
        // vector, which would break an iterator.
        for (size_t i = 0; i < links.size(); ++i) {
            ServerLink& link = *links[i];
            if (!link.closed && link.hello && link.role == EHalRole::Control)
                HandleBuffered(link);
        }
    }

    // Handles one whole message by the link's role. The first must be a valid Hello; after that a
    // type that does not belong to the role, or a wrong body size in a Sync or Done, closes the
    // link without an answer.
    void Handle(ServerLink& link, EHalWire type, const std::vector<uint8_t>& body) {
        if (!link.hello) {
            HalHello hello{};
            if (type != EHalWire::Hello || body.size() != sizeof(hello)) {
                Close(link);
                return;
            }
            std::memcpy(&hello, body.data(), sizeof(hello));
            // Checked before the cast, so that `role` holds one of the four values the switch
            // below knows.
            if (hello.role < uint32_t(EHalRole::Requests) ||
                hello.role > uint32_t(EHalRole::Control)) {
                Close(link);
                return;
            }
            link.hello = true;
            link.role = EHalRole(hello.role);
            link.pid = hello.pid;
            if (link.role == EHalRole::IO)
                SetUpIO(link, hello.device);
            return;
        }
        switch (link.role) {
            case EHalRole::Requests: {
                if (type != EHalWire::Request) {
                    Close(link);
                    return;
                }
                std::vector<uint8_t> reply;
                HalServeRequest(model, body.data(), body.size(), reply);
                // Noted before the reply is sent: if sending closes the link, Close already finds
                // a newly added IOProc in the list and removes it.
                NoteIOProc(link, body, reply);
                SendTo(link, HalFrame(EHalWire::Reply, reply.data(), uint32_t(reply.size())));
                return;
            }
            case EHalRole::Notifications: {
                HalSync sync{};
                if (type != EHalWire::Sync || body.size() != sizeof(sync)) {
                    Close(link);
                    return;
                }
                std::memcpy(&sync, body.data(), sizeof(sync));
                // Changes and this answer share one socket and arrive in order, so a process that
                // gets its token back has also received the changes broadcast before the server
                // handled the Sync.
                SendTo(link, HalFrameOf(EHalWire::Synced, sync));
                return;
            }
            case EHalRole::IO: {
                HalDone done{};
                if (type != EHalWire::Done || body.size() != sizeof(done)) {
                    Close(link);
                    return;
                }
                std::memcpy(&done, body.data(), sizeof(done));
                // A link is either waiting or owing, since one that owes gets no new cycle. Giving
                // up on cycle 7 leaves owed = 7, and a Done for 7 then clears it; a Done with a
                // number that matches neither is ignored.
                if (link.waiting != 0 && done.sequence == link.waiting)
                    link.answered = true;
                else if (link.owed != 0 && done.sequence == link.owed)
                    link.owed = 0;  // late, and not mixed: the block is free again
                return;
            }
            case EHalRole::Control: {
                if (type != EHalWire::Control) {
                    Close(link);
                    return;
                }
                // This can take long: "step" runs all its cycles inside the call, and the answer
                // goes out when they are over.
                const std::string answer = Command(std::string(body.begin(), body.end()));
                SendTo(link,
                       HalFrame(EHalWire::ControlReply, answer.data(), uint32_t(answer.size())));
                return;
            }
        }
    }

    // The server remembers the IOProcs a process added, so that they go with its link.
    void NoteIOProc(ServerLink& link, const std::vector<uint8_t>& request,
                    const std::vector<uint8_t>& reply) {
        HalRequestHeader header{};
        HalReplyHeader answer{};
        // Adding and removing carry a request header and an 8-byte IOProc id, so a request of
        // another size is neither. A reply without a full header cannot tell whether it succeeded.
        if (request.size() != sizeof(header) + sizeof(uint64_t) || reply.size() < sizeof(answer))
            return;
        std::memcpy(&header, request.data(), sizeof(header));
        std::memcpy(&answer, reply.data(), sizeof(answer));
        // Noting a refused add would make Close remove an IOProc that the process never got.
        if (answer.status != kAudioHardwareNoError)
            return;
        uint64_t procId = 0;
        std::memcpy(&procId, request.data() + sizeof(header), sizeof(procId));
        const auto entry = std::make_pair(AudioObjectID(header.object), procId);
        if (header.operation == uint32_t(EHalOperation::AddIOProc))
            link.procs.push_back(entry);
        else if (header.operation == uint32_t(EHalOperation::RemoveIOProc))
            link.procs.erase(std::remove(link.procs.begin(), link.procs.end(), entry),
                             link.procs.end());
    }

    // Answers an IO link's Hello with the device's layout and the descriptor of a new shared
    // block. The link's own fields are set only when the mapping succeeded; on failure the process
    // still gets a reply with the error status, and then the link closes.
    void SetUpIO(ServerLink& link, AudioObjectID id) {
        HalIOReady ready{};
        ready.status = kAudioHardwareBadDeviceError;
        auto found = devices.find(id);
        int memoryFd = -1;
        if (found != devices.end()) {
            const std::vector<uint32_t> in = model.StreamChannels(id, true);
            const std::vector<uint32_t> out = model.StreamChannels(id, false);
            ready.status = kAudioHardwareUnspecifiedError;
            // HalIOReady has room for 16 streams in each direction; more would run past its arrays
            // in the copies below.
            if (in.size() <= kHalMaxLinkStreams && out.size() <= kHalMaxLinkStreams) {
                // The block is sized for the largest frame size, so a later change of the device's
                // frame size needs no new block.
                ready.maxFrames = CHalObjectModel::kMaxFrameSize;
                ready.inStreams = uint32_t(in.size());
                ready.outStreams = uint32_t(out.size());
                std::copy(in.begin(), in.end(), ready.inChannels);
                std::copy(out.begin(), out.end(), ready.outChannels);
                uint32_t inTotal = 0, outTotal = 0;
                for (uint32_t c : in)
                    inTotal += c;
                for (uint32_t c : out)
                    outTotal += c;
                ready.blockBytes = HalIOBlockBytes(ready.maxFrames, inTotal, outTotal);
                // Memory without a path in the file system; the process reaches it through the
                // passed descriptor. A new memfd is empty, so ftruncate has to give it its size
                // before it is mapped.
                memoryFd = ::memfd_create("hx-coreaudio-io", MFD_CLOEXEC);
                void* block = MAP_FAILED;
                if (memoryFd >= 0 && ::ftruncate(memoryFd, off_t(ready.blockBytes)) == 0)
                    block = ::mmap(nullptr, ready.blockBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                                   memoryFd, 0);
                if (block != MAP_FAILED) {
                    link.block = static_cast<float*>(block);
                    link.blockBytes = ready.blockBytes;
                    link.memoryFd = memoryFd;
                    link.maxFrames = ready.maxFrames;
                    link.inTotal = inTotal;
                    link.outTotal = outTotal;
                    link.device = id;
                    ready.status = kAudioHardwareNoError;
                } else if (memoryFd >= 0) {
                    ::close(memoryFd);
                    memoryFd = -1;
                }
            }
        }
        // memoryFd is -1 on the failure paths, so no descriptor goes out with an error.
        SendTo(link, HalFrameOf(EHalWire::IOReady, ready), memoryFd);
        if (ready.status != kAudioHardwareNoError) {
            Close(link);
            return;
        }
        // The device starts here if this is its first IO link. If the send above closed the link,
        // it is not counted.
        UpdateRunning(id, nullptr);
    }

    std::vector<ServerLink*> IOLinks(AudioObjectID id, const ServerLink* except) {
        std::vector<ServerLink*> result;
        for (auto& link : links) {
            // A link without a mapped block cannot take part in a cycle, so it does not keep a
            // device running either.
            if (!link->closed && link->hello && link->role == EHalRole::IO && link->block &&
                link->device == id && link.get() != except)
                result.push_back(link.get());
        }
        return result;
    }

    // A device runs while some process has an IO link to it.
    void UpdateRunning(AudioObjectID id, const ServerLink* leaving) {
        auto found = devices.find(id);
        if (found == devices.end())
            return;
        ServerDevice& device = *found->second;
        const bool wanted = !IOLinks(id, leaving).empty();
        // The driver is called only on a change between stopped and running, so a second process
        // joining does not restart the stream.
        if (wanted == device.running)
            return;
        device.running = wanted;
        if (device.driver) {
            if (wanted) {
                if (device.outTotal)
                    device.driver->StartOutput(model.NominalRate(id));
                if (device.inTotal)
                    device.driver->StartInput();
            } else if (device.outTotal) {
                device.driver->StopOutput();
            }
        }
        // Samples captured before a stop would otherwise be the first input after the next start.
        device.carry.clear();
    }

    // --- Devices ----------------------------------------------------------------------------

    ServerDevice* AddDevice(const HalDeviceConfig& config, EDeviceKind kind) {
        // The model assigns the id, and 0 means that it refused the configuration; the server's
        // side is then kept under the same id.
        const AudioObjectID id = model.AddDevice(config);
        if (id == 0)
            return nullptr;
        auto device = std::make_unique<ServerDevice>();
        device->id = id;
        device->kind = kind;
        device->inTotal = config.input.channels;
        device->outTotal = config.output.channels;
        device->physicalBits = config.physicalBits;
        ServerDevice* raw = device.get();
        devices[id] = std::move(device);
        return raw;
    }

    // MakeHeadset gives null for a family it does not know, which becomes the error answer.
    std::string Plug(const std::string& family) {
        std::shared_ptr<HxUsb::CUsbDeviceModel> usb = HxUsb::MakeHeadset(family);
        if (!usb)
            return "error: no headset family " + family;
        return PlugModel(usb, family);
    }

    // A headset from a file: its device descriptor (18 bytes), its configuration descriptor
    // (wTotalLength bytes), then its product string as UTF-8 text (the rest of the file).
    std::string PlugBlob(const std::string& path) {
        std::vector<uint8_t> bytes;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "error: cannot open " + path;
        uint8_t chunk[4096];
        // One byte past the largest blob is enough to see that a file is too long.
        while (bytes.size() <= kHalBlobMaxBytes) {
            const ssize_t got = ::read(fd, chunk, sizeof(chunk));
            // A read error ends the loop just as the end of the file does; a blob cut short is
            // then for HalSplitDescriptorBlob to refuse.
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        ::close(fd);
        std::vector<uint8_t> device, configuration;
        std::u16string product;
        std::string why;
        if (!HalSplitDescriptorBlob(bytes, path, &device, &configuration, &product, &why))
            return "error: " + why;
        auto usb = std::make_shared<HxUsb::CUsbDeviceModel>(device, configuration, false);
        usb->name = "blob";
        // Byte 15 of a USB device descriptor is the index of the product string, and 0 means that
        // there is none.
        if (device[15] != 0)
            usb->strings[device[15]] = product;
        return PlugModel(usb, "blob");
    }

    // Both ways to plug a headset end here. A device whose audio function cannot be started still
    // enters the registry, with device 0. The answer is "ok DEVICE ENTRY", so a first device
    // without audio gives "ok 0 4294967297".
    std::string PlugModel(const std::shared_ptr<HxUsb::CUsbDeviceModel>& usb,
                          const std::string& family) {
        auto driver = std::make_unique<CHalUsbAudioDriver>(usb);
        HalDeviceConfig config;
        const bool audio = driver->Start(&config);
        std::string name;
        if (auto product = usb->DeviceDescriptor().size() >= 18
                               ? usb->strings.find(usb->DeviceDescriptor()[15])
                               : usb->strings.end();
            product != usb->strings.end()) {
            // UTF-16 units beyond ASCII become '?', one for each unit, so a character made of a
            // surrogate pair gives two.
            for (char16_t c : product->second)
                name += c < 0x80 ? char(c) : '?';
        }
        RegistryRow row{nextEntry++, usb->VendorId(), usb->ProductId(), name, 0};
        if (audio) {
            ServerDevice* device = AddDevice(config, EDeviceKind::Usb);
            if (device == nullptr)
                return "error: the headset's audio function is not usable";
            // The driver has to be in place before SendRestoredControls below, whose values reach
            // it through the sink.
            device->usb = usb;
            device->driver = std::move(driver);
            device->family = family;
            device->entry = row.entry;
            row.device = device->id;
            // The sink looks the id up when it is called, so it serves all headsets and holds no
            // pointer to a device that may have been unplugged.
            model.SetControlSink([this](AudioObjectID id, AudioObjectPropertyScope scope,
                                        uint32_t element, AudioObjectPropertySelector control,
                                        int32_t value) {
                auto it = devices.find(id);
                if (it != devices.end() && it->second->driver)
                    it->second->driver->SendControl(scope, element, control, value);
            });
            // A headset plugged again gets back the volume it had.
            model.SendRestoredControls(device->id);
            PreferDefaults(device->id, config);
        }
        registry.push_back(row);
        return "ok " + std::to_string(row.device) + " " + std::to_string(row.entry);
    }

    // A newly plugged headset becomes the default output (and input), as on the Mac.
    void PreferDefaults(AudioObjectID id, const HalDeviceConfig& config) {
        model.PreferDefault(id, config.output.channels != 0, config.input.channels != 0);
    }

    // Enters a USB device that has ids and a name but neither driver nor audio function. Its row
    // has device 0, so LastHeadset passes over it.
    std::string PlugBare(uint32_t vendor, uint32_t product, const std::string& name) {
        RegistryRow row{nextEntry++, vendor, product, name, 0};
        registry.push_back(row);
        return "ok 0 " + std::to_string(row.entry);
    }

    // The order matters. Links are closed while the device still exists, so that UpdateRunning can
    // stop its driver; then the recording is finished. The model drops the device last, when a
    // callback from it no longer finds the device in `devices`.
    std::string Unplug(AudioObjectID id) {
        auto found = devices.find(id);
        if (found == devices.end() || found->second->kind != EDeviceKind::Usb)
            return "error: no headset " + std::to_string(id);
        // Its IO links close at once: the processes' IOProcs stop.
        for (ServerLink* link : IOLinks(id, nullptr))
            Close(*link);
        found->second->record.Close();
        // Copied, since the rows are matched by entry and the device itself goes with the erase
        // below.
        const uint64_t entry = found->second->entry;
        registry.erase(std::remove_if(registry.begin(), registry.end(),
                                      [&](const RegistryRow& row) { return row.entry == entry; }),
                       registry.end());
        devices.erase(found);
        model.RemoveDevice(id);
        return "ok";
    }

    // Walks the registry from the newest row back and passes over devices without audio. An empty
    // DEVICE word in a command resolves to this one, or to 0 when no headset is plugged.
    AudioObjectID LastHeadset() const {
        for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
            if (it->device != 0)
                return it->device;
        }
        return 0;
    }

    // --- The IO engine ----------------------------------------------------------------------

    void FillInput(ServerDevice& device, uint32_t frames, std::vector<float>& input) {
        const uint32_t channels = device.inTotal;
        // Silence first, so that the early returns below and a capture that runs short leave zeros
        // and not stale samples.
        input.assign(size_t(frames) * channels, 0.0f);
        if (channels == 0)
            return;
        if (device.driver) {
            // The setting's frames must be the device's: a headset whose descriptors disagree
            // with themselves captures nothing.
            if (device.driver->InputChannels() != channels)
                return;
            std::vector<float> packet(size_t(1024) * channels);
            // Packets do not line up with cycles, so the surplus waits in `carry`. If packets held
            // 48 stereo frames, a cycle of 512 frames (1024 samples) would take 11 of them, 1056
            // samples, and leave 32 for the next. A driver with nothing more to give ends the loop
            // early, and the rest of the cycle stays silent.
            while (device.carry.size() < input.size()) {
                const uint32_t got = device.driver->CaptureInput(packet.data(), 1024);
                if (got == 0)
                    break;
                device.carry.insert(device.carry.end(), packet.begin(),
                                    packet.begin() + ptrdiff_t(size_t(got) * channels));
            }
            const size_t take = std::min(device.carry.size(), input.size());
            std::copy(device.carry.begin(), device.carry.begin() + ptrdiff_t(take), input.begin());
            device.carry.erase(device.carry.begin(), device.carry.begin() + ptrdiff_t(take));
            return;
        }
        if (device.kind == EDeviceKind::BuiltinInput && !device.source.samples.empty()) {
            const uint32_t fileChannels = device.source.channels;
            // `sourceAt` counts frames, not samples, and wraps at the end, so the file loops: one
            // of 3 frames plays as 0, 1, 2, 0.
            const size_t fileFrames = device.source.samples.size() / fileChannels;
            for (uint32_t f = 0; f < frames; ++f) {
                // A file of fewer channels gives its last one to the rest (mono to both).
                for (uint32_t c = 0; c < channels; ++c)
                    input[size_t(f) * channels + c] =
                        device.source.samples[device.sourceAt * fileChannels +
                                              std::min(c, fileChannels - 1)];
                device.sourceAt = (device.sourceAt + 1) % fileFrames;
            }
            return;
        }
        if (device.kind == EDeviceKind::BuiltinInput) {
            // With no file loaded the built-in input gives a 440 Hz tone at a quarter of full
            // scale. The phase comes from `generated`, which runs on over the cycles, so the wave
            // does not jump between them.
            const double rate = model.NominalRate(device.id);
            for (uint32_t f = 0; f < frames; ++f, ++device.generated) {
                const float value =
                    float(0.25 * std::sin(2.0 * M_PI * 440.0 * double(device.generated) / rate));
                for (uint32_t c = 0; c < channels; ++c)
                    input[size_t(f) * channels + c] = value;
            }
        }
    }

    // Takes the mix to its destination: a headset's driver, and its recording if one is open; for
    // the others the open recording or, for a built-in output, the ring. A test device without a
    // recording discards it.
    void Deliver(ServerDevice& device, const std::vector<float>& mix, uint32_t frames) {
        if (device.outTotal == 0)
            return;
        if (device.driver) {
            // The mix is interleaved over outTotal channels; a driver with another channel count
            // would take its frames apart wrongly.
            if (device.driver->OutputChannels() == device.outTotal)
                device.driver->PlayOutput(mix.data(), frames);
            if (device.record.IsOpen()) {
                // Recorded at the headset's own sample width, which is what the "record" command
                // opened the file with.
                std::vector<int32_t> samples(mix.size());
                for (size_t i = 0; i < mix.size(); ++i)
                    samples[i] = CHalUsbAudioDriver::ToInteger(mix[i], device.physicalBits);
                device.record.AppendIntegers(samples.data(), samples.size());
            }
            return;
        }
        if (device.record.IsOpen()) {
            device.record.AppendFloats(mix.data(), mix.size());
        } else if (device.kind == EDeviceKind::BuiltinOutput) {
            // Allocated at the first cycle, so an output that is not used costs nothing; two
            // channels take 5,760,000 floats, about 23 MB.
            if (device.memory.empty())
                device.memory.assign(kMemoryFrames * device.outTotal, 0.0f);
            for (float sample : mix) {
                device.memory[device.memoryAt] = sample;
                if (++device.memoryAt == device.memory.size()) {
                    device.memoryAt = 0;
                    device.memoryFull = true;
                }
            }
        }
    }

    // One IO cycle of a running device, in lockstep with every process linked to it.
    void Cycle(ServerDevice& device) {
        // Read once for the whole cycle, as a request served during the wait could change the
        // model's frame size.
        const uint32_t frames = model.FrameSize(device.id);
        std::vector<float> input;
        FillInput(device, frames, input);
        std::vector<ServerLink*> waiting = IOLinks(device.id, nullptr);
        const uint64_t cycle = ++sequence;
        const HalCycle message{cycle, frames, 0, device.sampleTime, uint64_t(clockNs)};
        const std::vector<uint8_t> frame = HalFrameOf(EHalWire::Cycle, message);
        for (ServerLink* link : waiting) {
            // A link is left out when the copy below would not fit its block's layout, or while it
            // owes a late answer. Its `waiting` stays 0, so the mixing passes over it too.
            if (frames > link->maxFrames || link->inTotal != device.inTotal ||
                link->outTotal != device.outTotal || link->owed != 0)
                continue;
            std::copy(input.begin(), input.end(), link->block);
            // The output part starts where maxFrames of input would end, not where this cycle's
            // input ends: with maxFrames 4096 and one input channel that is float 4096, even in a
            // cycle of 512 frames. It is cleared so that a process that writes nothing adds
            // silence, not its previous cycle.
            std::fill_n(link->block + size_t(link->maxFrames) * link->inTotal,
                        size_t(frames) * link->outTotal, 0.0f);
            // Both are set before the message goes out, because Close looks at them if the send
            // fails.
            link->waiting = cycle;
            link->answered = false;
            SendTo(*link, frame);
        }
        WaitForAnswers(waiting, cycle);
        // The processes' samples are summed as floats; nothing is clipped at this point.
        std::vector<float> mix(size_t(frames) * device.outTotal, 0.0f);
        for (ServerLink* link : waiting) {
            if (link->waiting != cycle)
                continue;
            // Gone, but perhaps answered first: Close left such a block mapped for this moment,
            // and it is released here. A link that closed without answering has already lost its
            // block and adds nothing.
            if (link->closed) {
                if (link->answered && link->block) {
                    const float* out = link->block + size_t(link->maxFrames) * link->inTotal;
                    for (size_t i = 0; i < mix.size(); ++i)
                        mix[i] += out[i];
                }
                link->waiting = 0;
                ReleaseBlock(*link);
                continue;
            }
            if (!link->answered) {
                MacSystem::LogWrite("coreaudiod: process " + std::to_string(link->pid) +
                                    " did not answer IO cycle " + std::to_string(cycle) +
                                    " of device " + std::to_string(device.id) +
                                    " in time; its part is silence");
                link->owed = cycle;
            } else {
                const float* out = link->block + size_t(link->maxFrames) * link->inTotal;
                for (size_t i = 0; i < mix.size(); ++i)
                    mix[i] += out[i];
            }
            link->waiting = 0;
        }
        Deliver(device, mix, frames);
        device.sampleTime += frames;
        ++device.cycles;
    }

    // Waits for every link's answer, serving the requests and notifications of every process
    // meanwhile (an IOProc may read a property); control commands wait until the cycle is over.
    void WaitForAnswers(const std::vector<ServerLink*>& waiting, uint64_t cycle) {
        // In milliseconds. In real time it is four periods but at least 200: a period of 10.67 ms
        // gives 42, so 200 holds, while one of 100 ms would give 400.
        const int64_t bound = options.step ? int64_t(options.lockstepBoundMs)
                                           : std::max<int64_t>(int64_t(Period() * 4000), 200);
        const int64_t deadline = MonotonicMs() + bound;
        inCycle = true;
        while (true) {
            bool pending = false;
            // A link that has closed no longer counts, so a process that dies does not use up the
            // whole wait.
            for (ServerLink* link : waiting)
                pending |= !link->closed && link->waiting == cycle && !link->answered;
            const int64_t left = deadline - MonotonicMs();
            if (!pending || left <= 0)
                break;
            std::vector<pollfd> fds;
            std::vector<ServerLink*> owners;
            // Rebuilt each round, because serving one link may close others. The listener is not
            // in the list, so new connections wait until the cycle is over.
            for (auto& link : links) {
                if (link->closed || (link->hello && link->role == EHalRole::Control))
                    continue;
                fds.push_back({link->fd, POLLIN, 0});
                owners.push_back(link.get());
            }
            const int ready = ::poll(fds.data(), fds.size(), int(left));
            if (ready < 0 && errno != EINTR)
                break;
            // After an interrupted poll the revents are still 0 from above, so nothing is read and
            // the next round works out the time left.
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents != 0)
                    Readable(*owners[i]);
            }
        }
        inCycle = false;
    }

    // One turn runs a cycle of the running devices and then moves the clock, which stands still
    // inside a cycle. With 512 frames at 48000 Hz, "step 3" moves it by 3 * 10666667 = 32000001
    // ns.
    std::string Step(uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            std::vector<ServerDevice*> running;
            for (auto& [id, device] : devices) {
                if (device->running)
                    running.push_back(device.get());
            }
            for (ServerDevice* device : running) {
                if (devices.count(device->id))
                    Cycle(*device);
            }
            // The period is worked out again each turn, since a process may have changed the rate
            // or the default output during the cycle.
            SetClock(clockNs + int64_t(std::llround(Period() * 1e9)));
            Sweep();
        }
        return "ok " + std::to_string(count);
    }

    // --- Control ----------------------------------------------------------------------------

    std::string Command(const std::string& line) {
        // Splits the line into a verb and the trimmed rest; the answer begins with "ok" or "error:
        // ". It must not run inside a cycle, because a command can remove the device being served.
        std::istringstream words(Trim(line));
        std::string verb;
        words >> verb;
        std::string rest;
        std::getline(words, rest);
        rest = Trim(rest);
        // Resolves a DEVICE word: empty means the headset plugged last, and a number must be the
        // id of a device the server has.
        auto device = [&](const std::string& text, AudioObjectID* id) {
            uint64_t value = 0;
            if (text.empty()) {
                *id = LastHeadset();
                return *id != 0;
            }
            if (!ParseUnsigned(text, 0xFFFFFFFFu, &value))
                return false;
            *id = AudioObjectID(value);
            return devices.count(*id) != 0;
        };
        if (verb == "plug") {
            if (rest.rfind("blob ", 0) == 0)
                return PlugBlob(Trim(rest.substr(5)));
            // In "plug bare 1234 abcd My Device" the two ids are hexadecimal, and the name is the
            // rest of the line, so it may hold spaces.
            if (rest.rfind("bare ", 0) == 0) {
                std::istringstream args(rest.substr(5));
                std::string vendor, product, name;
                args >> vendor >> product;
                std::getline(args, name);
                uint32_t v = 0, p = 0;
                if (!ParseHex(vendor, &v) || !ParseHex(product, &p))
                    return "error: plug bare VENDOR PRODUCT NAME";
                return PlugBare(v, p, Trim(name));
            }
            return Plug(rest.empty() ? std::string("uac1-generic") : rest);
        }
        if (verb == "unplug") {
            AudioObjectID id = 0;
            if (!device(rest, &id))
                return "error: no such headset";
            return Unplug(id);
        }
        if (verb == "step") {
            uint64_t count = 1;
            if (!rest.empty() && !ParseUnsigned(rest, 1000000, &count))
                return "error: step N";
            // In real time Run drives the cycles itself, and a step would push extra ones in
            // between.
            if (!options.step)
                return "error: the server runs in real time";
            return Step(count);
        }
        if (verb == "mic" || verb == "record" || verb == "rename") {
            // The first word ends at a space, so FILE cannot contain one. For "rename" the first
            // word is the device and the rest is the name, spaces included.
            std::istringstream args(rest);
            std::string first;
            args >> first;
            std::string tail;
            std::getline(args, tail);
            tail = Trim(tail);
            if (verb == "rename") {
                AudioObjectID id = 0;
                if (!device(first, &id) || tail.empty() || tail.size() > 255)
                    return "error: rename DEVICE NAME";
                model.RenameDevice(id, tail);
                // The registry holds its own copy of the name, so it has to follow the model's.
                for (RegistryRow& row : registry) {
                    if (row.device == id)
                        row.name = tail;
                }
                return "ok";
            }
            AudioObjectID id = 0;
            if (!device(tail, &id) || first.empty())
                return "error: " + verb + " FILE [DEVICE]";
            ServerDevice& target = *devices.at(id);
            if (verb == "record") {
                if (target.outTotal == 0)
                    return "error: the device has no output";
                // Has to match Deliver, which appends integers of this width for a headset and
                // floats for the other devices, whose files are opened with 0 bits.
                const uint32_t bits = target.driver ? target.physicalBits : 0;
                if (!target.record.Open(first, target.outTotal, uint32_t(model.NominalRate(id)),
                                        bits))
                    return "error: cannot write " + first;
                return "ok";
            }
            HalWavData data;
            std::string why;
            if (!HalReadWav(first, &data, &why))
                return "error: " + first + ": " + why;
            if (target.driver && target.usb) {
                uint8_t endpoint = 0;
                uint32_t width = 0, channels = 0;
                // Looks for an isochronous IN endpoint (type 1) of an AudioStreaming interface
                // (class 1, subclass 2) that has a sample size; `!endpoint` keeps the first match
                // from being replaced by later ones.
                for (const HxUsb::SAlternate& alternate : target.usb->Alternates()) {
                    for (const HxUsb::SEndpoint& e : alternate.endpoints) {
                        if (alternate.cls == 1 && alternate.subclass == 2 && e.IsIn() &&
                            e.Type() == 1 && alternate.subframeBytes && !endpoint) {
                            endpoint = e.address;
                            width = alternate.subframeBytes;
                            channels = alternate.channels;
                        }
                    }
                }
                // Samples are handed over as int32_t, which cannot hold more than 4 bytes each.
                if (endpoint == 0 || width > 4)
                    return "error: the headset has no microphone";
                std::vector<int32_t> samples;
                // The file is fitted to the microphone's channels and sample width: a mono file
                // goes to both channels of a stereo microphone, and 2-byte samples are made with
                // 16 bits. The file's frames are taken one for one, with no change of rate.
                const size_t fileFrames = data.samples.size() / data.channels;
                for (size_t f = 0; f < fileFrames; ++f)
                    for (uint32_t c = 0; c < channels; ++c)
                        samples.push_back(CHalUsbAudioDriver::ToInteger(
                            data.samples[f * data.channels + std::min(c, data.channels - 1)],
                            width * 8));
                if (samples.empty())
                    return "error: the file has no frames";
                target.usb->SetSourceBuffer(endpoint, std::move(samples));
                return "ok";
            }
            if (target.kind != EDeviceKind::BuiltinInput || data.samples.empty())
                return "error: the device takes no source file";
            target.source = std::move(data);
            target.sourceAt = 0;
            return "ok";
        }
        if (verb == "save") {
            // What a built-in output kept in memory: save FILE [DEVICE]
            std::istringstream args(rest);
            std::string file, which;
            args >> file >> which;
            AudioObjectID id = 0;
            // An empty DEVICE means something else here than in the other commands: the built-in
            // output with the lowest id, as the map is ordered by id.
            if (which.empty()) {
                for (auto& [candidate, d] : devices) {
                    if (d->kind == EDeviceKind::BuiltinOutput && id == 0)
                        id = candidate;
                }
            } else if (!device(which, &id)) {
                id = 0;
            }
            auto found = devices.find(id);
            if (file.empty() || found == devices.end() ||
                found->second->kind != EDeviceKind::BuiltinOutput)
                return "error: save FILE [BUILT-IN OUTPUT]";
            CHalWavWriter writer;
            if (!writer.Open(file, found->second->outTotal, uint32_t(model.NominalRate(id)), 0))
                return "error: cannot write " + file;
            const ServerDevice& kept = *found->second;
            // Unrolls the ring with the oldest sample first. If a full ring held 6 samples and
            // memoryAt were 2, samples 2 to 5 would be written, then 0 and 1. Before the ring is
            // full, 0 up to memoryAt is everything there is.
            if (kept.memoryFull)
                writer.AppendFloats(kept.memory.data() + kept.memoryAt,
                                    kept.memory.size() - kept.memoryAt);
            writer.AppendFloats(kept.memory.data(), kept.memoryAt);
            const size_t samples = kept.memoryFull ? kept.memory.size() : kept.memoryAt;
            return "ok " + std::to_string(samples / kept.outTotal);
        }
        if (verb == "test-device") {
            // OUTSTREAMS OUTCHANNELS INSTREAMS INCHANNELS RATE NAME
            std::istringstream args(rest);
            std::string a, b, c, d, r, name;
            args >> a >> b >> c >> d >> r;
            std::getline(args, name);
            uint64_t os = 0, oc = 0, is = 0, ic = 0, rate = 0;
            // Up to 16 streams in each direction, as many as HalIOReady has room for. The channel
            // counts are per stream; whether the totals are usable is left to AddDevice.
            if (!ParseUnsigned(a, 16, &os) || !ParseUnsigned(b, 64, &oc) ||
                !ParseUnsigned(c, 16, &is) || !ParseUnsigned(d, 64, &ic) ||
                !ParseUnsigned(r, 768000, &rate) || Trim(name).empty())
                return "error: test-device OUTSTREAMS OUTCHANNELS INSTREAMS INCHANNELS RATE NAME";
            HalDeviceConfig config;
            config.name = Trim(name);
            config.modelUid = "HXTest:" + config.name;
            config.rates = {double(rate)};
            // "2 2 0 0 48000 X" gives an output of 4 channels in 2 streams and an input of 0
            // channels, whose stream count is then 1 and not 0.
            config.output = {uint32_t(os * oc), uint32_t(os ? os : 1), false, false, -60 * 256, 0};
            config.input = {uint32_t(is * ic), uint32_t(is ? is : 1), false, false, -60 * 256, 0};
            ServerDevice* added = AddDevice(config, EDeviceKind::Test);
            return added ? "ok " + std::to_string(added->id) : "error: unusable device";
        }
        if (verb == "devices") {
            std::string answer = "ok";
            for (AudioObjectID id : model.Devices()) {
                answer += "\n";
                answer += std::to_string(id);
                answer += " ";
                answer += model.Name(id);
            }
            return answer;
        }
        if (verb == "registry") {
            std::string answer = "ok";
            for (const RegistryRow& row : registry) {
                char ids[40];
                // A line reads like "4294967297 1234 abcd 0 My Device". The name is appended
                // outside the buffer, so its length does not matter here.
                std::snprintf(ids, sizeof(ids), "%llu %04x %04x %u ",
                              static_cast<unsigned long long>(row.entry), row.vendor, row.product,
                              row.device);
                answer += "\n";
                answer += ids;
                answer += row.name;
            }
            return answer;
        }
        if (verb == "control") {
            // The feature-unit value last sent: control DEVICE in|out ELEMENT volm|mute
            std::istringstream args(rest);
            std::string d, scope, element, control;
            args >> d >> scope >> element >> control;
            AudioObjectID id = 0;
            uint64_t e = 0;
            if (!device(d, &id) || (scope != "in" && scope != "out") ||
                !ParseUnsigned(element, 64, &e) || (control != "volm" && control != "mute"))
                return "error: control DEVICE in|out ELEMENT volm|mute";
            return "ok " + std::to_string(model.ControlValue(id, scope == "in", uint32_t(e),
                                                             control == "volm"
                                                                 ? kAudioDevicePropertyVolumeScalar
                                                                 : kAudioDevicePropertyMute));
        }
        if (verb == "links") {
            // The IO links: process, device, and the cycle each still owes a late answer for.
            std::string answer = "ok";
            for (auto& link : links) {
                if (link->closed || !link->hello || link->role != EHalRole::IO)
                    continue;
                answer += "\n";
                answer += std::to_string(link->pid);
                answer += " ";
                answer += std::to_string(link->device);
                answer += " ";
                answer += std::to_string(link->owed);
            }
            return answer;
        }
        if (verb == "rate") {
            // The sampling frequency the headset's OUT endpoint (or clock) runs at: rate [DEVICE]
            AudioObjectID id = 0;
            if (!device(rest, &id) || !devices.at(id)->usb)
                return "error: rate [HEADSET]";
            const auto& usb = devices.at(id)->usb;
            // The first isochronous OUT endpoint of an AudioStreaming interface decides the
            // answer.
            for (const HxUsb::SAlternate& alternate : usb->Alternates()) {
                for (const HxUsb::SEndpoint& e : alternate.endpoints) {
                    if (alternate.cls == 1 && alternate.subclass == 2 && !e.IsIn() && e.Type() == 1)
                        return "ok " + std::to_string(usb->SampleRate(e.address));
                }
            }
            return "error: the headset has no output";
        }
        if (verb == "clock")
            return "ok " + std::to_string(clockNs);
        if (verb == "report-patches") {
            if (!options.reportPatches)
                return "error: no patch report in this server";
            return "ok " + options.reportPatches();
        }
        if (verb == "down") {
            // Run tests this at the top of its loop, so a command that came over a link still gets
            // its "ok" before the server ends.
            stopping = true;
            return "ok";
        }
        return "error: unknown command " + verb;
    }

    // --- Set-up and the loop ----------------------------------------------------------------

    bool Open(std::string* why) {
        // Claims the socket first and adds the devices after it. Processes may connect meanwhile,
        // but they wait in the listen queue until Run accepts them, and so find the devices in
        // place. After a failure the destructor cleans up what was opened.
        auto fail = [&](const std::string& text) {
            if (why)
                *why = text;
            return false;
        };
        sockaddr_un address{};
        if (options.socketPath.empty() || options.socketPath.size() >= sizeof(address.sun_path))
            return fail("no usable socket path");
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0)
            return fail("cannot make a socket");
        ::unlink(options.socketPath.c_str());
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, options.socketPath.c_str(), options.socketPath.size() + 1);
        // The unlink above removes a socket file left by an earlier run; bind fails on a path that
        // already exists.
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listenFd, 64) != 0)
            return fail("cannot listen on " + options.socketPath);
        // Stop writes to this to end a poll that may have no timeout.
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!options.clockPagePath.empty()) {
            // Step mode starts the Mac's clock at a fixed time, so that runs repeat exactly.
            const int64_t start = options.step ? 0 : RealMacNanoseconds();
            clock = std::make_unique<MacSystem::ClockPagePublisher>(options.clockPagePath,
                                                                    double(start) / 1e9);
            if (!clock->IsOpen())
                return fail("cannot publish the clock page " + options.clockPagePath);
            clockNs = start;
        } else {
            clockNs = options.step ? 0 : RealMacNanoseconds();
        }
        model.SetChangeSink([this](AudioObjectID object, const AudioObjectPropertyAddress& a) {
            Broadcast(object, a);
            // A running headset output is started again so that the driver plays at the new rate;
            // a stopped one gets the rate from UpdateRunning when it starts.
            if (a.mSelector == kAudioDevicePropertyNominalSampleRate) {
                auto it = devices.find(object);
                if (it != devices.end() && it->second->driver && it->second->running &&
                    it->second->outTotal)
                    it->second->driver->StartOutput(model.NominalRate(object));
            }
        });
        // "blob:PATH" names a descriptor file, other entries a headset family. A headset without a
        // usable audio function answers "ok 0 ...", which does not keep the server from opening.
        for (const std::string& family : options.headsets) {
            const std::string answer =
                family.rfind("blob:", 0) == 0 ? PlugBlob(family.substr(5)) : Plug(family);
            if (answer.rfind("ok", 0) != 0)
                return fail(answer);
        }
        if (options.builtins) {
            HalDeviceConfig output;
            output.name = "Built-in Output";
            output.modelUid = "HXBuiltIn:output";
            output.rates = {48000.0, 44100.0};
            output.physicalBits = 24;
            output.output = {2, 1, true, true, -64 * 256, 0};
            // Unlike a headset, the built-in devices are added without a call to PreferDefaults,
            // so they do not ask to take over from one plugged above.
            ServerDevice* out = AddDevice(output, EDeviceKind::BuiltinOutput);
            // With a file, the output is recorded there from the first cycle; without one, Deliver
            // keeps it in the ring that "save" reads.
            if (out && !options.builtinOutputWav.empty() &&
                !out->record.Open(options.builtinOutputWav, 2, 48000, 0))
                return fail("cannot write " + options.builtinOutputWav);
            HalDeviceConfig input;
            input.name = "Built-in Input";
            input.modelUid = "HXBuiltIn:input";
            input.rates = {48000.0, 44100.0};
            input.physicalBits = 24;
            input.input = {2, 1, true, false, -64 * 256, 0};
            ServerDevice* in = AddDevice(input, EDeviceKind::BuiltinInput);
            if (in && !options.builtinInputWav.empty()) {
                std::string reason;
                if (!HalReadWav(options.builtinInputWav, &in->source, &reason))
                    return fail(options.builtinInputWav + ": " + reason);
            }
        }
        // Makes the first real-time cycle due as soon as Run starts.
        nextCycleNs = MonotonicNs();
        return true;
    }

    // In real time a turn either runs the cycles that are due or polls until the next one is. In
    // step mode the loop only serves links, and cycles come from the "step" command.
    void Run() {
        while (!stopping) {
            // These commands already sit in the links' readers, so poll would not report them;
            // without this call they would wait until the link sent more bytes.
            HandleDeferredControl();
            int timeout = -1;
            if (!options.step) {
                SetClock(RealMacNanoseconds());
                const int64_t now = MonotonicNs();
                if (now >= nextCycleNs) {
                    for (auto& [id, device] : devices) {
                        if (device->running)
                            Cycle(*device);
                    }
                    Sweep();
                    // Adding to the due time, and not to `now`, keeps the average pace. If the
                    // next cycle was due at 4.5 s and it is 5.0 s, the missed ones run back to
                    // back; if it was due at 3.9 s, the schedule starts again from 5.0 s.
                    nextCycleNs += std::max<int64_t>(1000000, std::llround(Period() * 1e9));
                    if (nextCycleNs < now - 1000000000LL)
                        nextCycleNs = now;  // a stall is not made up for
                    continue;
                }
                // Rounded up, so that the loop does not spin on a wait of 0 ms.
                timeout = int((nextCycleNs - now + 999999) / 1000000);
            }
            // Two null owners stand for the listener and the eventfd, so that an index means the
            // same in both lists and the links start at 2.
            std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            std::vector<ServerLink*> owners{nullptr, nullptr};
            for (auto& link : links) {
                fds.push_back({link->fd, POLLIN, 0});
                owners.push_back(link.get());
            }
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                Accept();
            if (fds[1].revents & POLLIN) {
                // Reading resets the eventfd's counter; otherwise poll would report it again in
                // every later turn.
                uint64_t value = 0;
                [[maybe_unused]] const ssize_t got = ::read(wakeFd, &value, sizeof(value));
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0)
                    Readable(*owners[i]);
            }
            Sweep();
        }
    }

    // Closing the links while the model and the devices still exist takes back their IOProcs and
    // stops the drivers; Sweep then closes the sockets. The socket file is removed only if Open
    // got as far as making a listener.
    ~Impl() {
        for (auto& link : links)
            Close(*link);
        Sweep();
        if (listenFd >= 0) {
            ::close(listenFd);
            ::unlink(options.socketPath.c_str());
        }
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
};

CHalServer::CHalServer(HalServerOptions options) : m_impl(std::make_unique<Impl>()) {
    // Only stored here; sockets, clock and devices are made from them in Open.
    m_impl->options = std::move(options);
}

CHalServer::~CHalServer() = default;

bool CHalServer::Open(std::string* why) {
    return m_impl->Open(why);
}

void CHalServer::Run() {
    m_impl->Run();
}

// The flag is set before the write, so the loop finds it when it wakes. A cycle or step under way
// is finished first. Before Open there is no eventfd, and the flag alone makes a later Run return
// at once.
void CHalServer::Stop() {
    m_impl->stopping = true;
    const uint64_t one = 1;
    if (m_impl->wakeFd >= 0) {
        [[maybe_unused]] const ssize_t wrote = ::write(m_impl->wakeFd, &one, sizeof(one));
    }
}

// Runs on the caller's thread without a lock, so it must not overlap with Run.
std::string CHalServer::Command(const std::string& line) {
    return m_impl->Command(line);
}

}  // namespace CoreAudioServer

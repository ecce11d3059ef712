/*
 * Moves framed messages over a Unix stream socket and turns byte streams back into messages. Two
 * readers share one frame layout: HalReceive blocks until a whole message is in, while
 * CHalFrameReader takes whatever bytes have arrived and cuts messages out of them. HalConnect
 * opens a link and names its role, and HalControl runs one question and answer on top of that. A
 * length is compared with kHalWireMaxBody before a body is read out.
 */
#include "HalWire.h"

#include "platform/mac/system/Sandbox.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace CoreAudioServer {

namespace hal_wire_detail {

constexpr const char* kServerSocket = "/private/var/run/coreaudiod.sock";

// Loops because a stream socket may take only part of the buffer. MSG_NOSIGNAL turns a gone peer
// into an error return instead of a SIGPIPE.
bool WriteAll(int fd, const uint8_t* bytes, size_t count, int passFd) {
    bool first = true;
    while (count > 0) {
        iovec part{const_cast<uint8_t*>(bytes), count};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor rides on the first part; attaching it again after a partial send would
        // give the peer a second copy.
        if (first && passFd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
        }
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        first = false;
        bytes += sent;
        count -= size_t(sent);
    }
    return true;
}

// A descriptor can arrive with whichever part carries it, so each recvmsg offers control space.
// End of stream before `count` bytes is a failure, even between two messages.
bool ReadAll(int fd, uint8_t* bytes, size_t count, int* receivedFd) {
    while (count > 0) {
        iovec part{bytes, count};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
                header->cmsg_len < CMSG_LEN(sizeof(int)))
                continue;
            // Alignment padding can leave room for a second descriptor, and the kernel has already
            // installed whatever came; those not kept would leak if they were not closed.
            const size_t fds = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < fds; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                // Only the first descriptor is kept, and only when the caller wants one.
                if (receivedFd && *receivedFd < 0)
                    *receivedFd = passed;
                else
                    ::close(passed);
            }
        }
        bytes += got;
        count -= size_t(got);
    }
    return true;
}

}  // namespace hal_wire_detail

// Bounding a stream's channels before adding them keeps a huge count from wrapping the sums. The
// totals are written only on success, and `status` is left for the caller to judge.
bool HalCheckIOReady(const HalIOReady& ready, uint32_t* inTotal, uint32_t* outTotal) {
    if (ready.inStreams > kHalMaxLinkStreams || ready.outStreams > kHalMaxLinkStreams ||
        ready.maxFrames == 0 || ready.maxFrames > CHalObjectModel::kMaxFrameSize)
        return false;
    uint32_t in = 0, out = 0;
    for (uint32_t s = 0; s < ready.inStreams; ++s) {
        if (ready.inChannels[s] > CHalObjectModel::kMaxChannelsPerScope)
            return false;
        in += ready.inChannels[s];
    }
    for (uint32_t s = 0; s < ready.outStreams; ++s) {
        if (ready.outChannels[s] > CHalObjectModel::kMaxChannelsPerScope)
            return false;
        out += ready.outChannels[s];
    }
    if (in > CHalObjectModel::kMaxChannelsPerScope || out > CHalObjectModel::kMaxChannelsPerScope)
        return false;
    if (ready.blockBytes < HalIOBlockBytes(ready.maxFrames, in, out))
        return false;
    *inTotal = in;
    *outTotal = out;
    return true;
}

// Widened before multiplying, so that the product is not cut to 32 bits. 4096 frames with 1 input
// and 2 output channels need 4096 * 3 * 4 = 49152 bytes.
uint64_t HalIOBlockBytes(uint32_t maxFrames, uint32_t inTotal, uint32_t outTotal) {
    return uint64_t(maxFrames) * (uint64_t(inTotal) + outTotal) * sizeof(float);
}

std::vector<uint8_t> HalFrame(EHalWire type, const void* body, uint32_t length) {
    std::vector<uint8_t> frame(sizeof(HalWireHeader) + length);
    const HalWireHeader header{uint32_t(type), length};
    std::memcpy(frame.data(), &header, sizeof(header));
    if (length)
        std::memcpy(frame.data() + sizeof(header), body, length);
    return frame;
}

void CHalFrameReader::Append(const uint8_t* bytes, size_t count) {
    if (m_at > 0 && m_at == m_buffer.size()) {
        m_buffer.clear();
        m_at = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes, bytes + count);
}

// False means either that more bytes are needed or that the stream is bad, so the caller asks
// Bad() as well. With messages of 4 and 0 body bytes buffered, m_at goes 0, 12, 20, and the
// emptied buffer is reset.
bool CHalFrameReader::Next(EHalWire* type, std::vector<uint8_t>* body) {
    if (m_bad)
        return false;
    const size_t available = m_buffer.size() - m_at;
    if (available < sizeof(HalWireHeader))
        return false;
    HalWireHeader header{};
    std::memcpy(&header, m_buffer.data() + m_at, sizeof(header));
    // Judged from the header alone, so the reader does not wait for an oversized body to pile up
    // in m_buffer.
    if (header.length > kHalWireMaxBody) {
        m_bad = true;
        return false;
    }
    if (available < sizeof(header) + header.length)
        return false;
    const uint8_t* start = m_buffer.data() + m_at + sizeof(header);
    body->assign(start, start + header.length);
    *type = EHalWire(header.type);
    m_at += sizeof(header) + header.length;
    if (m_at == m_buffer.size()) {
        m_buffer.clear();
        m_at = 0;
    }
    return true;
}

bool HalSend(int fd, const std::vector<uint8_t>& frame, int passFd) {
    return fd >= 0 && hal_wire_detail::WriteAll(fd, frame.data(), frame.size(), passFd);
}

// *receivedFd must be negative on entry, or an arriving descriptor is closed. It may already be
// filled when the body then fails, so the caller has to look at it on false too.
bool HalReceive(int fd, EHalWire* type, std::vector<uint8_t>* body, int* receivedFd) {
    if (fd < 0)
        return false;
    HalWireHeader header{};
    if (!hal_wire_detail::ReadAll(fd, reinterpret_cast<uint8_t*>(&header), sizeof(header),
                                  receivedFd))
        return false;
    if (header.length > kHalWireMaxBody)
        return false;
    body->resize(header.length);
    if (header.length && !hal_wire_detail::ReadAll(fd, body->data(), header.length, receivedFd))
        return false;
    *type = EHalWire(header.type);
    return true;
}

std::string HalServerSocketPath() {
    if (const char* given = std::getenv("HX_MAC_AUDIO_SERVER"); given && *given)
        return given;
    std::string host;
    if (MacSystem::SandboxRootSet() &&
        MacSystem::SandboxMapPath(hal_wire_detail::kServerSocket, host))
        return host;
    return {};
}

int HalConnect(const std::string& path, EHalRole role, AudioObjectID device) {
    sockaddr_un address{};
    // sun_path needs its closing NUL, hence >= here and size() + 1 in the copy below.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    // The server closes a link whose first message is not a Hello, so it goes out before the
    // caller gets the descriptor.
    const HalHello hello{uint32_t(role), uint32_t(::getpid()), device, 0};
    if (!HalSend(fd, HalFrameOf(EHalWire::Hello, hello))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string HalControl(const std::string& path, const std::string& command) {
    const int fd = HalConnect(path, EHalRole::Control);
    if (fd < 0)
        return "error: the sound server does not answer";
    // Stays the answer when anything after the connection fails, including a command above
    // kHalMaxPayload, which is not sent.
    std::string answer = "error: the sound server closed the link";
    EHalWire type{};
    std::vector<uint8_t> body;
    if (command.size() <= kHalMaxPayload &&
        HalSend(fd, HalFrame(EHalWire::Control, command.data(), uint32_t(command.size()))) &&
        HalReceive(fd, &type, &body) && type == EHalWire::ControlReply)
        answer.assign(body.begin(), body.end());
    ::close(fd);
    return answer;
}

}  // namespace CoreAudioServer

// The session broker's protocol: the processes of one simulated Mac meet at one Unix socket
// (HX_MAC_BROKER, or the root's "/private/var/run/hx-launchd.sock"). Every message is a 4-byte
// little-endian length and a binary property-list dictionary with its "op" and the fields the
// op's row names; the decoder checks the length, the form, the op and every field's kind and
// size before anything uses it. A bad message closes the link it came on and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFRef.h>

namespace MacBroker {

constexpr size_t kMaxMessage = 1 << 20;
constexpr size_t kMaxNameLength = 1024;

// The socket path of the simulated Mac's broker (a host path), or empty without one.
std::string SocketPath();

struct Message {
    std::string op;
    CFRef<CFDictionaryRef> fields;  // the whole dictionary, "op" included

    CFTypeRef Get(const char* key) const;
    std::string String(const char* key) const;  // empty when absent
    int64_t Integer(const char* key, int64_t fallback = 0) const;
    CFDictionaryRef Dictionary(const char* key) const;
};

// Decodes one message body (without its length); false with *why set when any rule fails.
bool Decode(std::span<const uint8_t> body, Message& out, std::string* why);
// A framed message for the fields (which must hold "op"), or empty when it breaks a rule.
std::vector<uint8_t> Encode(CFDictionaryRef fields);
// Builds fields from pairs; values are CF objects (null ones are left out).
CFRef<CFDictionaryRef> Fields(std::initializer_list<std::pair<const char*, CFTypeRef>> entries);

// Cuts a byte stream into message bodies.
class FrameReader {
public:
    void Append(const uint8_t* bytes, size_t n) { m_buf.insert(m_buf.end(), bytes, bytes + n); }
    // True with the next body; false when more bytes are needed. *bad is set (and stays set)
    // for a length beyond the limit.
    bool Next(std::vector<uint8_t>& body, bool* bad);

private:
    std::vector<uint8_t> m_buf;
    size_t m_at = 0;
    bool m_bad = false;
};

}  // namespace MacBroker

#include <functional>

namespace MacBroker {

// The process's link to its broker, made at first use when the broker's socket is there.
// Sends are queued and written by the link's own thread; received messages go to the handlers
// on the link's reading thread.
class Link {
public:
    static Link& Shared();
    bool Connected();
    // False (and nothing queued) when there is no broker or the fields break a rule.
    bool Send(CFDictionaryRef fields);
    using Handler = std::function<void(const Message&)>;
    int AddHandler(Handler handler);
    void RemoveHandler(int token);
    // Called when the link closes (the broker went away or sent a bad message).
    void OnClosed(std::function<void()> fn);

    struct State;

private:
    Link() = default;
    State* m_state = nullptr;
};

}  // namespace MacBroker

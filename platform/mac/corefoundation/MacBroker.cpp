/*
 * Turns property-list dictionaries into length-prefixed binary frames and back, holding each
 * message to a table of known operations. Fields builds a dictionary, and Encode serialises it,
 * passes it through Decode as a check and puts the length in front. On the receiving side
 * FrameReader cuts the byte stream into bodies, and Decode turns a body into a Message whose
 * accessors read single fields. Both directions share the one rule table, so a new operation needs
 * a row there before it can be sent or received.
 */
#include <CoreFoundation/MacBroker.h>

#include <cstdlib>
#include <cstring>

#include <CoreFoundation/CoreFoundation.h>

#include "platform/mac/system/Sandbox.h"

namespace MacBroker {

namespace {

enum class FieldKind { String, Integer, Bool, Dictionary, Array };

// A field that is present must match kind even when required is false; required only decides
// whether its absence is an error.
struct FieldRule {
    const char* key;
    FieldKind kind;
    bool required;
};

// Decode looks up the listed fields only, so an extra key raises no error and stays in the
// message.
struct OpRule {
    const char* op;
    std::vector<FieldRule> fields;
};

// Every message of the protocol, both ways.
const std::vector<OpRule>& OpRules() {
    // Built on the first call and never freed, so references to the rules stay valid until the
    // process ends.
    static const std::vector<OpRule>* rules = new std::vector<OpRule>{
        {"register",
         {{"pid", FieldKind::Integer, true},
          {"executableName", FieldKind::String, true},
          {"bundleIdentifier", FieldKind::String, false},
          {"localizedName", FieldKind::String, false}}},
        {"observe", {{"name", FieldKind::String, true}}},
        {"unobserve", {{"name", FieldKind::String, true}}},
        {"post",
         {{"name", FieldKind::String, true},
          {"object", FieldKind::String, false},
          {"userInfo", FieldKind::Dictionary, false}}},
        {"notify",
         {{"name", FieldKind::String, true},
          {"object", FieldKind::String, false},
          {"userInfo", FieldKind::Dictionary, false}}},
        {"listApps", {{"seq", FieldKind::Integer, true}}},
        {"apps", {{"seq", FieldKind::Integer, true}, {"list", FieldKind::Array, true}}},
        {"terminate", {{"pid", FieldKind::Integer, true}}},
        {"quit", {}},
        {"activate", {{"pid", FieldKind::Integer, true}}},
        {"reopen", {}},
        {"watchWorkspace", {}},
        {"workspace", {{"event", FieldKind::String, true}, {"app", FieldKind::Dictionary, true}}},
        {"publish",
         {{"seq", FieldKind::Integer, true},
          {"type", FieldKind::String, true},
          {"domain", FieldKind::String, true},
          {"name", FieldKind::String, true},
          {"port", FieldKind::Integer, true}}},
        {"published", {{"seq", FieldKind::Integer, true}, {"name", FieldKind::String, true}}},
        {"withdraw", {{"type", FieldKind::String, true}, {"name", FieldKind::String, true}}},
        {"browse", {{"type", FieldKind::String, true}}},
        {"stopBrowse", {{"type", FieldKind::String, true}}},
        {"serviceEvent",
         {{"event", FieldKind::String, true},
          {"type", FieldKind::String, true},
          {"domain", FieldKind::String, true},
          {"name", FieldKind::String, true},
          {"moreComing", FieldKind::Bool, true}}},
        {"registerName", {{"seq", FieldKind::Integer, true}, {"name", FieldKind::String, true}, {"path", FieldKind::String, true}}},
        {"registeredName", {{"seq", FieldKind::Integer, true}, {"ok", FieldKind::Bool, true}}},
        {"lookupName", {{"seq", FieldKind::Integer, true}, {"name", FieldKind::String, true}}},
        {"lookedUpName", {{"seq", FieldKind::Integer, true}, {"found", FieldKind::Bool, true}, {"path", FieldKind::String, false}}},
        {"resolve", {{"seq", FieldKind::Integer, true}, {"type", FieldKind::String, true}, {"name", FieldKind::String, true}}},
        {"resolved",
         {{"seq", FieldKind::Integer, true},
          {"found", FieldKind::Bool, true},
          {"host", FieldKind::String, false},
          {"port", FieldKind::Integer, false}}},
    };
    return *rules;
}

// v must not be null; Decode deals with absent fields before calling this.
bool KindMatches(CFTypeRef v, FieldKind kind) {
    CFTypeID t = CFGetTypeID(v);
    switch (kind) {
    case FieldKind::String:
        // The limit counts UTF-16 units, not UTF-8 bytes.
        return t == CFStringGetTypeID() && CFStringGetLength(static_cast<CFStringRef>(v)) <= CFIndex(kMaxNameLength);
    case FieldKind::Integer:
        // A real such as 80.0 is refused although its value is whole.
        return t == CFNumberGetTypeID() && !CFNumberIsFloatType(static_cast<CFNumberRef>(v));
    case FieldKind::Bool:
        return t == CFBooleanGetTypeID();
    // Only the container's own type is checked here and for arrays; whoever reads the entries must
    // check them.
    case FieldKind::Dictionary:
        return t == CFDictionaryGetTypeID();
    case FieldKind::Array:
        return t == CFArrayGetTypeID();
    }
    return false;
}

std::string Utf8(CFStringRef s) {
    if (!s) {
        return {};
    }
    // Worst-case size for this many UTF-16 units, plus one byte for the terminator.
    CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string buf(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, buf.data(), max, kCFStringEncodingUTF8)) {
        return {};
    }
    // Cuts the unused tail of the worst-case buffer at the terminator.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

}  // namespace

// A non-empty environment variable wins. Otherwise the path is mapped through the sandbox root, if
// one is set, and an empty result means there is no socket to use.
std::string SocketPath() {
    if (const char* env = std::getenv("HX_MAC_BROKER"); env && *env) {
        return env;
    }
    std::string host;
    if (MacSystem::SandboxRootSet() && MacSystem::SandboxMapPath("/private/var/run/hx-launchd.sock", host)) {
        return host;
    }
    return {};
}

// The result is borrowed from fields: do not release it, and do not use it after the message is
// gone. Null means an absent key or a message without a dictionary.
CFTypeRef Message::Get(const char* key) const {
    CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    return fields ? CFDictionaryGetValue(fields, k) : nullptr;
}

// An absent field and one of another type both give an empty string.
std::string Message::String(const char* key) const {
    CFTypeRef v = Get(key);
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? Utf8(static_cast<CFStringRef>(v)) : std::string();
}

// The fallback is returned for an absent field and for a value that is not a number.
int64_t Message::Integer(const char* key, int64_t fallback) const {
    CFTypeRef v = Get(key);
    int64_t out = fallback;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &out);
    }
    return out;
}

// Borrowed like the result of Get, so retain it to keep it longer than the message.
CFDictionaryRef Message::Dictionary(const char* key) const {
    CFTypeRef v = Get(key);
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

// Writes to out only on success, so a failed call leaves the caller's message as it was. The
// reason is optional: why may be null.
bool Decode(std::span<const uint8_t> body, Message& out, std::string* why) {
    auto fail = [&](const char* w) {
        if (why) {
            *why = w;
        }
        return false;
    };
    // Checked first, so an oversized body is neither copied nor parsed.
    if (body.size() > kMaxMessage) {
        return fail("message too long");
    }
    CFRef<CFDataRef> data(CFDataCreate(nullptr, body.data(), static_cast<CFIndex>(body.size())));
    CFPropertyListFormat format = 0;
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, data, 0, &format, nullptr));
    // The parser also reads other property-list formats such as XML, so the format it reports has
    // to be compared too.
    if (!plist || format != kCFPropertyListBinaryFormat_v1_0 || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        return fail("not a binary property-list dictionary");
    }
    Message m;
    // Hands the one reference over from plist to the message, so it is released once.
    m.fields.reset(static_cast<CFDictionaryRef>(plist.release()));
    CFTypeRef op = m.Get("op");
    if (!op || CFGetTypeID(op) != CFStringGetTypeID()) {
        return fail("no op");
    }
    m.op = Utf8(static_cast<CFStringRef>(op));
    const OpRule* rule = nullptr;
    for (const OpRule& r : OpRules()) {
        if (m.op == r.op) {
            rule = &r;
        }
    }
    if (!rule) {
        return fail("unknown op");
    }
    // A "post" with just a name passes, one without a name fails, and so does one whose object is
    // an integer.
    for (const FieldRule& f : rule->fields) {
        CFTypeRef v = m.Get(f.key);
        if (!v) {
            if (f.required) {
                return fail("a required field is missing");
            }
            continue;
        }
        if (!KindMatches(v, f.kind)) {
            return fail("a field of the wrong kind or size");
        }
    }
    out = std::move(m);
    return true;
}

// Returns a 4-byte little-endian length followed by the body, or an empty vector on any failure.
std::vector<uint8_t> Encode(CFDictionaryRef fields) {
    CFRef<CFDataRef> data(CFPropertyListCreateData(nullptr, fields, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    if (!data || static_cast<size_t>(CFDataGetLength(data)) > kMaxMessage) {
        return {};
    }
    Message check;
    // Applying the receiver's rules here means a malformed message fails at the sender.
    if (!Decode(std::span<const uint8_t>(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data))), check,
                nullptr)) {
        return {};
    }
    auto n = static_cast<uint32_t>(CFDataGetLength(data));
    // A body of 300 bytes (0x12C) starts with 2C 01 00 00.
    std::vector<uint8_t> out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 24)};
    out.insert(out.end(), CFDataGetBytePtr(data), CFDataGetBytePtr(data) + n);
    return out;
}

CFRef<CFDictionaryRef> Fields(std::initializer_list<std::pair<const char*, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : entries) {
        // Null values are left out, so a caller can list an optional field without testing it
        // first.
        if (v) {
            CFRef<CFStringRef> key(CFStringCreateWithCString(nullptr, k, kCFStringEncodingUTF8));
            CFDictionarySetValue(d, key, v);
        }
    }
    return CFRef<CFDictionaryRef>(d);
}

// Call it until it returns false. False with *bad unset means that more bytes are needed; once
// *bad is set the reader stays bad, because the start of the next frame can no longer be found.
bool FrameReader::Next(std::vector<uint8_t>& body, bool* bad) {
    if (m_bad) {
        *bad = true;
        return false;
    }
    *bad = false;
    if (m_buf.size() - m_at < 4) {
        return false;
    }
    uint32_t n = static_cast<uint32_t>(m_buf[m_at]) | (static_cast<uint32_t>(m_buf[m_at + 1]) << 8) |
                 (static_cast<uint32_t>(m_buf[m_at + 2]) << 16) | (static_cast<uint32_t>(m_buf[m_at + 3]) << 24);
    // Tested before waiting for the body, so a huge length does not make the reader collect data
    // for it.
    if (n > kMaxMessage) {
        m_bad = true;
        *bad = true;
        return false;
    }
    // With 10 bytes left and a length of 8, only 6 body bytes are there; m_at stays put and the
    // header is read again next time.
    if (m_buf.size() - m_at - 4 < n) {
        return false;
    }
    body.assign(m_buf.begin() + static_cast<std::ptrdiff_t>(m_at + 4),
                m_buf.begin() + static_cast<std::ptrdiff_t>(m_at + 4 + n));
    m_at += 4 + n;
    // Erasing moves the remaining bytes, so it waits until the used part is over 64 KiB and more
    // than half the buffer. With m_at at 70000, a buffer of 100000 is compacted and one of 200000
    // is not.
    if (m_at > 65536 && m_at * 2 > m_buf.size()) {
        m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_at));
        m_at = 0;
    }
    return true;
}

}  // namespace MacBroker

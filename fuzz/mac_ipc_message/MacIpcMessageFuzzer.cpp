// The session broker's message decoder over fuzzed link bytes: the framing (lengths, the
// limit) and each message's form, op and fields. What decodes must encode again and decode to
// the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacBroker.h>

namespace {
void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MacBroker::FrameReader frames;
    // In two pieces, as a socket may deliver them.
    size_t half = size / 2;
    frames.Append(data, half);
    std::vector<uint8_t> body;
    bool bad = false;
    int messages = 0;
    for (int round = 0; round < 2 && !bad; ++round) {
        while (frames.Next(body, &bad)) {
            MacBroker::Message m;
            if (!MacBroker::Decode(body, m, nullptr)) {
                bad = true;
                break;
            }
            ++messages;
            std::vector<uint8_t> again = MacBroker::Encode(m.fields);
            Require(again.size() > 4, "a decoded message could not be encoded");
            MacBroker::Message back;
            Require(MacBroker::Decode(std::span<const uint8_t>(again.data() + 4, again.size() - 4), back, nullptr),
                    "an encoded message did not decode");
            Require(back.op == m.op && CFEqual(back.fields, m.fields), "a message changed on the way");
        }
        if (round == 0) {
            frames.Append(data + half, size - half);
        }
    }
    (void)messages;
    return 0;
}

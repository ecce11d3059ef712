// The decoders of the Mac's process links over fuzzed bytes: the session broker's framing
// (lengths, the limit) and messages (form, op, fields), which must encode again unchanged;
// and the Distributed-Objects request decoder of the serving side, against a root object whose
// selector table has every kind of argument the settings link sends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacBroker.h>
#include <Foundation/Foundation.h>

namespace {
class CFuzzRoot : public NSObject {
    NS_CLASS(CFuzzRoot, NSObject)
public:
    bool isAlive() { return true; }
    int32_t SetSetting_withLongValue(int32_t id, int64_t v) { return id ^ static_cast<int32_t>(v); }
    int32_t SetSetting_withFloatValue(int32_t id, float v) { return id + (v > 0 ? 1 : 0); }
    NSRef<NSArray> getVuMeterArray(NSArray* ids) { return ids ? NSArray::arrayWithArray(ids) : NSArray::array(); }
    int32_t getVuMeterChannel_energy(int32_t id, float* e) {
        *e = static_cast<float>(id);
        return 0;
    }
    int32_t Load3DBase(NSByteRun b) {
        uint32_t sum = 0;
        for (uint64_t i = 0; i < b.count; ++i) {
            sum += static_cast<const uint8_t*>(b.bytes)[i];  // every declared byte must be there
        }
        return static_cast<int32_t>(sum);
    }
    void SetApplicationName(NSString* name) { m_name = name ? name->Text() : ""; }
    std::string m_name;
};
const NSMethod kFuzzRootMethods[] = {
    NSMethodRow<&CFuzzRoot::isAlive>("isAlive"),
    NSMethodRow<&CFuzzRoot::SetSetting_withLongValue>("SetSetting:withLongValue:"),
    NSMethodRow<&CFuzzRoot::SetSetting_withFloatValue>("SetSetting:withFloatValue:"),
    NSMethodRow<&CFuzzRoot::getVuMeterArray>("getVuMeterArray:"),
    NSMethodRow<&CFuzzRoot::getVuMeterChannel_energy>("getVuMeterChannel:energy:"),
    NSMethodRow<&CFuzzRoot::Load3DBase>("Load3DBase:"),
    NSMethodRow<&CFuzzRoot::SetApplicationName>("SetApplicationName:"),
};
}  // namespace

NS_DEFINE_CLASS_METHODS(CFuzzRoot, NSObject, "Fuzz_CFuzzRoot", kFuzzRootMethods)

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

    // The same bytes as one Distributed-Objects request body.
    static CFuzzRoot* root = new CFuzzRoot;
    bool badRequest = false;
    std::vector<uint8_t> reply = NSConnectionServeRequest(root, std::span<const uint8_t>(data, size), &badRequest);
    Require(badRequest == reply.empty(), "a request gave both a reply and a refusal, or neither");
    // Its reply decodes on the calling side; and the fuzzed bytes as a reply to a call with a
    // float result by reference.
    float energy = 0;
    NSValueSlot callArgs[] = {NSArg(int32_t(2)), NSArg(&energy)};
    NSValueSlot result;
    NSRef<NSObject> object;
    if (reply.size() > 4) {
        NSConnectionReply r = NSConnectionDecodeReply(std::span<const uint8_t>(reply.data() + 4, reply.size() - 4), -1,
                                                      callArgs, &result, &object);
        Require(r != NSConnectionReply::Malformed, "a reply of the serving side did not decode");
    }
    for (int64_t seq : {int64_t(1), int64_t(2), int64_t(4)}) {
        NSConnectionDecodeReply(std::span<const uint8_t>(data, size), seq, callArgs, &result, &object);
    }
    return 0;
}

// The requests that a process's CoreAudio client library sends to the sound server over its
// socket, and the server's answers. A request is a fixed header, the qualifier and the data; its
// length, the sizes it declares and its operation are checked before the object model sees it.
#pragma once

#include "HalObjectModel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace CoreAudioServer {

enum class EHalOperation : uint32_t {
    HasProperty = 1,
    IsPropertySettable = 2,
    GetPropertyDataSize = 3,
    GetPropertyData = 4,
    SetPropertyData = 5,
    // The IOProcs the server knows for 'suse': the qualifier is the IOProc's 8-byte id.
    AddIOProc = 6,
    RemoveIOProc = 7,
    // What the object is: the answer's size is 0 (none), 1 (the system), 2 (a device) or
    // 3 (a stream).
    ObjectKind = 8,
};

struct HalRequestHeader {
    uint32_t operation;
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    AudioObjectPropertyElement element;
    uint32_t qualifierSize;
    uint32_t dataSize;  // bytes that follow the qualifier
    uint32_t capacity;  // GetPropertyData: the caller's buffer size
};
static_assert(sizeof(HalRequestHeader) == 32);

struct HalReplyHeader {
    OSStatus status;
    uint32_t size;  // bytes that follow; for a size query or a flag, the answer itself
};
static_assert(sizeof(HalReplyHeader) == 8);

constexpr uint32_t kHalMaxPayload = 64 * 1024;

// Serves one request: the reply is a header and, for GetPropertyData, the data. CFString
// properties travel as UTF-8 text. A malformed request is answered with a status and changes
// nothing.
void HalServeRequest(CHalObjectModel& model, const uint8_t* request, size_t length,
                     std::vector<uint8_t>& reply);

// Builds a request (the client library's side).
std::vector<uint8_t> HalBuildRequest(const HalRequestHeader& header, const void* qualifier,
                                     const void* data);

// Checks a reply from the server against the request it answers: true and the status, size and
// payload when it is well formed.
bool HalParseReply(const uint8_t* reply, size_t length, const HalRequestHeader& request,
                   HalReplyHeader* header, const uint8_t** payload);

}  // namespace CoreAudioServer

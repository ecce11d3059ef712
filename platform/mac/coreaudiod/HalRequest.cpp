/*
 * Answers one property request at a time against the object model, and gives the client the
 * matching code to build a request and check a reply. A request passes a length and size check, is
 * split into qualifier and data, and is dispatched on its operation to the model; one helper
 * writes the replies. Strings take a detour: the model hands out a CFString object, which means
 * nothing in another process, so its text is sent instead. No state is kept here between requests.
 */
#include "HalRequest.h"

#include <cstring>

namespace CoreAudioServer {

namespace {

bool IsStringSelector(AudioObjectPropertySelector selector) {
    return selector == kAudioObjectPropertyName || selector == kAudioDevicePropertyModelUID;
}

// Size and length are separate because a flag, a size query or an object kind puts its answer in
// the header's size and sends no bytes after it. Property data passes the same number for both,
// which HalParseReply insists on.
void PutReply(std::vector<uint8_t>& reply, OSStatus status, uint32_t size, const void* payload,
              uint32_t length) {
    HalReplyHeader header{status, size};
    reply.resize(sizeof(header) + length);
    std::memcpy(reply.data(), &header, sizeof(header));
    if (length != 0)
        std::memcpy(reply.data() + sizeof(header), payload, length);
}

}  // namespace

void HalServeRequest(CHalObjectModel& model, const uint8_t* request, size_t length,
                     std::vector<uint8_t>& reply) {
    HalRequestHeader header{};
    if (request == nullptr || length < sizeof(header)) {
        PutReply(reply, kAudioHardwareBadPropertySizeError, 0, nullptr, 0);
        return;
    }
    std::memcpy(&header, request, sizeof(header));
    // Each declared size is capped, and the sum is done in size_t, so it cannot wrap. The length
    // must match exactly: an 8-byte qualifier and 4 bytes of data need 32 + 8 + 4 = 44 bytes, and
    // 43 or 45 are refused.
    if (header.qualifierSize > kHalMaxPayload || header.dataSize > kHalMaxPayload ||
        header.capacity > kHalMaxPayload ||
        length != sizeof(header) + size_t(header.qualifierSize) + header.dataSize) {
        PutReply(reply, kAudioHardwareBadPropertySizeError, 0, nullptr, 0);
        return;
    }
    const uint8_t* qualifier = header.qualifierSize ? request + sizeof(header) : nullptr;
    const uint8_t* data =
        header.dataSize ? request + sizeof(header) + header.qualifierSize : nullptr;
    const AudioObjectPropertyAddress address{header.selector, header.scope, header.element};

    switch (static_cast<EHalOperation>(header.operation)) {
        case EHalOperation::HasProperty:
            PutReply(reply, kAudioHardwareNoError,
                     model.HasProperty(header.object, address) ? 1 : 0, nullptr, 0);
            return;
        case EHalOperation::IsPropertySettable: {
            bool settable = false;
            const OSStatus status = model.IsPropertySettable(header.object, address, &settable);
            PutReply(reply, status, settable ? 1 : 0, nullptr, 0);
            return;
        }
        case EHalOperation::GetPropertyDataSize: {
            uint32_t size = 0;
            const OSStatus status = model.GetPropertyDataSize(
                header.object, address, header.qualifierSize, qualifier, &size);
            // For a string the model's data is an object reference, so the string is fetched and
            // measured here. The answer is the worst case for its length plus one for a
            // terminator, which can exceed the bytes a later GetPropertyData returns.
            if (status == kAudioHardwareNoError && IsStringSelector(header.selector)) {
                // The text's length in UTF-8, which the client turns back into a string object.
                std::vector<uint8_t> slot(sizeof(CFStringRef));
                uint32_t ioSize = uint32_t(slot.size());
                if (model.GetPropertyData(header.object, address, header.qualifierSize, qualifier,
                                          &ioSize, slot.data()) == kAudioHardwareNoError) {
                    CFStringRef text = nullptr;
                    std::memcpy(&text, slot.data(), sizeof(text));
                    const CFIndex maxLength = CFStringGetMaximumSizeForEncoding(
                        CFStringGetLength(text), kCFStringEncodingUTF8);
                    size = uint32_t(maxLength + 1);
                    CFRelease(text);
                }
            }
            PutReply(reply, status, status == kAudioHardwareNoError ? size : 0, nullptr, 0);
            return;
        }
        case EHalOperation::GetPropertyData: {
            if (IsStringSelector(header.selector)) {
                std::vector<uint8_t> slot(sizeof(CFStringRef));
                uint32_t ioSize = uint32_t(slot.size());
                const OSStatus status = model.GetPropertyData(
                    header.object, address, header.qualifierSize, qualifier, &ioSize, slot.data());
                if (status != kAudioHardwareNoError) {
                    PutReply(reply, status, 0, nullptr, 0);
                    return;
                }
                CFStringRef text = nullptr;
                std::memcpy(&text, slot.data(), sizeof(text));
                std::vector<char> utf8(size_t(CFStringGetMaximumSizeForEncoding(
                                           CFStringGetLength(text), kCFStringEncodingUTF8)) +
                                       1);
                const bool ok = CFStringGetCString(text, utf8.data(), CFIndex(utf8.size()),
                                                   kCFStringEncodingUTF8);
                // Released before the checks below, so that refusal and success alike leave no
                // reference behind.
                CFRelease(text);
                const uint32_t used = ok ? uint32_t(std::strlen(utf8.data())) : 0;
                // The terminator is neither counted nor sent: a 5-letter ASCII name fits a
                // capacity of 5. With a capacity of 4 it is refused rather than cut short.
                if (!ok || used > header.capacity) {
                    PutReply(
                        reply,
                        ok ? kAudioHardwareBadPropertySizeError : kAudioHardwareUnspecifiedError, 0,
                        nullptr, 0);
                    return;
                }
                PutReply(reply, kAudioHardwareNoError, used, utf8.data(), used);
                return;
            }
            // Guards the copy below, since the buffer is only as large as the capacity.
            if (header.dataSize > header.capacity) {
                PutReply(reply, kAudioHardwareBadPropertySizeError, 0, nullptr, 0);
                return;
            }
            // The caller's buffer: what it passed in (a stream usage names its IOProc), then
            // zeroes.
            std::vector<uint8_t> buffer(header.capacity ? header.capacity : 1, 0);
            if (data)
                std::memcpy(buffer.data(), data, header.dataSize);
            // Goes in as the room available and comes back as the bytes used. The spare byte that
            // a zero capacity gets is not counted.
            uint32_t ioSize = header.capacity;
            const OSStatus status = model.GetPropertyData(
                header.object, address, header.qualifierSize, qualifier, &ioSize, buffer.data());
            // A size above the capacity would make PutReply read past the buffer, so it becomes an
            // error even when the status was good.
            if (status != kAudioHardwareNoError || ioSize > header.capacity) {
                PutReply(reply,
                         status != kAudioHardwareNoError ? status : kAudioHardwareUnspecifiedError,
                         0, nullptr, 0);
                return;
            }
            PutReply(reply, kAudioHardwareNoError, ioSize, buffer.data(), ioSize);
            return;
        }
        case EHalOperation::SetPropertyData: {
            const OSStatus status = model.SetPropertyData(
                header.object, address, header.qualifierSize, qualifier, header.dataSize, data);
            PutReply(reply, status, 0, nullptr, 0);
            return;
        }
        case EHalOperation::AddIOProc:
        case EHalOperation::RemoveIOProc: {
            uint64_t procId = 0;
            // The exact size check also guarantees that the qualifier is not null for the copy
            // that follows.
            if (header.qualifierSize != sizeof(procId) || header.dataSize != 0) {
                PutReply(reply, kAudioHardwareBadPropertySizeError, 0, nullptr, 0);
                return;
            }
            std::memcpy(&procId, qualifier, sizeof(procId));
            // Checked apart so that an unknown device gets its own status; a false from the model
            // for a known device is reported as an illegal operation.
            if (!model.IsDevice(header.object)) {
                PutReply(reply, kAudioHardwareBadDeviceError, 0, nullptr, 0);
                return;
            }
            const bool done =
                static_cast<EHalOperation>(header.operation) == EHalOperation::AddIOProc
                    ? model.AddIOProc(header.object, procId)
                    : model.RemoveIOProc(header.object, procId);
            PutReply(reply, done ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError, 0,
                     nullptr, 0);
            return;
        }
        case EHalOperation::ObjectKind: {
            // An unknown id is an answer, not an error: kind stays 0 and the status is still good.
            uint32_t kind = 0;
            if (header.object == kAudioObjectSystemObject)
                kind = 1;
            else if (model.IsDevice(header.object))
                kind = 2;
            else if (model.IsStream(header.object))
                kind = 3;
            PutReply(reply, kAudioHardwareNoError, kind, nullptr, 0);
            return;
        }
    }
    // Every case above returns, so only an operation number outside the enum gets here.
    PutReply(reply, kAudioHardwareIllegalOperationError, 0, nullptr, 0);
}

// The header's two sizes decide how many bytes are copied, so they must match the buffers behind
// the pointers. The size limit is not applied here; the server refuses a part above
// kHalMaxPayload.
std::vector<uint8_t> HalBuildRequest(const HalRequestHeader& header, const void* qualifier,
                                     const void* data) {
    std::vector<uint8_t> request(sizeof(header) + size_t(header.qualifierSize) + header.dataSize);
    std::memcpy(request.data(), &header, sizeof(header));
    if (header.qualifierSize)
        std::memcpy(request.data() + sizeof(header), qualifier, header.qualifierSize);
    if (header.dataSize)
        std::memcpy(request.data() + sizeof(header) + header.qualifierSize, data, header.dataSize);
    return request;
}

// On success the payload points into the reply, so it lasts only as long as that buffer, and it is
// null when no bytes follow the header. The header is filled in before the consistency checks, so
// it must not be used when the result is false.
bool HalParseReply(const uint8_t* reply, size_t length, const HalRequestHeader& request,
                   HalReplyHeader* header, const uint8_t** payload) {
    if (reply == nullptr || header == nullptr || payload == nullptr ||
        length < sizeof(HalReplyHeader))
        return false;
    std::memcpy(header, reply, sizeof(*header));
    const size_t carried = length - sizeof(HalReplyHeader);
    *payload = carried ? reply + sizeof(HalReplyHeader) : nullptr;
    if (static_cast<EHalOperation>(request.operation) == EHalOperation::GetPropertyData) {
        // The data never exceeds the caller's buffer and is exactly what the header says.
        if (header->status != kAudioHardwareNoError)
            return carried == 0 && header->size == 0;
        return header->size == carried && carried <= request.capacity;
    }
    // The other operations answer in the status and size alone, so trailing bytes mark the reply
    // as malformed.
    return carried == 0;
}

}  // namespace CoreAudioServer

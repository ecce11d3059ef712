/*
 * Exchanges archived dictionaries with a peer over a pair of Core Foundation streams. An Init
 * method stores the target (a host and port, an accepted socket or a net service), and Connect
 * turns it into streams, waiting for the service to resolve first if it must. From then on the run
 * loop of the connecting thread drives the work: read events fill an incoming buffer that is cut
 * into length-prefixed packets for the delegate, and write events drain an outgoing buffer. Close
 * undoes all of this and belongs on that same thread, because it unschedules the streams from the
 * current run loop.
 */
#include "mac/settings/link/HBConnection.h"

#include <unistd.h>

#include <Foundation/NSPropertyList.h>
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSString.h>

#include "mac/common/Log.h"
#include "mac/settings/link/HvSetNetworkPacket.h"

NS_DEFINE_CLASS(CHBConnection, NSObject, "TervelAudioPlugin_CHBConnection")

namespace {

constexpr CFIndex kReadChunkSize = 1024;
// In seconds. When it runs out, the service reports through netService_didNotResolve.
constexpr NSTimeInterval kResolveTimeout = 5.0;
// Both streams share this mask; each handler lets the events it has no case for fall to its
// default.
constexpr CFOptionFlags kConnectionStreamEvents =
    kCFStreamEventOpenCompleted | kCFStreamEventHasBytesAvailable | kCFStreamEventCanAcceptBytes |
    kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered;
const EResult kConnectionNotPossible = static_cast<EResult>(25);

// The stream API calls plain functions, so the connection travels in info, where
// SetupSocketStreams put it.
void ReadStreamEventHandler(CFReadStreamRef, CFStreamEventType event, void* info) {
    static_cast<CHBConnection*>(info)->ReadStreamHandleEvent(event);
}

void WriteStreamEventHandler(CFWriteStreamRef, CFStreamEventType event, void* info) {
    static_cast<CHBConnection*>(info)->WriteStreamHandleEvent(event);
}

}  // namespace

CHBConnection::CHBConnection() {
    Clean();
}

CHBConnection::~CHBConnection() {
    Close();
}

CHBConnection* CHBConnection::InitWithHostAddress_andPort(NSString* host, int32_t port) {
    Clean();
    m_pstrhost = host;
    m_iport = port;
    return this;
}

// The connection takes charge of the handle: Close closes it unless the streams have taken it
// over.
CHBConnection* CHBConnection::InitWithNativeSocketHandle(CFSocketNativeHandle handle) {
    Clean();
    m_connectedSocketHandle = handle;
    return this;
}

// A service that already knows its host name is reduced to host and port here; otherwise it is
// kept for Connect to resolve.
CHBConnection* CHBConnection::InitWithNetService(NSNetService* service) {
    Clean();
    if (service && service->hostName()) {
        return InitWithHostAddress_andPort(service->hostName(),
                                           static_cast<int32_t>(service->port()));
    }
    m_pnetService = service;
    return this;
}

// Forgets state without releasing streams or closing a socket, so whatever is open must go through
// Close first. The value -1 marks both "no socket" and "no packet length read yet", since 0 is
// valid for each. The delegate is left in place.
void CHBConnection::Clean() {
    m_readStream = nullptr;
    m_writeStream = nullptr;
    m_breadStreamOpen = false;
    m_bwriteStreamOpen = false;
    m_pincomingDataBuffer.reset();
    m_poutgoingDataBuffer.reset();
    m_pnetService.reset();
    m_ipacketBodySize = -1;
    m_pstrhost.reset();
    m_connectedSocketHandle = -1;
    m_bstreamsOwnSocket = false;
}

// Tries the targets in a fixed order: host, socket, then service. A failed setup runs Close, which
// also forgets the target, so an Init method is needed before another try.
EResult CHBConnection::Connect() {
    static const char* const kFunction = "-[TervelAudioPlugin_CHBConnection Connect]";
    if (m_readStream || m_writeStream) {
        return Common::NewError(kFunction, eResult_InvalidOperation,
                                "The connection is already made");
    }
    if (m_pstrhost) {
        CFStringRef host = NSStringCreateCFString(m_pstrhost);
        // A port outside 1 to 65535, such as 70000, leaves both streams null, and
        // SetupSocketStreams turns that into the error.
        if (m_iport > 0 && m_iport <= 0xFFFF) {
            CFStreamCreatePairWithSocketToHost(nullptr, host, static_cast<UInt32>(m_iport),
                                               &m_readStream, &m_writeStream);
        }
        if (host) {
            CFRelease(host);
        }
        return SetupSocketStreams();
    }
    if (m_connectedSocketHandle != -1) {
        CFStreamCreatePairWithSocket(nullptr, m_connectedSocketHandle, &m_readStream,
                                     &m_writeStream);
        return SetupSocketStreams();
    }
    // The service has learned its host name since Init. The second call to Connect takes the host
    // branch, so this recursion goes one level deep.
    if (m_pnetService && m_pnetService->hostName()) {
        m_pstrhost = m_pnetService->hostName();
        m_iport = static_cast<int32_t>(m_pnetService->port());
        m_pnetService.reset();
        return Connect();
    }
    if (m_pnetService) {
        // Its answers come to this thread's run loop.
        m_pnetService->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
        m_pnetService->setDelegate(this);
        m_pnetService->resolveWithTimeout(kResolveTimeout);
        // Success here means just that resolving has begun. The outcome arrives later in one of
        // the two netService callbacks, and a failure then goes to the delegate.
        return eResult_NoError;
    }
    return Common::NewError(kFunction, kConnectionNotPossible, "Connection is not possible");
}

EResult CHBConnection::SetupSocketStreams() {
    if (!m_readStream || !m_writeStream) {
        Close();
        return Common::NewError("-[TervelAudioPlugin_CHBConnection SetupSocketStreams]",
                                kConnectionNotPossible, "Connection is not possible");
    }
    m_pincomingDataBuffer = NSMutableData::data();
    m_poutgoingDataBuffer = NSMutableData::data();
    // Closing the streams now closes the socket too. The flag set below keeps Close from closing
    // the descriptor a second time, when its number might already belong to something else.
    CFReadStreamSetProperty(m_readStream, kCFStreamPropertyShouldCloseNativeSocket, kCFBooleanTrue);
    CFWriteStreamSetProperty(m_writeStream, kCFStreamPropertyShouldCloseNativeSocket,
                             kCFBooleanTrue);
    m_bstreamsOwnSocket = true;
    // With no retain callback, the streams hold a bare pointer to this object. Close must
    // therefore detach the clients before the object goes away, and the destructor relies on that.
    CFStreamClientContext context{0, this, nullptr, nullptr, nullptr};
    CFReadStreamSetClient(m_readStream, kConnectionStreamEvents, &ReadStreamEventHandler, &context);
    CFWriteStreamSetClient(m_writeStream, kConnectionStreamEvents, &WriteStreamEventHandler,
                           &context);
    // Clients and run loop are set before opening, so the open is completed in the background and
    // its events reach the handlers.
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFReadStreamScheduleWithRunLoop(m_readStream, rl, kCFRunLoopCommonModes);
    CFWriteStreamScheduleWithRunLoop(m_writeStream, rl, kCFRunLoopCommonModes);
    const bool readOpened = CFReadStreamOpen(m_readStream);
    const bool writeOpened = CFWriteStreamOpen(m_writeStream);
    // True from both calls may mean no more than that opening has started; the OpenCompleted
    // events confirm it.
    if (readOpened && writeOpened) {
        return eResult_NoError;
    }
    Close();
    return Common::NewError("-[TervelAudioPlugin_CHBConnection SetupSocketStreams]",
                            eResult_InvalidOperation, nullptr);
}

// May be called repeatedly, since Clean leaves nothing for a second call to release. Each stream
// loses its client first, so no event can arrive for a connection being torn down.
void CHBConnection::Close() {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    if (m_readStream) {
        CFReadStreamSetClient(m_readStream, kCFStreamEventNone, nullptr, nullptr);
        CFReadStreamUnscheduleFromRunLoop(m_readStream, rl, kCFRunLoopCommonModes);
        CFReadStreamClose(m_readStream);
        CFRelease(m_readStream);
        m_readStream = nullptr;
    }
    if (m_writeStream) {
        CFWriteStreamSetClient(m_writeStream, kCFStreamEventNone, nullptr, nullptr);
        CFWriteStreamUnscheduleFromRunLoop(m_writeStream, rl, kCFRunLoopCommonModes);
        CFWriteStreamClose(m_writeStream);
        CFRelease(m_writeStream);
        m_writeStream = nullptr;
    }
    // An accepted socket that no stream took over is closed here.
    if (m_connectedSocketHandle != -1 && !m_bstreamsOwnSocket) {
        ::close(m_connectedSocketHandle);
    }
    // The service may outlive this object, so its delegate is cleared before it is stopped.
    if (m_pnetService) {
        m_pnetService->setDelegate(nullptr);
        m_pnetService->stop();
    }
    Clean();
}

// The delegate is told after Close, so it meets a connection with no streams or buffers, and
// SendNetworkPacket called from there drops its packet.
void CHBConnection::CloseAndTell(bool terminated) {
    NSRef<CHBConnection> keep(this);  // the delegate may let the connection go
    CHBConnectionDelegate* delegate = m_delegate;
    Close();
    if (delegate) {
        if (terminated) {
            delegate->ConnectionTerminated(this);
        } else {
            delegate->ConnectionAttemptFailed(this);
        }
    }
}

void CHBConnection::ReadStreamHandleEvent(CFStreamEventType event) {
    NSRef<CHBConnection> keep(this);
    switch (event) {
        case kCFStreamEventOpenCompleted:
            m_breadStreamOpen = true;
            break;
        case kCFStreamEventHasBytesAvailable:
            ReadFromStreamIntoIncomingBuffer();
            break;
        case kCFStreamEventErrorOccurred:
        case kCFStreamEventEndEncountered:
            // IsOpen() is evaluated before Close resets the open flags. It separates the loss of a
            // working connection from an attempt that never succeeded.
            CloseAndTell(IsOpen());
            break;
        default:
            break;
    }
}

void CHBConnection::WriteStreamHandleEvent(CFStreamEventType event) {
    NSRef<CHBConnection> keep(this);
    switch (event) {
        case kCFStreamEventOpenCompleted:
            m_bwriteStreamOpen = true;
            WriteOutgoingBufferToStream();
            break;
        case kCFStreamEventCanAcceptBytes:
            WriteOutgoingBufferToStream();
            break;
        case kCFStreamEventErrorOccurred:
        case kCFStreamEventEndEncountered:
            CloseAndTell(IsOpen());
            break;
        default:
            break;
    }
}

void CHBConnection::ReadFromStreamIntoIncomingBuffer() {
    if (!m_readStream || !m_pincomingDataBuffer) {
        return;
    }
    NSRef<CHBConnection> keep(this);
    UInt8 chunk[kReadChunkSize];
    // A read with nothing available would block the run loop, hence the check before each chunk.
    // Zero means the end of the stream and a negative count an error; both end the connection.
    while (m_readStream && CFReadStreamHasBytesAvailable(m_readStream)) {
        const CFIndex n = CFReadStreamRead(m_readStream, chunk, kReadChunkSize);
        if (n <= 0) {
            CloseAndTell(true);
            return;
        }
        m_pincomingDataBuffer->appendBytes_length(chunk, static_cast<NSUInteger>(n));
    }
    DeliverCompletePackets();
}

// Feeds bytes that did not come from the read stream into the same packet cutting, and works
// without a stream because it creates the buffer if needed.
void CHBConnection::ReceiveBytes(const uint8_t* bytes, size_t length) {
    if (!m_pincomingDataBuffer) {
        m_pincomingDataBuffer = NSMutableData::data();
    }
    m_pincomingDataBuffer->appendBytes_length(bytes, length);
    DeliverCompletePackets();
}

// Packets may arrive split or joined, so progress is kept between calls in m_ipacketBodySize. Say
// the length reads 300 and 200 body bytes are there: the method returns with 300 remembered. When
// 150 more arrive, 300 are decoded and the remaining 50 start the next length field.
void CHBConnection::DeliverCompletePackets() {
    NSRef<CHBConnection> keep(this);
    while (m_pincomingDataBuffer) {
        // Fetched anew on each pass, because the delegate may close the connection during
        // delivery; the buffer is then null and the loop ends.
        NSMutableData* buffer = m_pincomingDataBuffer;
        if (m_ipacketBodySize == -1) {
            if (buffer->length() < HvSetNetworkPacket::kLengthSize) {
                return;
            }
            const uint32_t length =
                HvSetNetworkPacket::ReadLength(static_cast<const uint8_t*>(buffer->bytes()));
            buffer->replaceBytesInRange_withBytes_length(
                NSMakeRange(0, HvSetNetworkPacket::kLengthSize), nullptr, 0);
            // Checked before waiting for the body, so an oversized packet ends the connection
            // instead of piling up in the buffer.
            if (length > HvSetNetworkPacket::kMaxBodySize) {
                Common::NewError(
                    "-[TervelAudioPlugin_CHBConnection ReadFromStreamIntoIncomingBuffer]",
                    eResult_OutOfBounds, "Packet of %u bytes refused", length);
                CloseAndTell(true);
                return;
            }
            m_ipacketBodySize = static_cast<int32_t>(length);
        }
        const size_t body = static_cast<size_t>(m_ipacketBodySize);
        // A length of 0 passes at once and goes to DecodeBody as an empty body.
        if (buffer->length() < body) {
            return;
        }
        NSRef<NSDictionary> packet = HvSetNetworkPacket::DecodeBody(buffer->bytes(), body);
        // The packet is removed and the length reset before the delegate runs, so a nested
        // ReceiveBytes starts at a packet boundary. A body that does not decode is dropped and the
        // loop goes on with the next one.
        buffer->replaceBytesInRange_withBytes_length(NSMakeRange(0, body), nullptr, 0);
        m_ipacketBodySize = -1;
        if (packet && m_delegate) {
            m_delegate->ReceivedNetworkPacket_ViaConnection(packet, this);
        }
    }
}

void CHBConnection::SendNetworkPacket(NSDictionary* packet) {
    NSRef<NSData> bytes = HvSetNetworkPacket::Encode(packet);
    if (!bytes) {
        Common::NewError("-[TervelAudioPlugin_CHBConnection SendNetworkPacket:]",
                         eResult_InvalidParameter, "The packet cannot be archived");
        return;
    }
    if (!m_poutgoingDataBuffer) {
        // Not connected (or closed): there is no stream for it.
        return;
    }
    // Always queued behind earlier bytes, which keeps packets whole and in order. The buffer
    // exists from SetupSocketStreams on, so a packet sent before the streams open waits here.
    m_poutgoingDataBuffer->appendData(bytes);
    WriteOutgoingBufferToStream();
}

void CHBConnection::WriteOutgoingBufferToStream() {
    // Writing to a stream that cannot accept bytes would block, so the data stays queued for a
    // later CanAcceptBytes event.
    if (!IsOpen() || !m_writeStream || !m_poutgoingDataBuffer ||
        m_poutgoingDataBuffer->length() == 0 || !CFWriteStreamCanAcceptBytes(m_writeStream)) {
        return;
    }
    const CFIndex written =
        CFWriteStreamWrite(m_writeStream, static_cast<const UInt8*>(m_poutgoingDataBuffer->bytes()),
                           static_cast<CFIndex>(m_poutgoingDataBuffer->length()));
    if (written < 0) {
        CloseAndTell(true);
        return;
    }
    // The stream may take part of the data. With 5000 bytes queued and 2000 written, the last 3000
    // move to the front for the next write.
    m_poutgoingDataBuffer->replaceBytesInRange_withBytes_length(
        NSMakeRange(0, static_cast<NSUInteger>(written)), nullptr, 0);
}

// Continues the attempt that Connect left waiting. Callbacks from a service other than the current
// one are ignored.
void CHBConnection::netServiceDidResolveAddress(NSNetService* service) {
    if (!service || service != m_pnetService.get()) {
        return;
    }
    NSRef<CHBConnection> keep(this);
    // Host and port are taken out before m_pnetService drops its reference to the service.
    NSRef<NSString> host = service->hostName();
    const int32_t port = static_cast<int32_t>(service->port());
    service->setDelegate(nullptr);
    m_pnetService.reset();
    m_pstrhost = host;
    m_iport = port;
    // Connect's first caller has long since received eResult_NoError, so a failure now can be
    // reported through the delegate alone.
    if (Connect() != eResult_NoError) {
        CHBConnectionDelegate* delegate = m_delegate;
        if (delegate) {
            delegate->ConnectionAttemptFailed(this);
        }
        Close();
    }
}

void CHBConnection::netService_didNotResolve(NSNetService* service, NSDictionary*) {
    if (!service || service != m_pnetService.get()) {
        return;
    }
    // Keeps the object alive through Close, even if the delegate releases its own reference on
    // hearing of the failure.
    NSRef<CHBConnection> keep(this);
    CHBConnectionDelegate* delegate = m_delegate;
    if (delegate) {
        delegate->ConnectionAttemptFailed(this);
    }
    Close();
}

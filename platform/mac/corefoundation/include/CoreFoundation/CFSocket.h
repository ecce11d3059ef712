// Sockets (IPv4 TCP) and the stream pair over them, on real non-blocking sockets. Callbacks
// arrive on the run loops the objects are scheduled in.
#pragma once

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFString.h>

typedef int CFSocketNativeHandle;
typedef struct __CFSocket* CFSocketRef;

typedef CFIndex CFSocketError;
enum : CFSocketError {
    kCFSocketSuccess = 0,
    kCFSocketError = -1,
    kCFSocketTimeout = -2,
};

typedef CFOptionFlags CFSocketCallBackType;
enum : CFSocketCallBackType {
    kCFSocketNoCallBack = 0,
    kCFSocketReadCallBack = 1,
    kCFSocketAcceptCallBack = 2,
    kCFSocketDataCallBack = 3,
    kCFSocketConnectCallBack = 4,
    kCFSocketWriteCallBack = 8,
};
enum : CFOptionFlags {
    kCFSocketCloseOnInvalidate = 128,
};

struct CFSocketContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};
// For accept: address is the peer's sockaddr as CFData, data points at the new native handle.
typedef void (*CFSocketCallBack)(CFSocketRef s, CFSocketCallBackType type, CFDataRef address,
                                 const void* data, void* info);

CFTypeID CFSocketGetTypeID();
CFSocketRef CFSocketCreate(CFAllocatorRef alloc, SInt32 protocolFamily, SInt32 socketType, SInt32 protocol,
                           CFOptionFlags callBackTypes, CFSocketCallBack callout, const CFSocketContext* context);
CFSocketRef CFSocketCreateWithNative(CFAllocatorRef alloc, CFSocketNativeHandle sock, CFOptionFlags callBackTypes,
                                     CFSocketCallBack callout, const CFSocketContext* context);
CFSocketNativeHandle CFSocketGetNative(CFSocketRef s);
// Binds to the sockaddr_in in the data and, for a stream socket, listens.
CFSocketError CFSocketSetAddress(CFSocketRef s, CFDataRef address);
CFDataRef CFSocketCopyAddress(CFSocketRef s);
CFDataRef CFSocketCopyPeerAddress(CFSocketRef s);
CFRunLoopSourceRef CFSocketCreateRunLoopSource(CFAllocatorRef alloc, CFSocketRef s, CFIndex order);
void CFSocketInvalidate(CFSocketRef s);
Boolean CFSocketIsValid(CFSocketRef s);
CFOptionFlags CFSocketGetSocketFlags(CFSocketRef s);
void CFSocketSetSocketFlags(CFSocketRef s, CFOptionFlags flags);

typedef struct __CFReadStream* CFReadStreamRef;
typedef struct __CFWriteStream* CFWriteStreamRef;
typedef CFStringRef CFStreamPropertyKey;
extern const CFStreamPropertyKey kCFStreamPropertyShouldCloseNativeSocket;
extern const CFStreamPropertyKey kCFStreamPropertySocketNativeHandle;

typedef CFIndex CFStreamStatus;
enum : CFStreamStatus {
    kCFStreamStatusNotOpen = 0,
    kCFStreamStatusOpening = 1,
    kCFStreamStatusOpen = 2,
    kCFStreamStatusReading = 3,
    kCFStreamStatusWriting = 4,
    kCFStreamStatusAtEnd = 5,
    kCFStreamStatusClosed = 6,
    kCFStreamStatusError = 7,
};
typedef CFOptionFlags CFStreamEventType;
enum : CFStreamEventType {
    kCFStreamEventNone = 0,
    kCFStreamEventOpenCompleted = 1,
    kCFStreamEventHasBytesAvailable = 2,
    kCFStreamEventCanAcceptBytes = 4,
    kCFStreamEventErrorOccurred = 8,
    kCFStreamEventEndEncountered = 16,
};
struct CFStreamClientContext {
    CFIndex version;
    void* info;
    void* (*retain)(void* info);
    void (*release)(void* info);
    CFStringRef (*copyDescription)(void* info);
};
struct CFStreamError {
    CFIndex domain;  // kCFStreamErrorDomainPOSIX: error is an errno value
    SInt32 error;
};
enum : CFIndex {
    kCFStreamErrorDomainPOSIX = 1,
};
typedef void (*CFReadStreamClientCallBack)(CFReadStreamRef stream, CFStreamEventType type, void* info);
typedef void (*CFWriteStreamClientCallBack)(CFWriteStreamRef stream, CFStreamEventType type, void* info);

// A pair connected to host and port when opened: "localhost", this machine's names and
// dotted IPv4 addresses resolve (to 127.0.0.1 for the names); anything else fails on open.
void CFStreamCreatePairWithSocketToHost(CFAllocatorRef alloc, CFStringRef host, UInt32 port,
                                        CFReadStreamRef* readStream, CFWriteStreamRef* writeStream);
// A pair over a connected native socket.
void CFStreamCreatePairWithSocket(CFAllocatorRef alloc, CFSocketNativeHandle sock, CFReadStreamRef* readStream,
                                  CFWriteStreamRef* writeStream);

CFTypeID CFReadStreamGetTypeID();
CFTypeID CFWriteStreamGetTypeID();
Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStreamPropertyKey name, CFTypeRef value);
Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStreamPropertyKey name, CFTypeRef value);
CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStreamPropertyKey name);
Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags events, CFReadStreamClientCallBack callback,
                              CFStreamClientContext* context);
Boolean CFWriteStreamSetClient(CFWriteStreamRef stream, CFOptionFlags events, CFWriteStreamClientCallBack callback,
                               CFStreamClientContext* context);
void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef rl, CFRunLoopMode mode);
void CFWriteStreamScheduleWithRunLoop(CFWriteStreamRef stream, CFRunLoopRef rl, CFRunLoopMode mode);
void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef stream, CFRunLoopRef rl, CFRunLoopMode mode);
void CFWriteStreamUnscheduleFromRunLoop(CFWriteStreamRef stream, CFRunLoopRef rl, CFRunLoopMode mode);
Boolean CFReadStreamOpen(CFReadStreamRef stream);
Boolean CFWriteStreamOpen(CFWriteStreamRef stream);
CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream);
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream);
CFStreamError CFReadStreamGetError(CFReadStreamRef stream);
CFStreamError CFWriteStreamGetError(CFWriteStreamRef stream);
Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream);
// Bytes read, 0 at the end of the stream, -1 on an error.
CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength);
Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream);
// What the socket took (0 when it is full), or -1 on an error.
CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer, CFIndex bufferLength);
void CFReadStreamClose(CFReadStreamRef stream);
void CFWriteStreamClose(CFWriteStreamRef stream);

// The stand-in's resolver: the IPv4 address (network order) of a host name, or false.
Boolean _CFResolveHostName(const char* name, UInt32* addressNetworkOrder);

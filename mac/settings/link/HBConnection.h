// One end of the settings link: a stream pair over a TCP socket (to a host and port, over an
// accepted socket, or to a Bonjour service once it resolves) that sends and receives packets.
// Everything runs on the run loop of the thread that connected it.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNetServices.h>

#include "mac/common/Result.h"

class CHBConnection;

class CHBConnectionDelegate {
public:
    virtual ~CHBConnectionDelegate() = default;
    virtual void ConnectionAttemptFailed(CHBConnection* connection) = 0;
    virtual void ConnectionTerminated(CHBConnection* connection) = 0;
    virtual void ReceivedNetworkPacket_ViaConnection(NSDictionary* packet,
                                                     CHBConnection* connection) = 0;
};

class CHBConnection : public NSObject, public NSNetServiceDelegate {
    NS_CLASS(CHBConnection, NSObject)
public:
    CHBConnection();
    ~CHBConnection() override;

    // The initialisers answer the connection.
    CHBConnection* InitWithHostAddress_andPort(NSString* host, int32_t port);
    CHBConnection* InitWithNativeSocketHandle(CFSocketNativeHandle handle);
    CHBConnection* InitWithNetService(NSNetService* service);

    EResult Connect();
    void SendNetworkPacket(NSDictionary* packet);
    void Close();
    void Clean();

    CHBConnectionDelegate* delegate() const { return m_delegate; }
    void setDelegate(CHBConnectionDelegate* delegate) { m_delegate = delegate; }

    // Both streams have reported that they opened.
    bool IsOpen() const { return m_breadStreamOpen && m_bwriteStreamOpen; }
    // Bytes queued and not yet taken by the write stream.
    size_t OutgoingCount() const {
        return m_poutgoingDataBuffer ? m_poutgoingDataBuffer->length() : 0;
    }

    // Received bytes as the read stream would deliver them: appended to the incoming buffer and
    // every complete packet delivered. For a connection without streams (a test feeding bytes by
    // hand) the buffer is made on first use.
    void ReceiveBytes(const uint8_t* bytes, size_t length);

    // Internal steps and callbacks.
    EResult SetupSocketStreams();
    void ReadStreamHandleEvent(CFStreamEventType event);
    void WriteStreamHandleEvent(CFStreamEventType event);
    void ReadFromStreamIntoIncomingBuffer();
    void WriteOutgoingBufferToStream();
    void netServiceDidResolveAddress(NSNetService* service) override;
    void netService_didNotResolve(NSNetService* service, NSDictionary* error) override;

private:
    void DeliverCompletePackets();
    // Close, then the delegate's ConnectionTerminated: or ConnectionAttemptFailed:.
    void CloseAndTell(bool terminated);

    NSRef<NSString> m_pstrhost;
    int32_t m_iport = 0;
    CFSocketNativeHandle m_connectedSocketHandle = -1;
    NSRef<NSNetService> m_pnetService;
    CFReadStreamRef m_readStream = nullptr;
    bool m_breadStreamOpen = false;
    NSRef<NSMutableData> m_pincomingDataBuffer;
    int32_t m_ipacketBodySize = -1;
    CFWriteStreamRef m_writeStream = nullptr;
    bool m_bwriteStreamOpen = false;
    NSRef<NSMutableData> m_poutgoingDataBuffer;
    CHBConnectionDelegate* m_delegate = nullptr;
    // The streams have taken the native socket over (they close it when they close).
    bool m_bstreamsOwnSocket = false;
};

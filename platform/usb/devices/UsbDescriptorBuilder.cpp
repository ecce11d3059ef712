/*
 * Builds a USB configuration as one growing byte vector and patches lengths and counts in once
 * they are known. Starting a descriptor closes the one before it, so at most one is open. The open
 * descriptor, the current interface and the audio header are remembered as offsets, which stay
 * right when the vector reallocates, with SIZE_MAX for none. Bytes are appended in call order, so
 * an interface must come before its endpoints, and Finish settles what is still open.
 */
#include "platform/usb/devices/UsbDescriptorBuilder.h"

#include <algorithm>

namespace HxUsb {

CUsbDescriptorBuilder::CUsbDescriptorBuilder(uint8_t configurationValue, uint8_t attributes,
                                             uint8_t maxPower) {
    // The zeros at offsets 2 to 4 hold the places of wTotalLength and bNumInterfaces, which Finish
    // writes.
    Begin(0x02).U16(0).U8(0).U8(configurationValue).U8(0).U8(attributes).U8(maxPower);
}

void CUsbDescriptorBuilder::Close() {
    if (m_open != SIZE_MAX) {
        // The descriptor is taken to run to the end of the vector, so this must happen before the
        // next one's bytes are appended. The length has one byte, which limits a descriptor to
        // 255.
        m_bytes[m_open] = static_cast<uint8_t>(m_bytes.size() - m_open);
        m_open = SIZE_MAX;
    }
}

void CUsbDescriptorBuilder::CloseHeader() {
    if (m_header != SIZE_MAX) {
        // With the header at offset 18 and 58 bytes written, the total is 40, stored low byte
        // first as hex 28 00.
        const size_t total = m_bytes.size() - m_header;
        m_bytes[m_header + m_headerTotalAt] = static_cast<uint8_t>(total);
        m_bytes[m_header + m_headerTotalAt + 1] = static_cast<uint8_t>(total >> 8);
        m_header = SIZE_MAX;
    }
}

CUsbDescriptorBuilder& CUsbDescriptorBuilder::Begin(uint8_t type) {
    Close();
    m_open = m_bytes.size();
    m_bytes.push_back(0);
    m_bytes.push_back(type);
    return *this;
}

CUsbDescriptorBuilder& CUsbDescriptorBuilder::U8(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
}
CUsbDescriptorBuilder& CUsbDescriptorBuilder::U16(uint16_t v) {
    return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8));
}
CUsbDescriptorBuilder& CUsbDescriptorBuilder::U24(uint32_t v) {
    return U16(static_cast<uint16_t>(v)).U8(static_cast<uint8_t>(v >> 16));
}
CUsbDescriptorBuilder& CUsbDescriptorBuilder::U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
}
CUsbDescriptorBuilder& CUsbDescriptorBuilder::Bytes(std::initializer_list<uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

CUsbDescriptorBuilder& CUsbDescriptorBuilder::InterfaceAssociation(uint8_t first, uint8_t count,
                                                                   uint8_t cls, uint8_t subclass,
                                                                   uint8_t protocol) {
    CloseHeader();
    return Begin(0x0B).U8(first).U8(count).U8(cls).U8(subclass).U8(protocol).U8(0);
}

CUsbDescriptorBuilder& CUsbDescriptorBuilder::Interface(uint8_t number, uint8_t alternate,
                                                        uint8_t cls, uint8_t subclass,
                                                        uint8_t protocol, uint8_t iInterface) {
    Close();
    CloseHeader();
    m_interface = m_bytes.size();
    // Alternate settings repeat an interface number, and bNumInterfaces counts each number once.
    if (std::find(m_numbers.begin(), m_numbers.end(), number) == m_numbers.end()) {
        m_numbers.push_back(number);
    }
    return Begin(0x04).U8(number).U8(alternate).U8(0).U8(cls).U8(subclass).U8(protocol).U8(
        iInterface);
}

CUsbDescriptorBuilder& CUsbDescriptorBuilder::Endpoint(uint8_t address, uint8_t attributes,
                                                       uint16_t maxPacket, uint8_t interval,
                                                       bool audio10, uint8_t refresh,
                                                       uint8_t synchAddress) {
    Close();
    CloseHeader();
    if (m_interface != SIZE_MAX) {
        // Offset 4 of the latest interface descriptor is its bNumEndpoints.
        ++m_bytes[m_interface + 4];
    }
    Begin(0x05).U8(address).U8(attributes).U16(maxPacket).U8(interval);
    if (audio10) {
        U8(refresh).U8(synchAddress);
    }
    return *this;
}

CUsbDescriptorBuilder& CUsbDescriptorBuilder::CsInterface(uint8_t subtype) {
    return Begin(0x24).U8(subtype);
}

CUsbDescriptorBuilder& CUsbDescriptorBuilder::AcHeader(bool uac20) {
    CloseHeader();
    CsInterface(0x01);
    // CsInterface has just closed the previous descriptor and set m_open to this one's start, so
    // the header's offset can be taken only after that call.
    m_header = m_open;
    if (uac20) {
        m_headerTotalAt = 6;
        U16(0x0200).U8(0x04).U16(0).U8(0);  // bcdADC, bCategory (headset), wTotalLength, bmControls
    } else {
        m_headerTotalAt = 5;
        U16(0x0100).U16(0);  // bcdADC, wTotalLength; the caller adds bInCollection and the list
    }
    return *this;
}

CUsbDescriptorBuilder& CUsbDescriptorBuilder::CsEndpoint(uint8_t subtype) {
    // Ends the audio header's total before the new bytes go in, so they are not counted in it.
    CloseHeader();
    return Begin(0x25).U8(subtype);
}

std::vector<uint8_t> CUsbDescriptorBuilder::Finish() {
    Close();
    CloseHeader();
    const size_t total = m_bytes.size();
    m_bytes[2] = static_cast<uint8_t>(total);
    m_bytes[3] = static_cast<uint8_t>(total >> 8);
    m_bytes[4] = static_cast<uint8_t>(m_numbers.size());
    return m_bytes;
}

}  // namespace HxUsb

// Writes a configuration's descriptors and fills in every length: bLength, wTotalLength,
// bNumInterfaces, bNumEndpoints and the audio control header's total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace HxUsb {

class CUsbDescriptorBuilder {
public:
    CUsbDescriptorBuilder(uint8_t configurationValue = 1, uint8_t attributes = 0x80,
                          uint8_t maxPower = 50);

    // A descriptor of the given type; bytes follow with the U8.. calls, the length is set by the
    // next Begin or by Finish.
    CUsbDescriptorBuilder& Begin(uint8_t type);
    CUsbDescriptorBuilder& U8(uint8_t v);
    CUsbDescriptorBuilder& U16(uint16_t v);
    CUsbDescriptorBuilder& U24(uint32_t v);
    CUsbDescriptorBuilder& U32(uint32_t v);
    CUsbDescriptorBuilder& Bytes(std::initializer_list<uint8_t> bytes);

    CUsbDescriptorBuilder& InterfaceAssociation(uint8_t first, uint8_t count, uint8_t cls,
                                                uint8_t subclass, uint8_t protocol);
    // bNumEndpoints counts the endpoints that follow.
    CUsbDescriptorBuilder& Interface(uint8_t number, uint8_t alternate, uint8_t cls,
                                     uint8_t subclass, uint8_t protocol, uint8_t iInterface = 0);
    // Audio Class 1.0 endpoints carry bRefresh and bSynchAddress (9 bytes).
    CUsbDescriptorBuilder& Endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket,
                                    uint8_t interval, bool audio10 = false, uint8_t refresh = 0,
                                    uint8_t synchAddress = 0);
    // A class-specific interface descriptor with its subtype; an Audio Class header's
    // wTotalLength (at byte 5 for 1.0, 6 for 2.0) covers it and the class-specific descriptors
    // that follow up to the next interface.
    CUsbDescriptorBuilder& CsInterface(uint8_t subtype);
    CUsbDescriptorBuilder& AcHeader(bool uac20);
    CUsbDescriptorBuilder& CsEndpoint(uint8_t subtype);

    std::vector<uint8_t> Finish();

private:
    void Close();
    void CloseHeader();

    std::vector<uint8_t> m_bytes;
    size_t m_open = SIZE_MAX;
    size_t m_interface = SIZE_MAX;
    size_t m_header = SIZE_MAX;
    size_t m_headerTotalAt = 0;
    std::vector<uint8_t> m_numbers;
};

}  // namespace HxUsb

// The program's shared vocabulary of endpoints: the device-kind table and the attribute names of
// the device-description and profile files.
#pragma once

#include <string>

struct DeviceKindRecord {
    int nKind;
    std::u16string* pName;
    std::u16string* pFlow;  // "Out" render, "In" capture
};

constexpr int kDeviceKindCount = 12;
// The 12 records in table order; built at static initialisation, freed at process end.
const DeviceKindRecord* GetDeviceKindTable();

constexpr int kEndpointAttributeCount = 2;
constexpr int kPropertyAttributeCount = 6;
extern const char16_t* const kEndpointAttributeNames[kEndpointAttributeCount];
extern const char16_t* const kPropertyAttributeNames[kPropertyAttributeCount];

// Frees the two strings of one record.
void DestroyWStringPair(DeviceKindRecord* record);

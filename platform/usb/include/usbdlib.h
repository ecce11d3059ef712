// USBD's helpers for client drivers: descriptor searches and the select-configuration request.
#pragma once

#include "usb.h"

typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;  // filled by USBD_CreateConfigurationRequestEx
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// The first interface descriptor at or after StartPosition matching every argument that is not
// -1. The walk stops at a descriptor of bLength 0 or below 2, or one that runs past
// wTotalLength, and never reads beyond wTotalLength; null when none matches.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol);
// The first descriptor of DescriptorType (-1: any) at or after StartPosition within
// wTotalLength, with the same stopping rules.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                             PVOID StartPosition, LONG DescriptorType);
// A select-configuration URB for the listed interfaces (terminated by a null
// InterfaceDescriptor), from non-paged pool, freed with ExFreePool; each entry's Interface
// points into it. Null when the pool is exhausted, the request would pass 64 KB, or an interface
// descriptor does not lie wholly inside the configuration.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

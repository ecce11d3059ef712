// The Windows 8 build's standard jack properties of the topology filter's pins
// (KSPROPSETID_Jack), built from the same jack records as the private jack list.
#include "driver/miniport/topology/KernelLibTopology.h"

NTSTATUS CKernelLibTopology::PropertyHandler_Jack(PPCPROPERTY_REQUEST Request) {
    if (!Request || !Request->PropertyItem || !Request->PropertyItem->Set ||
        !IsEqualGUID(*Request->PropertyItem->Set, KSPROPSETID_Jack))
        return STATUS_INVALID_DEVICE_REQUEST;
    switch (Request->PropertyItem->Id) {
        case KSPROPERTY_JACK_DESCRIPTION:
            return PropertyHandler_JackDescription(Request);
        case KSPROPERTY_JACK_DESCRIPTION2:
            return PropertyHandler_JackDescription2(Request);
        default:
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS CKernelLibTopology::PropertyHandler_JackDescription(PPCPROPERTY_REQUEST Request) {
    return JackReply(Request, kJackList);
}

NTSTATUS CKernelLibTopology::PropertyHandler_JackDescription2(PPCPROPERTY_REQUEST Request) {
    return JackReply(Request, kJackDescription2);
}

// The filter's first interface: its one operation passes a request to the host object.
#pragma once

#include <unknwn.h>
#include <mmreg.h>

struct IHostRequest {
    // Types 1 and 129 go to the host with a copy of the 24-byte format record; others answer
    // E_NOTIMPL. Host results map to 0, 0x8878000A (resources exhausted) or E_FAIL.
    virtual HRESULT RequestHost(ULONG type, IUnknown** out, IUnknown* source,
                                const WaveFormatRecord* format, PVOID context) = 0;
};

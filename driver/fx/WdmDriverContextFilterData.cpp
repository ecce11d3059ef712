// What the filter sets up from its data at Init: the event triple and the filter data tables.
#include <cstring>

#include "driver/fx/StreamEventTriple.h"
#include "driver/fx/WdmDriverContext.h"

HRESULT CWdmDriverContext::LoadFilterData() {
    m_pEventTriple = new CStreamEventTriple;
    if (!m_pEventTriple) {
        return E_OUTOFMEMORY;
    }
    // Events made before a failure stay in the triple; the destructor frees them.
    if (!m_pEventTriple->Create()) {
        return E_OUTOFMEMORY;
    }
    // The filter data tables come from the data file, which this build does not read yet: a
    // filter without them works, and its Dolby Headphone engine finds empty tables.
    m_pFilterTables = nullptr;
    return S_OK;
}

void CWdmDriverContext::FreeFilterData() {
    m_pFilterTables = nullptr;
}

// Without filter data there is no engine-information record: no key matches and the record
// reads as 84 bytes of 0x42.
void CWdmDriverContext::SetQueryKey(const BYTE* buffer) {
    UNREFERENCED_PARAMETER(buffer);
    m_bQueryKeyMatched = 0;
}

void CWdmDriverContext::GetEngineInfo(BYTE* out) const {
    std::memset(out, 0x42, kEngineInfoBytes);
}

// What the filter sets up from its data at Init: the event triple and the filter data tables,
// and the engine-information record they come with.
#include <cstring>

#include "driver/fx/context/EngineInfo.h"
#include "driver/fx/filterdata/FilterTableSet.h"
#include "driver/fx/graph/StreamEventTriple.h"
#include "driver/fx/context/WdmDriverContext.h"

static_assert(sizeof(EngineInfoRecord) == kEngineInfoBytes);

HRESULT CWdmDriverContext::LoadFilterData() {
    m_pEventTriple = new CStreamEventTriple;
    if (!m_pEventTriple) {
        return E_OUTOFMEMORY;
    }
    // Events made before a failure stay in the triple; the destructor frees them.
    if (!m_pEventTriple->Create()) {
        return E_OUTOFMEMORY;
    }
    // A filter without tables works: its Dolby Headphone engine cannot be made.
    m_pFilterTables = new CFilterTableSet;
    if (m_pFilterTables && !m_pFilterTables->Load(kFilterDataName)) {
        delete m_pFilterTables;
        m_pFilterTables = nullptr;
    }
    return S_OK;
}

void CWdmDriverContext::FreeFilterData() {
    if (m_pFilterTables) {
        delete m_pFilterTables;
        m_pFilterTables = nullptr;
    }
}

void CWdmDriverContext::SetQueryKey(const BYTE* buffer) {
    ULONG word;
    std::memcpy(&word, buffer + kEngineInfoKeyOffset, sizeof(word));
    m_nKeyGate = word == kEngineInfoKey ? kEngineInfoGateOpen : 0;
}

void CWdmDriverContext::GetEngineInfo(BYTE* out) const {
    if (m_nKeyGate != kEngineInfoGateOpen) {
        std::memset(out, kEngineInfoLockedFill, kEngineInfoBytes);
        return;
    }
    EngineInfoRecord record;
    std::memset(&record, 0, sizeof(record));
    record.nMajor = kEngineInfoMajor;
    record.nMinor = kEngineInfoMinor;
    record.nBuild = kEngineInfoBuild;
    static_assert(sizeof(record.szName) == sizeof(m_aEngineName));
    std::memcpy(record.szName, m_aEngineName, sizeof(record.szName));
    const size_t text = std::strlen(kEngineInfoVersionText) + 1;
    std::memcpy(record.szVersion, kEngineInfoVersionText,
                text < sizeof(record.szVersion) ? text : sizeof(record.szVersion));
    std::memcpy(out, &record, sizeof(record));
}

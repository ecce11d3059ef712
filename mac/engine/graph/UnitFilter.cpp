/*
 * Keeps the filter data sets of a unit and turns the raw data of the best fitting one into the
 * form its formatter lays out. Init copies the descriptors' data into the sets. InitAllocStreaming
 * later picks a set by filter set ID and sampling rate, and calls PrepareFilter if the choice,
 * block size or data differs from what was last formatted. GetNumBlocks and GetData then answer
 * from the specs and formatter stored by that run. An external object passes from pending to
 * current, and the formatter remembered beside it is the one that frees it.
 */
#include "mac/engine/graph/UnitFilter.h"

#include <new>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/core/StatePrinter.h"

namespace HalvionQRT2 {

namespace {

// Runs in the constructors' initialiser lists, so a null component or a missing engine yields a
// null list instead of being dereferenced.
CBufferList* EngineListOf(const AQRTComponent* component) {
    if (component == nullptr) {
        return nullptr;
    }
    auto* engine = static_cast<CHalvionQRT*>(component->GetHalvionQRTComponent());
    return engine != nullptr ? engine->GetBufferList() : nullptr;
}

// The all-ones pointer is a marker like null: PrepareFilter presets it as the result, and neither
// value may be handed to FreeExternalBuffer.
bool IsRealObject(const void* p) {
    return p != nullptr && p != reinterpret_cast<const void*>(~uintptr_t(0));
}

}  // namespace

// ---- data set ----

CFilterDataSet::CFilterDataSet(CUnitFilter* filter)
    : AQRTComponent(kComp_DataSet, filter), m_memory(EngineListOf(filter)) {}

CFilterDataSet::~CFilterDataSet() = default;

const char* CFilterDataSet::GetName(bool raw) const {
    return NameOrPlaceholder(m_pDesc != nullptr ? m_pDesc->GetName() : nullptr, raw);
}

// The data is copied into the set's own memory, but the descriptor is kept by pointer for GetName
// and so has to outlive the set. Members are assigned only once the block has been obtained.
EResult CFilterDataSet::Init(const CFilterDataSetDesc* desc) {
    if (desc == nullptr || desc->m_pData == nullptr || desc->m_nDataBytes == 0) {
        return Common::NewError("Init", eResult_InvalidParameter,
                                "Erroneous descriptor: bad data set buffer");
    }
    size_t bytes = desc->m_nDataBytes;
    void* block = nullptr;
    size_t id = CMemBuffer::CMemBlock::kNone;
    if (EResult r = m_memory.GetVoidPtr(bytes, block, eBufferOp_New, &id); r != eResult_NoError) {
        return r;
    }
    SysMem::Copy(block, desc->m_pData, desc->m_nDataBytes);
    m_pRawData = block;
    m_nRawBytes = desc->m_nDataBytes;
    // The block's ID doubles as the version of the data: CUnitFilter compares it with the ID it
    // last formatted to notice a change.
    m_nDataID = id;
    m_eSourceType = uint32_t(desc->m_eSourceType);
    m_pFormatter = AFilterFormatter::GetFilterFormatter(m_eSourceType);
    m_pDesc = desc;
    return eResult_NoError;
}

// Switches the set to a block that m_memory already holds, found by its ID; no data is copied
// here. The members change only after the lookup succeeds, so a bad type or ID leaves the old data
// in use. Formatting waits until the unit filter's next InitAllocStreaming sees the new data ID.
EResult CFilterDataSet::HandleProperty(EProperty id, const void* value) {
    if (id != kProp_FilterData || value == nullptr) {
        return Common::NewError("HandleProperty", eResult_InvalidOperation,
                                "No handler for such property");
    }
    const auto& change = *static_cast<const FilterDataChange*>(value);
    if (change.nSourceType < 0 || uint32_t(change.nSourceType) >= kSourceDataTypes) {
        return Common::NewError("HandleProperty", eResult_OutOfBounds,
                                "Unknown source data type %d", int(change.nSourceType));
    }
    size_t bytes = 0;
    void* block = nullptr;
    size_t dataID = change.nDataID;
    if (EResult r = m_memory.GetVoidPtr(bytes, block, eBufferOp_ById, &dataID);
        r != eResult_NoError) {
        return r;
    }
    m_eSourceType = uint32_t(change.nSourceType);
    m_pFormatter = AFilterFormatter::GetFilterFormatter(m_eSourceType);
    m_nDataID = change.nDataID;
    m_pRawData = block;
    m_nRawBytes = bytes;
    return eResult_NoError;
}

// ---- unit filter ----

CUnitFilter::CUnitFilter(AQRTComponent* unit)
    : AQRTComponent(kComp_Filter, unit), m_formatted(EngineListOf(unit)) {}

CUnitFilter::~CUnitFilter() {
    for (size_t i = 0; i < m_nDataSets; ++i) {
        delete m_apDataSets[i];
    }
    if (CHalvionQRT* engine = Engine(); engine != nullptr) {
        engine->GetWorkBuffer().Release(m_nWorkRequest);
    }
    // A pending object may be the current one again, and the inequality test keeps it from being
    // freed twice.
    if (m_bPending && IsRealObject(m_pPending) && m_pPending != m_pExternal &&
        m_pPendingFormatter) {
        m_pPendingFormatter->FreeExternalBuffer(m_pPending);
    }
    if (IsRealObject(m_pExternal) && m_pExternalFormatter != nullptr) {
        m_pExternalFormatter->FreeExternalBuffer(m_pExternal);
    }
}

CHalvionQRT* CUnitFilter::Engine() const {
    return static_cast<CHalvionQRT*>(GetHalvionQRTComponent());
}

const char* CUnitFilter::GetName(bool raw) const {
    return NameOrPlaceholder(m_pDesc != nullptr ? m_pDesc->GetName() : nullptr, raw);
}

// All or nothing: if the set at index 2 fails, sets 0 and 1 are deleted and the count returns to
// 0. The descriptor is stored only on success and, as in the data sets, is kept by pointer.
EResult CUnitFilter::Init(const CUnitFilterDesc* desc) {
    if (desc == nullptr || desc->GetCount() > kMaxDataSets) {
        return Common::NewError("Init", eResult_InvalidParameter,
                                "Erroneous unit filter descriptor");
    }
    for (size_t i = 0; i < desc->GetCount(); ++i) {
        auto* set = new (std::nothrow) CFilterDataSet(this);
        EResult r = set == nullptr ? Common::NewError("Init", eResult_OutOfMemory, nullptr)
                                   : set->Init(desc->GetElmt(i));
        if (r != eResult_NoError) {
            delete set;
            for (size_t j = 0; j < i; ++j) {
                delete m_apDataSets[j];
                m_apDataSets[j] = nullptr;
            }
            m_nDataSets = 0;
            return r;
        }
        m_apDataSets[i] = set;
        m_nDataSets = i + 1;
    }
    m_pDesc = desc;
    return eResult_NoError;
}

// Returns the set with the given ID whose frequency suits the rate best, or null if no set has
// that ID. An exact match comes first, then the smallest multiple of the rate, then the highest
// other frequency.
CFilterDataSet* CUnitFilter::FindDataSet(uint64_t setID, uint64_t rate) const {
    CFilterDataSet* choice = nullptr;
    for (size_t i = 0; i < m_nDataSets; ++i) {
        CFilterDataSet* set = m_apDataSets[i];
        if (set->GetSetID() != setID) {
            continue;
        }
        if (choice == nullptr) {
            choice = set;
            continue;
        }
        const uint64_t f = set->GetRawFrequency();
        const uint64_t c = choice->GetRawFrequency();
        const bool fMultiple = rate != 0 && f % rate == 0;
        const bool cMultiple = rate != 0 && c % rate == 0;
        // With a rate of 48000 and sets at 44100, 96000 and 192000, 96000 replaces 44100 because
        // it is a multiple, and 192000 loses to it as the larger multiple. Among several sets at
        // the exact rate the last one wins; other ties keep the first.
        bool better = false;
        if (f == rate) {
            better = true;
        } else if (c != rate) {
            better = fMultiple ? (f < c || !cMultiple) : (!cMultiple && f > c);
        }
        if (better) {
            choice = set;
        }
    }
    return choice;
}

void CUnitFilter::GetPreliminarySpecs(const CFilterDataSet* set,
                                      FormatterPreliminarySpecs& specs) const {
    const SBPAudioSpecs& audio = Engine()->GetAudioSpecs();
    specs.pRawData = set->GetRawData();
    specs.nRawBytes = set->GetRawDataNumBytes();
    specs.nSourceFrequency = set->GetRawFrequency();
    specs.nBlockFrames = audio.nBlockFrames;
    specs.nBlockFramesLog2 = audio.nLog2BlockSize;
    specs.nProcessingFrequency = audio.uAudioFrequency;
}

// Passes the address of m_pExternal, not its value, so the formatter sees whichever object is
// current at the time of its call. The cast is needed because the const getters build these specs
// too.
void CUnitFilter::FormatterSpecsOf(const FormatterPreliminarySpecs& prelim,
                                   FormatterSpecs& specs) const {
    static_cast<FormatterPreliminarySpecs&>(specs) = prelim;
    specs.ppExternalObject = const_cast<void**>(&m_pExternal);
}

void CUnitFilter::AdoptPending() {
    if (!m_bPending) {
        return;
    }
    // A pending pointer equal to the current one means the formatter kept the object, so nothing
    // is freed. Otherwise the old object goes first, through its own formatter, before the new
    // pointer overwrites it.
    if (IsRealObject(m_pPending) && m_pPending != m_pExternal) {
        if (IsRealObject(m_pExternal) && m_pExternalFormatter != nullptr) {
            m_pExternalFormatter->FreeExternalBuffer(m_pExternal);
        }
        m_pExternal = m_pPending;
    }
    m_pExternalFormatter = m_pPendingFormatter;
    m_pPending = nullptr;
    m_pPendingFormatter = nullptr;
    m_bPending = false;
}

EResult CUnitFilter::PrepareFilter(const FormatterPreliminarySpecs& prelim,
                                   const AFilterFormatter* formatter) {
    if (formatter == nullptr) {
        return Common::NewError("PrepareFilter", eResult_InvalidOperation,
                                "No filter formatter for the data set's source type");
    }
    void* result = reinterpret_cast<void*>(~uintptr_t(0));
    if (EResult r = formatter->InitAllocExternalBuffer(prelim, m_pExternal, result);
        r != eResult_NoError) {
        return r;
    }
    if (m_bPending && IsRealObject(m_pPending) && m_pPending != m_pExternal &&
        m_pPendingFormatter) {
        m_pPendingFormatter->FreeExternalBuffer(m_pPending);
    }
    m_pPending = result;
    m_pPendingFormatter = formatter;
    m_bPending = true;
    // Has to precede the formatter calls below, since they reach the external object through
    // m_pExternal.
    AdoptPending();

    FormatterSpecs specs;
    FormatterSpecsOf(prelim, specs);
    CHalvionQRT* engine = Engine();
    // The raw data can be used as it stands: m_pFormattedData then points into the data set's
    // memory, and the filter's own buffer is asked for exactly zero bytes.
    if (!formatter->FormattingRequired(specs)) {
        m_pFormattedData = prelim.pRawData;
        m_nFormattedBytes = prelim.nRawBytes;
        size_t none = 0;
        void* unused = nullptr;
        m_formatted.GetVoidPtr(none, unused, eBufferOp_Exact);
        m_specs = prelim;
        m_pFormatter = formatter;
        return eResult_NoError;
    }
    const size_t work = formatter->GetWorkBufferBytes(specs);
    size_t bytes = formatter->GetFormattedBytes(specs);
    // The work buffer belongs to the engine; the filter holds only a request on it, which the
    // destructor releases. Its pointer and capacity are read after this update, when the request
    // has been granted.
    if (EResult r = engine->GetWorkBuffer().Update(m_nWorkRequest, work); r != eResult_NoError) {
        return r;
    }
    void* destination = nullptr;
    if (EResult r = m_formatted.GetVoidPtr(bytes, destination, eBufferOp_Exact);
        r != eResult_NoError) {
        return r;
    }
    FormatterProcessingData data;
    data.specs = specs;
    data.operation.pDestination = destination;
    data.operation.nDestinationBytes = bytes;
    data.operation.workBuffer.pData = engine->GetWorkBuffer().GetPtr();
    data.operation.workBuffer.nBytes = engine->GetWorkBuffer().GetCapacity();
    ++m_nFormats;
    if (EResult r = formatter->Format(data); r != eResult_NoError) {
        return r;
    }
    // Pointer, size, specs and formatter are stored together after Format succeeds, because
    // GetData combines them to find a block.
    m_pFormattedData = destination;
    m_nFormattedBytes = bytes;
    m_specs = prelim;
    m_pFormatter = formatter;
    return eResult_NoError;
}

EResult CUnitFilter::InitAllocStreaming() {
    CHalvionQRT* engine = Engine();
    auto* section = static_cast<CStageSection*>(GetStageSectionComponent());
    if (engine == nullptr || section == nullptr) {
        return Common::NewError("InitAllocStreaming", eResult_InvalidOperation,
                                "Filter not set up");
    }
    const uint64_t id = section->GetFilterSetID();
    const uint64_t rate = engine->GetAudioSpecs().uAudioFrequency;
    const uint64_t block = engine->GetAudioSpecs().nBlockFrames;
    // The choice depends only on set ID and rate, so the search is skipped while both stay the
    // same.
    CFilterDataSet* set = (id == m_nSetID && rate == m_nRate) ? m_pChosen : FindDataSet(id, rate);
    if (set == nullptr) {
        return Common::NewError("InitAllocStreaming", eResult_NotFound,
                                "Could not find an appropriate filter for data set %u",
                                unsigned(id));
    }
    // Block size and data ID don't affect the choice but do affect the result: going from 128 to
    // 256 frames keeps the same set and still formats again.
    if (id == m_nSetID && rate == m_nRate && block == m_nBlockFrames && set == m_pChosen &&
        set->GetDataID() == m_nDataID) {
        return eResult_NoError;
    }
    if (EResult r = set->InitAllocStreaming(); r != eResult_NoError) {
        return r;
    }
    FormatterPreliminarySpecs prelim;
    GetPreliminarySpecs(set, prelim);
    if (EResult r = PrepareFilter(prelim, set->GetFilterFormatter()); r != eResult_NoError) {
        // The external object may already be the new data's: the next layout formats again.
        m_pChosen = nullptr;
        m_nSetID = kNone;
        m_nDataID = ~size_t(0);
        return r;
    }
    m_nSetID = id;
    m_nRate = rate;
    m_nBlockFrames = block;
    m_pChosen = set;
    m_nDataID = set->GetDataID();
    return eResult_NoError;
}

// Does no adopting after a normal PrepareFilter, which has already cleared the pending flag.
// Without a chosen set it succeeds with nothing to do.
EResult CUnitFilter::InitStreamingData() {
    AdoptPending();
    return m_pChosen != nullptr ? m_pChosen->InitStreamingData() : eResult_NoError;
}

// Uses the specs of the last successful preparation, not the engine's present ones, so the count
// matches the data held. It is 0 before the first.
size_t CUnitFilter::GetNumBlocks() const {
    if (m_pFormatter == nullptr) {
        return 0;
    }
    FormatterSpecs specs;
    FormatterSpecsOf(m_specs, specs);
    return m_pFormatter->GetNumBlocks(specs);
}

// The formatter's offset is in bytes, hence the cast. The index isn't checked here; callers should
// stay below GetNumBlocks.
const void* CUnitFilter::GetData(size_t i) const {
    if (m_pFormatter == nullptr || m_pFormattedData == nullptr) {
        return nullptr;
    }
    FormatterSpecs specs;
    FormatterSpecsOf(m_specs, specs);
    return static_cast<const uint8_t*>(m_pFormattedData) + m_pFormatter->GetBlockOffset(specs, i);
}

// Sets one low bit per data set, so 3 sets give 7. A count of 64 is handled apart because shifting
// a 64-bit value by 64 is undefined.
uint64_t CUnitFilter::GetEnabledChildren() const {
    return m_nDataSets >= 64 ? ~uint64_t(0) : (uint64_t(1) << m_nDataSets) - 1;
}

// The bit is the chosen set's place in the array, so the third set gives 4; with nothing chosen
// the mask is 0.
uint64_t CUnitFilter::GetStreamingChildren() const {
    for (size_t i = 0; i < m_nDataSets; ++i) {
        if (m_apDataSets[i] == m_pChosen) {
            return uint64_t(1) << i;
        }
    }
    return 0;
}

// Here n counts streaming children only, so the chosen set is number 0 wherever it stands in the
// array.
AQRTComponent* CUnitFilter::GetStreamingChild(size_t n) const {
    return n == 0 ? m_pChosen : nullptr;
}

// These changes are accepted without work, because InitAllocStreaming reads the current values
// from the engine and section and compares them itself.
EResult CUnitFilter::HandleProperty(EProperty id, const void*) {
    switch (id) {
        case kProp_Frequency:
        case kProp_BlockSize:
        case kProp_FilterSetID:
            return eResult_NoError;
        default:
            return Common::NewError("HandleProperty", eResult_InvalidOperation,
                                    "No handler for such property");
    }
}

void CUnitFilter::PrintStateDetails(CStatePrinter* printer) {
    if (m_pChosen != nullptr) {
        m_pChosen->PrintState(printer);
    }
}

}  // namespace HalvionQRT2

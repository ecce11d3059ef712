/*
 * Turns a flat array of declaration items into a tree of descriptors and keeps deep copies of such
 * trees under numeric IDs. Create reads the type and name of an element, builds the matching
 * descriptor and lets its ParseDecl read the fields; containers then call Create again through
 * ParseElmts until their closer arrives. Masks of set IDs are gathered on the way back up, from
 * data sets to filters, units and sections. Fields that children look up in their parents must
 * therefore be set before the children are parsed. A failure deletes the partly built descriptor
 * together with its children.
 */
#include "mac/engine/graph/QRTDescriptor.h"
#include "mac/engine/spatial/FilterFormatter.h"

#include <cstring>
#include <new>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/common/Log.h"
#include "mac/engine/core/QRTMemory.h"

namespace HalvionQRT2 {

std::map<uint64_t, ADescriptor*> g_mpDescriptors;
// The ID that the next successful registration gets; the first one is 0.
uint64_t g_nDescID = 0;

namespace {
// Registered trees live until the process ends; the registry frees them then.
struct CDescriptorRegistryRelease {
    // The releasing object is defined after g_mpDescriptors in the same source file, so it is
    // destroyed first and the map still exists while the trees are deleted.
    ~CDescriptorRegistryRelease() {
        for (auto& entry : g_mpDescriptors)
            delete entry.second;
        g_mpDescriptors.clear();
    }
} s_descriptorRegistryRelease;
}  // namespace

namespace {
const char* DescLabel(uint32_t type) {
    switch (type) {
        case kQRTDesc_HalvionQRT:
            return "root";
        case kQRTDesc_Stage:
            return "stage";
        case kQRTDesc_Section:
            return "section";
        case kQRTDesc_Unit:
            return "unit";
        case kQRTDesc_Filter:
            return "unit filter";
        case kQRTDesc_DataSet:
            return "filter data set";
        default:
            return "element";
    }
}

EResult DeclOutOfMemory(const char* function) {
    return Common::NewError(function, eResult_OutOfMemory, "Out of memory");
}
}  // namespace

// ---- descriptor base ----

ADescriptor::ADescriptor(EQRTDesc type, const ADescriptor* parent)
    : m_eType(type), m_pParent(parent) {}

ADescriptor::~ADescriptor() {
    QRTFree(m_pszName);
}

const ADescriptor* ADescriptor::GetParent(EQRTDesc type) const {
    // The search starts at this descriptor, so a section asked for its section returns itself. The
    // result is null when the top of the tree is passed without a match.
    const ADescriptor* d = this;
    while (d != nullptr && d->m_eType != type)
        d = d->m_pParent;
    return d;
}

EResult ADescriptor::SetName(const char* name) {
    // The old name is freed first, so `name` must not point into this descriptor's own text. If
    // the duplication fails, the descriptor is left unnamed.
    QRTFree(m_pszName);
    m_pszName = nullptr;
    if (name == nullptr)
        return eResult_NoError;
    m_pszName = static_cast<char*>(QRTDuplicate(name, std::strlen(name) + 1));
    return m_pszName == nullptr ? DeclOutOfMemory("ADescriptor") : eResult_NoError;
}

EResult ADescriptor::ReadItem(const DeclDataTypeU*& cursor, unsigned long& remaining,
                              DeclDataTypeU& item) {
    // The count is tested before the item is touched, so a truncated array ends in an error;
    // cursor and remaining then stay as they were.
    if (remaining == 0 || cursor == nullptr) {
        return Common::NewError("GetDeclEntryBase", eResult_InvalidParameter,
                                "Declarator end reached");
    }
    item = *cursor;
    ++cursor;
    --remaining;
    return eResult_NoError;
}

EResult ADescriptor::ValidateName(const char*& name) {
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, "NoName") == 0) {
        name = nullptr;
        return eResult_NoError;
    }
    // Component paths are names joined by "/", so a slash inside one name would make a path
    // ambiguous.
    if (std::strchr(name, '/') != nullptr) {
        return Common::NewError(
            "ValidateName", eResult_InvalidParameter,
            "%s is not a valid name: delimiter characters are not allowed in names", name);
    }
    return eResult_NoError;
}

EResult ADescriptor::NewDescriptor(uint32_t type, const ADescriptor* source,
                                   const ADescriptor* parent, const char* name,
                                   ADescriptor*& result) {
    result = nullptr;
    // A closer is the type of its element with the end bit set: 0x1002 closes a stage, whose type
    // is 2. It succeeds with a null result, which ParseElmts takes as the end of its list. A
    // closer with no open parent is refused.
    if (type & kQRTDesc_End) {
        if (parent == nullptr || (type & ~uint32_t(kQRTDesc_End)) != parent->GetType()) {
            return Common::NewError("NewDescriptor", eResult_InvalidParameter,
                                    "Erroneous QRT declarator: the DESC_END and DESC_START "
                                    "directives do not match.");
        }
        return eResult_NoError;
    }
    // With a source, the type and name arguments no longer matter: the clone takes both from the
    // source.
    if (source != nullptr)
        return source->Clone(parent, result);
    ADescriptor* d = nullptr;
    // The type must match one level exactly; a value with two level bits, such as 6, falls to the
    // default.
    switch (type) {
        case kQRTDesc_HalvionQRT:
            d = new (std::nothrow) CHalvionQRTDesc(parent);
            break;
        case kQRTDesc_Stage:
            d = new (std::nothrow) CQRTStageDesc(parent);
            break;
        case kQRTDesc_Section:
            d = new (std::nothrow) CStageSectionDesc(parent);
            break;
        case kQRTDesc_Unit:
            d = new (std::nothrow) CSectionUnitDesc(parent);
            break;
        case kQRTDesc_Filter:
            d = new (std::nothrow) CUnitFilterDesc(parent);
            break;
        case kQRTDesc_DataSet:
            d = new (std::nothrow) CFilterDataSetDesc(parent);
            break;
        default:
            return Common::NewError("NewDescriptor", eResult_InvalidParameter,
                                    "Erroneous QRT declarator: 0x%X is not a valid descriptor ID",
                                    type);
    }
    if (d == nullptr)
        return DeclOutOfMemory("ADescriptor");
    if (EResult r = d->SetName(name); r != eResult_NoError) {
        delete d;
        return r;
    }
    result = d;
    return eResult_NoError;
}

// Consumes one element from its type item up to and including its closer. `result` is set only
// after the whole element has been parsed, so the caller has nothing to delete on an error.
EResult ADescriptor::Create(const DeclDataTypeU*& cursor, unsigned long& remaining,
                            const ADescriptor* parent, ADescriptor*& result) {
    result = nullptr;
    DeclDataTypeU item;
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    const uint32_t type = item.u32;
    // A closer is a single item without a name, so it is handled before the name is read;
    // otherwise the item after it would be swallowed as a name.
    if (type & kQRTDesc_End)
        return NewDescriptor(type, nullptr, parent, nullptr, result);
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    const char* name = item.psz;
    if (EResult r = ValidateName(name); r != eResult_NoError)
        return r;
    ADescriptor* d = nullptr;
    if (EResult r = NewDescriptor(type, nullptr, parent, name, d); r != eResult_NoError)
        return r;
    // A child is of the level below its container; a top element is a root, a stage or a
    // section (the lower elements take their enclosing section's processor).
    if (parent != nullptr ? type != parent->GetType() * 2 : type > uint32_t(kQRTDesc_Section)) {
        // Reached, for example, by a unit (8) placed directly in a stage (2), where 2 * 2 = 4
        // admits only a section. The downcast to Child in ParseElmts relies on this check.
        delete d;
        if (parent == nullptr) {
            return Common::NewError("Create", eResult_InvalidParameter,
                                    "Erroneous QRT declarator: a %s needs its enclosing "
                                    "elements",
                                    DescLabel(type));
        }
        return Common::NewError("Create", eResult_InvalidParameter,
                                "Erroneous QRT declarator: a %s cannot hold a %s",
                                DescLabel(parent->GetType()), DescLabel(type));
    }
    ADescriptor* parsed = nullptr;
    if (EResult r = d->ParseDecl(cursor, remaining, parsed); r != eResult_NoError) {
        // No one else has the pointer yet, so it is deleted here; the container destructor also
        // frees the children already attached.
        delete d;
        return r;
    }
    result = d;
    return eResult_NoError;
}

// ---- containers ----

template <typename Child, size_t N, bool AllowEmpty>
EResult ADescContainerT<Child, N, AllowEmpty>::ParseElmts(const DeclDataTypeU*& cursor,
                                                          unsigned long& remaining) {
    // Children get this container as their parent, so their lookups through GetParent can see the
    // fields that ParseDecl set before this loop.
    for (;;) {
        ADescriptor* child = nullptr;
        if (EResult r = Create(cursor, remaining, this, child); r != eResult_NoError)
            return r;
        // A null child without an error means that the closer of this container has been read.
        if (child == nullptr) {
            if (m_nCount == 0 && !AllowEmpty) {
                return Common::NewError("ParseElmts", eResult_InvalidParameter,
                                        "Such descriptor cannot be empty");
            }
            return eResult_NoError;
        }
        // The limit is tested after the closer check, so a full array can still be closed: with N
        // = 64, 64 elements and a closer pass, while a 65th element is refused. That extra child
        // was not attached, so it must be deleted here.
        if (m_nCount == N) {
            delete child;
            return Common::NewError("ParseElmts", eResult_InvalidParameter,
                                    "Too many elements in descriptor");
        }
        m_apChildren[m_nCount++] = static_cast<Child*>(child);
    }
}

// Clones the source's children into this container, with this container as their parent. It must
// start empty; being of the same type it has the same capacity, so the count cannot pass the
// array. When one clone fails, those already added stay attached and go when CloneDescriptor
// deletes the container.
template <typename Child, size_t N, bool AllowEmpty>
EResult ADescContainerT<Child, N, AllowEmpty>::CopyElmts(const ADescContainerT& source) {
    for (size_t i = 0; i < source.m_nCount; ++i) {
        ADescriptor* child = nullptr;
        if (EResult r = source.m_apChildren[i]->Clone(this, child); r != eResult_NoError)
            return r;
        m_apChildren[m_nCount++] = static_cast<Child*>(child);
    }
    return eResult_NoError;
}

namespace {
// Makes an empty descriptor of the source's class with its name, then copies the rest.
template <typename D, typename F>
EResult CloneDescriptor(const D& source, const ADescriptor* parent, ADescriptor*& result,
                        F copyRest) {
    result = nullptr;
    D* d = new (std::nothrow) D(parent);
    if (d == nullptr)
        return DeclOutOfMemory("ADescriptor");
    EResult r = d->SetNameFrom(source);
    if (r == eResult_NoError)
        r = copyRest(*d);
    // Deleting the new descriptor frees its name and any children that copyRest had added, so
    // `result` stays null and nothing is left behind.
    if (r != eResult_NoError) {
        delete d;
        return r;
    }
    result = d;
    return eResult_NoError;
}
}  // namespace

// ---- root ----

EResult CHalvionQRTDesc::ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                                   ADescriptor*& result) {
    result = this;
    // A root has no fields of its own; its stages follow the name directly.
    return ParseElmts(cursor, remaining);
}

EResult CHalvionQRTDesc::Clone(const ADescriptor* parent, ADescriptor*& result) const {
    // The lock count is not copied, so the clone of a locked root starts unlocked.
    return CloneDescriptor(*this, parent, result,
                           [this](CHalvionQRTDesc& d) { return d.CopyElmts(*this); });
}

// ---- stage ----

EResult CQRTStageDesc::ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                                 ADescriptor*& result) {
    result = this;
    DeclDataTypeU item;
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    // One field item precedes the sections. A whole stage reads: 2, name, pass-through mask,
    // sections, 0x1002.
    m_passThrough = ChanMask(item.u64);
    return ParseElmts(cursor, remaining);
}

EResult CQRTStageDesc::Clone(const ADescriptor* parent, ADescriptor*& result) const {
    return CloneDescriptor(*this, parent, result, [this](CQRTStageDesc& d) {
        d.m_passThrough = m_passThrough;
        return d.CopyElmts(*this);
    });
}

// ---- section ----

EResult CStageSectionDesc::ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                                     ADescriptor*& result) {
    result = this;
    DeclDataTypeU item;
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    // The processor must be known before ParseElmts runs: a unit without filters asks it whether
    // it is a monitor, and data sets compare their type with its filter input type.
    if (EResult r = ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(item.i32), m_pSBP);
        r != eResult_NoError) {
        return r;
    }
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    m_passThrough = ChanMask(item.u64);
    if (EResult r = ParseElmts(cursor, remaining); r != eResult_NoError)
        return r;
    // The units have computed their own masks by now. Two units with the masks 0x1 and 0x6 give
    // the section 0x7.
    m_uSetIDCaps = 0;
    for (size_t i = 0; i < GetCount(); ++i)
        m_uSetIDCaps |= GetElmt(i)->GetSetIDCaps();
    return eResult_NoError;
}

EResult CStageSectionDesc::Clone(const ADescriptor* parent, ADescriptor*& result) const {
    return CloneDescriptor(*this, parent, result, [this](CStageSectionDesc& d) {
        // The processor is shared with the source, not cloned.
        d.m_pSBP = m_pSBP;
        d.m_passThrough = m_passThrough;
        d.m_uSetIDCaps = m_uSetIDCaps;
        return d.CopyElmts(*this);
    });
}

// ---- unit ----

EResult CSectionUnitDesc::ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                                    ADescriptor*& result) {
    result = this;
    DeclDataTypeU item;
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    // A null settings item means that the unit has no static settings, and m_pStaticSettings stays
    // null.
    if (item.ptr != nullptr) {
        if (EResult r = m_staticSettings.SetSettings(item.ptr); r != eResult_NoError)
            return r;
        m_pStaticSettings = &m_staticSettings;
    }
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    // The two declared channel masks last only in a unit without filters; otherwise GenChanCaps
    // replaces them with the masks of the filters.
    m_inCaps = ChanMask(item.u64);
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    m_outCaps = ChanMask(item.u64);
    if (EResult r = ParseElmts(cursor, remaining); r != eResult_NoError)
        return r;
    // Both steps look at the finished filters, so they have to follow ParseElmts.
    if (EResult r = GenChanCaps(); r != eResult_NoError)
        return r;
    return CheckSetIDCaps();
}

uint64_t CSectionUnitDesc::GetSetIDCaps() const {
    // The first filter can speak for the unit because CheckSetIDCaps refuses filters that differ.
    // A unit without filters has no set IDs.
    return GetCount() > 0 ? GetElmt(0)->GetSetIDCaps() : 0;
}

EResult CSectionUnitDesc::GenChanCaps() {
    // Without filters the declared masks stand, except that a unit under a monitor processor ends
    // up with no outputs.
    if (GetCount() == 0) {
        const auto* section = static_cast<const CStageSectionDesc*>(GetParent(kQRTDesc_Section));
        if (section != nullptr && section->m_pSBP != nullptr && section->m_pSBP->IsMonitor())
            m_outCaps.reset();
        return eResult_NoError;
    }
    ChanMask in, out;
    // An empty mask in a filter is a marker, not a lack of channels: an empty input mask means
    // ANY_INPUT and an empty output mask means COPY_INPUT.
    bool anyInput = false, fixedInput = false, copyInput = false, fixedOutput = false;
    for (size_t i = 0; i < GetCount(); ++i) {
        const CUnitFilterDesc* f = GetElmt(i);
        in |= f->m_inMask;
        out |= f->m_outMask;
        (f->m_inMask.none() ? anyInput : fixedInput) = true;
        (f->m_outMask.none() ? copyInput : fixedOutput) = true;
    }
    // A union would hide the marker: an empty mask joined with 0x3 gives 0x3, as if only fixed
    // channels had been declared.
    if (anyInput && fixedInput) {
        return Common::NewError(
            "GenChanCaps", eResult_InvalidParameter,
            "Cannot mix ANY_INPUT and fixed input channel ability in a set of unit filters");
    }
    if (copyInput && fixedOutput) {
        return Common::NewError(
            "GenChanCaps", eResult_InvalidParameter,
            "Cannot mix COPY_INPUT and fixed output channel ability in a set of unit filters");
    }
    m_inCaps = in;
    m_outCaps = out;
    return eResult_NoError;
}

EResult CSectionUnitDesc::CheckSetIDCaps() const {
    for (size_t i = 1; i < GetCount(); ++i) {
        if (GetElmt(i)->GetSetIDCaps() != GetElmt(0)->GetSetIDCaps()) {
            return Common::NewError("CheckSetIDCaps", eResult_InvalidParameter,
                                    "All filters must have the same set ID caps within a given "
                                    "unit");
        }
    }
    return eResult_NoError;
}

EResult CSectionUnitDesc::Clone(const ADescriptor* parent, ADescriptor*& result) const {
    return CloneDescriptor(*this, parent, result, [this](CSectionUnitDesc& d) {
        d.m_inCaps = m_inCaps;
        d.m_outCaps = m_outCaps;
        // The clone must point at its own settings object. Copying the source's pointer would
        // leave it dangling once the source is deleted, which DescriptorReg does with the tree it
        // has parsed.
        if (m_pStaticSettings != nullptr) {
            if (EResult r = d.m_staticSettings.CopyFrom(m_staticSettings); r != eResult_NoError)
                return r;
            d.m_pStaticSettings = &d.m_staticSettings;
        }
        return d.CopyElmts(*this);
    });
}

// ---- unit filter ----

EResult CUnitFilterDesc::ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                                   ADescriptor*& result) {
    result = this;
    DeclDataTypeU item;
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    m_inMask = ChanMask(item.u64);
    if (EResult r = ReadItem(cursor, remaining, item); r != eResult_NoError)
        return r;
    m_outMask = ChanMask(item.u64);
    if (EResult r = ParseElmts(cursor, remaining); r != eResult_NoError)
        return r;
    // Data sets with the IDs 0, 0 and 3 give binary 1001, which is 9: sets that share an ID share
    // one bit. The shift stays defined because the data set parser refuses IDs of 64 and above.
    m_uSetIDCaps = 0;
    for (size_t i = 0; i < GetCount(); ++i)
        m_uSetIDCaps |= uint64_t(1) << GetElmt(i)->m_nSetID;
    return eResult_NoError;
}

EResult CUnitFilterDesc::Clone(const ADescriptor* parent, ADescriptor*& result) const {
    return CloneDescriptor(*this, parent, result, [this](CUnitFilterDesc& d) {
        d.m_inMask = m_inMask;
        d.m_outMask = m_outMask;
        d.m_uSetIDCaps = m_uSetIDCaps;
        return d.CopyElmts(*this);
    });
}

// ---- filter data set ----

bool GetFormattedDataType(int32_t type, int64_t& formatted) {
    // Type 1 has no formatter.
    const AFilterFormatter* formatter =
        type < 0 ? nullptr : AFilterFormatter::GetFilterFormatter(uint32_t(type));
    // Negative types and types without a formatter end here, with `formatted` left untouched.
    if (formatter == nullptr)
        return false;
    formatted = formatter->GetFormattedDataType();
    return true;
}

EResult CFilterDataSetDesc::ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                                      ADescriptor*& result) {
    result = this;
    DeclDataTypeU setID, frequency, sourceType, data, bytes, closer;
    // The items are read in declaration order before their values are checked. The closer is among
    // them because a data set has no children, so no ParseElmts loop would read it.
    for (DeclDataTypeU* item : {&setID, &frequency, &sourceType, &data, &bytes, &closer}) {
        if (EResult r = ReadItem(cursor, remaining, *item); r != eResult_NoError)
            return r;
    }
    m_nSetID = setID.u64;
    m_nFrequency = frequency.u64;
    m_eSourceType = sourceType.i32;
    m_pData = data.ptr;
    m_nDataBytes = bytes.u64;
    auto refuse = [](EResult code, const char* reason) {
        return Common::NewError("ParseDecl", code, "Erroneous declarator: %s", reason);
    };
    if (m_nFrequency < 2)
        return refuse(eResult_OutOfBounds, "data set frequency is out of bounds");
    // The ID becomes a bit position in a 64-bit mask, so 63 is the highest usable value.
    if (m_nSetID >= 64)
        return refuse(eResult_OutOfBounds, "data set ID is out of bounds");
    if (m_eSourceType < 0 || m_eSourceType > 2)
        return refuse(eResult_OutOfBounds, "unknown data set source type");
    // The closer must be 0x1020, the end bit combined with the data set type 32.
    if (closer.u32 != (kQRTDesc_End | kQRTDesc_DataSet))
        return refuse(eResult_InvalidParameter, "DESC_END directive expected");
    const auto* section = static_cast<const CStageSectionDesc*>(GetParent(kQRTDesc_Section));
    int64_t formatted = 0;
    // The order of these tests matters: section and processor are tested for null before
    // GetFilterInputType is called, and `formatted` is compared only once it has been filled.
    if (m_eSourceType == kSourceData_Type1 || section == nullptr || section->m_pSBP == nullptr ||
        !GetFormattedDataType(m_eSourceType, formatted) ||
        formatted != section->m_pSBP->GetFilterInputType()) {
        return refuse(eResult_InvalidParameter,
                      "data set source type does not match the signal block processor "
                      "requirements");
    }
    if (m_pData == nullptr || m_nDataBytes == 0)
        return refuse(eResult_InvalidParameter, "no static data provided");
    return eResult_NoError;
}

EResult CFilterDataSetDesc::Clone(const ADescriptor* parent, ADescriptor*& result) const {
    return CloneDescriptor(*this, parent, result, [this](CFilterDataSetDesc& d) {
        d.m_nSetID = m_nSetID;
        d.m_nFrequency = m_nFrequency;
        d.m_nDataBytes = m_nDataBytes;
        // Only the address is copied. The clone refers to the same client data, which must stay in
        // place as long as a tree that points to it is used.
        d.m_pData = m_pData;
        d.m_eSourceType = m_eSourceType;
        return eResult_NoError;
    });
}

// ---- registry ----

EResult DescriptorReg(const ADescriptor* tree, unsigned long* id) {
    if (tree == nullptr)
        return Common::NewError("DescriptorReg", eResult_InvalidParameter, "No descriptor");
    // The registry gets its own deep copy, so the caller keeps ownership of `tree`.
    ADescriptor* copy = nullptr;
    if (EResult r = tree->Copy(copy); r != eResult_NoError)
        return r;
    // The map can throw while it allocates its entry. The exception becomes a result code here,
    // and the copy, which the map did not take, is deleted.
    try {
        g_mpDescriptors.emplace(g_nDescID, copy);
    } catch (...) {
        delete copy;
        return DeclOutOfMemory("Insert");
    }
    if (id != nullptr)
        *id = static_cast<unsigned long>(g_nDescID);
    // The counter moves only after a successful insertion, so a failed registration uses up no ID.
    ++g_nDescID;
    return eResult_NoError;
}

EResult DescriptorReg(const DeclDataTypeU* items, unsigned long count, unsigned long* id) {
    const DeclDataTypeU* cursor = items;
    // A null array counts as empty, so Create reports the end of the declaration instead of
    // reading from it.
    unsigned long remaining = items != nullptr ? count : 0;
    ADescriptor* tree = nullptr;
    if (EResult r = ADescriptor::Create(cursor, remaining, nullptr, tree); r != eResult_NoError)
        return r;
    if (tree == nullptr) {
        return Common::NewError("NewDescriptor", eResult_InvalidParameter,
                                "Erroneous QRT declarator: the DESC_END and DESC_START "
                                "directives do not match.");
    }
    // The other overload stores a copy, so the parsed tree is deleted whether or not the
    // registration succeeded.
    EResult r = DescriptorReg(tree, id);
    delete tree;
    return r;
}

EResult GetDescriptor(unsigned long id, ADescriptor*& result) {
    result = nullptr;
    auto it = g_mpDescriptors.find(id);
    if (it == g_mpDescriptors.end())
        return Common::NewError("GetDescriptor", eResult_NotFound, "Unknown descriptor");
    // The registry still owns the tree; the caller must not delete it.
    result = it->second;
    return eResult_NoError;
}

}  // namespace HalvionQRT2

// Graph declarations: the flat arrays of 8-byte items that the clients write, the descriptor
// tree the parser makes of them, and the process-wide registry of parsed trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "mac/engine/spatial/FilterFormatter.h"  // ESourceDataType
#include "mac/common/Result.h"
#include "mac/engine/core/SBPSpecs.h"

namespace HalvionQRT2 {

class ASignalBlockProcessor;

// One slot of a declaration. Nothing in it records which member was written; the parser picks the
// member by the position of the item, so writer and parser must agree on the order.
union DeclDataTypeU {
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    const void* ptr;
    const char* psz;
};
static_assert(sizeof(DeclDataTypeU) == 8);

// Each level is twice the one above it, and Create relies on that to test nesting: a section (4)
// fits only into a stage (2). The end bit is combined with a type to form its closer, such as
// 0x1004 for a section.
enum EQRTDesc : uint32_t {
    kQRTDesc_HalvionQRT = 1,
    kQRTDesc_Stage = 2,
    kQRTDesc_Section = 4,
    kQRTDesc_Unit = 8,
    kQRTDesc_Filter = 16,
    kQRTDesc_DataSet = 32,
    kQRTDesc_End = 0x1000,
};

// A node of the declaration tree. It owns its name but not its parent, which is fixed at
// construction; a subtree is therefore put under another parent by cloning it.
class ADescriptor {
public:
    ADescriptor(EQRTDesc type, const ADescriptor* parent);
    ADescriptor(const ADescriptor&) = delete;
    ADescriptor& operator=(const ADescriptor&) = delete;
    // Trees are deleted through pointers to this base, so the destructor has to be virtual.
    virtual ~ADescriptor();
    // Called by Create after the type and name items have been consumed; reads the fields, the
    // children and the closer. On an error the descriptor may be half filled, and the caller
    // deletes it.
    virtual EResult ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                              ADescriptor*& result) = 0;
    // Locking has an effect only in the root class, which counts; on other descriptors these calls
    // do nothing and Locked stays false.
    virtual void Lock() {}
    virtual void Unlock() {}
    virtual bool Locked() const { return false; }
    // A deep copy under a new parent; code 1 when memory runs out.
    virtual EResult Clone(const ADescriptor* parent, ADescriptor*& result) const = 0;

    EQRTDesc GetType() const { return m_eType; }
    const ADescriptor* GetParent() const { return m_pParent; }
    const ADescriptor* GetParent(EQRTDesc type) const;
    const char* GetName() const { return m_pszName; }

    // Reads one element (or one closer, which gives a null result) at the cursor.
    static EResult Create(const DeclDataTypeU*& cursor, unsigned long& remaining,
                          const ADescriptor* parent, ADescriptor*& result);
    // Null, "" and "NoName" become null; a name with "/" is refused.
    static EResult ValidateName(const char*& name);
    static EResult NewDescriptor(uint32_t type, const ADescriptor* source,
                                 const ADescriptor* parent, const char* name, ADescriptor*& result);
    // The copy has no parent and so becomes the top of its own tree.
    EResult Copy(ADescriptor*& result) const { return Clone(nullptr, result); }
    // Public so that the free function CloneDescriptor can copy a name, which the protected
    // SetName would not let it do.
    EResult SetNameFrom(const ADescriptor& other) { return SetName(other.m_pszName); }

protected:
    EResult SetName(const char* name);
    static EResult ReadItem(const DeclDataTypeU*& cursor, unsigned long& remaining,
                            DeclDataTypeU& item);

private:
    EQRTDesc m_eType;
    const ADescriptor* m_pParent;
    char* m_pszName = nullptr;
};

// A descriptor that owns up to N children in a fixed array. AllowEmpty decides whether a closer
// may come before the first child.
template <typename Child, size_t N, bool AllowEmpty>
class ADescContainerT : public ADescriptor {
public:
    using ADescriptor::ADescriptor;
    ~ADescContainerT() override {
        for (size_t i = 0; i < m_nCount; ++i)
            delete m_apChildren[i];
    }
    size_t GetCount() const { return m_nCount; }
    // An index past the count gives null instead of reading an unused slot.
    const Child* GetElmt(size_t i) const { return i < m_nCount ? m_apChildren[i] : nullptr; }

protected:
    // The bodies of ParseElmts and CopyElmts are in QRTDescriptor.cpp, so code that needs them for
    // a new child type belongs there.
    EResult ParseElmts(const DeclDataTypeU*& cursor, unsigned long& remaining);
    EResult CopyElmts(const ADescContainerT& source);

private:
    size_t m_nCount = 0;
    Child* m_apChildren[N] = {};
};

class CFilterDataSetDesc : public ADescriptor {
public:
    explicit CFilterDataSetDesc(const ADescriptor* parent)
        : ADescriptor(kQRTDesc_DataSet, parent) {}
    EResult ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                      ADescriptor*& result) override;
    EResult Clone(const ADescriptor* parent, ADescriptor*& result) const override;

    uint64_t m_nSetID = 0;
    uint64_t m_nFrequency = 0;
    uint64_t m_nDataBytes = 0;
    // Not owned: the destructor does not free it and clones share it.
    const void* m_pData = nullptr;
    int32_t m_eSourceType = 0;
};

class CUnitFilterDesc : public ADescContainerT<CFilterDataSetDesc, 64, false> {
public:
    explicit CUnitFilterDesc(const ADescriptor* parent)
        : ADescContainerT(kQRTDesc_Filter, parent) {}
    EResult ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                      ADescriptor*& result) override;
    EResult Clone(const ADescriptor* parent, ADescriptor*& result) const override;
    ChanMask GetChanCaps(int side) const { return side == 0 ? m_inMask : m_outMask; }
    uint64_t GetSetIDCaps() const { return m_uSetIDCaps; }

    ChanMask m_inMask;
    ChanMask m_outMask;
    // Bit i is set when a data set of this filter has the set ID i.
    uint64_t m_uSetIDCaps = 0;
};

// Holds one filter at most and may hold none, in which case the declared channel masks apply.
class CSectionUnitDesc : public ADescContainerT<CUnitFilterDesc, 1, true> {
public:
    explicit CSectionUnitDesc(const ADescriptor* parent) : ADescContainerT(kQRTDesc_Unit, parent) {}
    EResult ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                      ADescriptor*& result) override;
    EResult Clone(const ADescriptor* parent, ADescriptor*& result) const override;
    ChanMask GetChanCaps(int side) const { return side == 0 ? m_inCaps : m_outCaps; }
    uint64_t GetSetIDCaps() const;
    const CSBPStaticSettings* GetStaticSettings() const { return m_pStaticSettings; }
    EResult GenChanCaps();
    EResult CheckSetIDCaps() const;

    CSBPStaticSettings m_staticSettings;
    // Null, or the address of m_staticSettings in this same object; it must not be copied from
    // another unit.
    const CSBPStaticSettings* m_pStaticSettings = nullptr;
    ChanMask m_inCaps;
    ChanMask m_outCaps;
};

class CStageSectionDesc : public ADescContainerT<CSectionUnitDesc, 64, false> {
public:
    explicit CStageSectionDesc(const ADescriptor* parent)
        : ADescContainerT(kQRTDesc_Section, parent) {}
    EResult ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                      ADescriptor*& result) override;
    EResult Clone(const ADescriptor* parent, ADescriptor*& result) const override;

    // Set during parsing before the units are read; not owned, and shared by clones.
    const ASignalBlockProcessor* m_pSBP = nullptr;
    ChanMask m_passThrough;
    uint64_t m_uSetIDCaps = 0;
};

class CQRTStageDesc : public ADescContainerT<CStageSectionDesc, 64, false> {
public:
    explicit CQRTStageDesc(const ADescriptor* parent) : ADescContainerT(kQRTDesc_Stage, parent) {}
    EResult ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                      ADescriptor*& result) override;
    EResult Clone(const ADescriptor* parent, ADescriptor*& result) const override;

    ChanMask m_passThrough;
};

class CHalvionQRTDesc : public ADescContainerT<CQRTStageDesc, 64, false> {
public:
    explicit CHalvionQRTDesc(const ADescriptor* parent)
        : ADescContainerT(kQRTDesc_HalvionQRT, parent) {}
    EResult ParseDecl(const DeclDataTypeU*& cursor, unsigned long& remaining,
                      ADescriptor*& result) override;
    EResult Clone(const ADescriptor* parent, ADescriptor*& result) const override;
    // Each Lock needs its own Unlock, since the root counts as locked until the count is back at
    // 0.
    void Lock() override { ++m_nLocks; }
    void Unlock() override { --m_nLocks; }
    bool Locked() const override { return m_nLocks != 0; }

private:
    long m_nLocks = 0;
};

// The formatted data type that the formatter of a source data type gives; false when no
// formatter is known for that type.
bool GetFormattedDataType(int32_t sourceType, int64_t& formattedType);

extern std::map<uint64_t, ADescriptor*> g_mpDescriptors;
extern uint64_t g_nDescID;

// The item array and the names are needed only during the call, but the data that the data sets
// point to is not copied and must outlive the registered tree. `id` may be null.
EResult DescriptorReg(const DeclDataTypeU* items, unsigned long count, unsigned long* id);
EResult DescriptorReg(const ADescriptor* tree, unsigned long* id);
// Lends the registered tree itself, not a copy; `result` is null when the ID is unknown.
EResult GetDescriptor(unsigned long id, ADescriptor*& result);

}  // namespace HalvionQRT2

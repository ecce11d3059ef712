// A value out of a short list (at most 5), with the jack descriptions that go with it and a
// feature record: terminal-type lists, jack lists, a mixer's sum node and the terminal
// selector that chooses which output type a terminal presents.
#pragma once

#include "driver/core/kernel/KernelList.h"
#include "driver/uac/controls/UacEntity.h"

class CUacListControl : public IUacTerminal, public CUacEntity {
public:
    static constexpr ULONG kTag = HX_TAG("TerT");
    static constexpr ULONG kTerminalTag = HX_TAG("Term");  // lists bound to a terminal
    static constexpr ULONG kMaxValues = 5;
    static constexpr ULONG kMaxJacks = 32;

    CUacListControl(LONG lId, LONG lKind) : CUacEntity(lId, lKind) {}
    ~CUacListControl() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // IUacTerminal
    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS GetValues(PULONG Values) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetJackCount(PULONG Count, ULONG ValueIndex) override;
    NTSTATUS GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG ValueIndex) override;
    NTSTATUS GetDeviceFeatureRecord(PVOID Record32) override;

    // Copies both arrays and clears the sources; the form with a source id sets that one.
    virtual NTSTATUS Init(ULONG ValueCount, const ULONG* Values, ULONG JackCount,
                          const JackRecord* Jacks);
    NTSTATUS Init(ULONG SourceId, ULONG ValueCount, const ULONG* Values, ULONG JackCount,
                  const JackRecord* Jacks);

    void SetFeatureRecord(const void* Record32);
    // Jack records of terminal-bound lists live under "Term".
    void SetJackTag(ULONG Tag) { m_ulJackTag = Tag; }

protected:
    bool HasValue(ULONG Value) const;
    NTSTATUS CopyValues(ULONG ValueCount, const ULONG* Values);

    ULONG m_ulValueCount = 0;
    PULONG m_pValues = nullptr;
    ULONG m_ulValue = 0;
    ULONG m_ulJackCount = 0;
    UCHAR m_FeatureRecord[32] = {};
    JackRecord* m_pJacks = nullptr;
    ULONG m_ulJackTag = kTag;
};

// A mixer's sum node, which may be hidden to stand as a plain jack element.
class CUacJackListControl : public IUacHideNode, public CUacListControl {
public:
    explicit CUacJackListControl(LONG lId) : CUacListControl(lId, kEntityKindSum) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // Fills the list with its one value and jack, then stores the sources.
    NTSTATUS SetSourceIds(ULONG Count, const ULONG* Ids) override;
    ULONG GetSourceCount() override { return m_ulHidden ? 0 : m_ulSourceCount; }
    NTSTATUS GetSourceIds(PULONG Count, PULONG Ids) override;

    // IUacHideNode
    NTSTATUS Hide(ULONG Hidden) override;

private:
    ULONG m_ulHidden = 0;
};

class CUacTerminalSelector : public IUacTerminalSelector, public CUacListControl {
public:
    explicit CUacTerminalSelector(LONG lId) : CUacListControl(lId, kEntityKindTerminalSelector) {}
    ~CUacTerminalSelector() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // Shared by IUacTerminal and IUacTerminalSelector.
    NTSTATUS GetValue(PULONG Value) override { return CUacListControl::GetValue(Value); }
    NTSTATUS GetCount(PULONG Count) override { return CUacListControl::GetCount(Count); }
    NTSTATUS GetValues(PULONG Values) override { return CUacListControl::GetValues(Values); }
    NTSTATUS SetValue(ULONG Value) override;
    ULONG IsChangePending() override { return m_ulPending; }
    void ClearChangePending() override { m_ulPending = 0; }
    NTSTATUS AddChild(IUacChannelGroup* Child) override;

    using CUacListControl::Init;
    // The values and the child list, the single source; the first value is current.
    NTSTATUS Init(ULONG SourceId, ULONG ValueCount, const ULONG* Values);

protected:
    ULONG m_ulPending = 0;
    CKernelList* m_pChildren = nullptr;
};

// Every object of the audio-class function model: units, terminals and the controls they
// create. An entity has an id, a kind and the ids of the entities that feed it; the ids and
// sources form the signal graph the topology miniport builds its nodes from.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/UacInterfaces.h"
#include "driver/core/stream/StreamInterfaces.h"

// The IUnknown operations of an audio-class interface: they go to the outer unknown.
#define DECLARE_UAC_UNKNOWN()                                        \
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { \
        return GetOuterUnknown()->QueryInterface(riid, ppvObject);   \
    }                                                                \
    ULONG AddRef() override {                                        \
        return GetOuterUnknown()->AddRef();                          \
    }                                                                \
    ULONG Release() override {                                       \
        return GetOuterUnknown()->Release();                         \
    }

class CUacEntity : public IUacEntity, public CUnknown {
public:
    static constexpr ULONG kSourceTag = HX_TAG("Topo");

    // Entities are always their own outer unknown; the count starts at 0.
    CUacEntity(LONG lId, LONG lKind);
    ~CUacEntity() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IUacEntity
    ULONG GetId() override { return ULONG(m_lId); }
    LONG GetKind() override { return m_lKind; }
    ULONG GetSourceCount() override { return m_ulSourceCount; }
    NTSTATUS GetSourceIds(PULONG Count, PULONG Ids) override;
    NTSTATUS ApplyStoredValues() override { return STATUS_SUCCESS; }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS SetSourceIds(ULONG Count, const ULONG* Ids) override;

    // What a builder sets once it knows the real values.
    void SetId(LONG lId) { m_lId = lId; }
    void SetKind(LONG lKind) { m_lKind = lKind; }
    // The first source id, in place; a list without sources gets one.
    NTSTATUS SetFirstSourceId(ULONG Id);

protected:
    void FreeSources();

    LONG m_lId;
    LONG m_lKind;
    ULONG m_ulSourceCount = 0;
    PULONG m_pSourceIds = nullptr;
};

// Replaces the first source id of any entity through its interface.
NTSTATUS SetEntityFirstSourceId(IUacEntity* Entity, ULONG Id);

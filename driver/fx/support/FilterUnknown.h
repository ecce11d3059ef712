// CFilterUnknown: the reference-counted base of every effects object, and the non-delegating
// unknown of an aggregate. Interfaces of an object forward their QueryInterface, AddRef and
// Release to GetOuterUnknown(); the outer unknown is the object's own CFilterUnknown unless
// the object is aggregated.
//
// Counts change without interlocked operations: every configuration call comes from one path.
#pragma once

#include <unknwn.h>

#include "driver/fx/support/AlignedAlloc.h"

class CFilterUnknown : public IUnknown, public CAlignedNew {
public:
    // Count 0; the outer unknown is `pUnkOuter`, or this object when it is null.
    explicit CFilterUnknown(CFilterUnknown* pUnkOuter);
    // The form without an outer unknown.
    CFilterUnknown();
    virtual ~CFilterUnknown();

    CFilterUnknown(const CFilterUnknown&) = delete;
    CFilterUnknown& operator=(const CFilterUnknown&) = delete;

    // Answers IUnknown only, with this object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // At 0 the object is destroyed (Destroy) and 0 returned.
    ULONG Release() override;

    // The deleting destructor reached through this unknown: destroys the whole object (this part
    // need not be at its start) and, with bit 0 of flags, frees it; returns the object's start.
    // An unknown embedded in a larger object passes the call to that object.
    virtual void* DeletingDestructor(ULONG flags) { return AlignedDeletingDestructor(this, flags); }

    CFilterUnknown* GetOuterUnknown() const { return m_pUnkOuter; }
    ULONG RefCount() const { return m_cRef; }

protected:
    // The deleting destructor that the last Release runs. An unknown embedded in a larger
    // object overrides it to destroy that object from its start.
    virtual void Destroy();

private:
    ULONG m_cRef;
    CFilterUnknown* m_pUnkOuter;
};

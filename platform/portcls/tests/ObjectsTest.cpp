// PortCls's small objects: the standard unknown with an outer unknown, service groups with
// delayed service on the clock, the master DMA channel's checked copies.
#include <gtest/gtest.h>

#include <hxportcls.h>

namespace {

constexpr ULONG kTag = HX_TAG("Tobj");

class CCountingSink final : public CUnknown, public IServiceSink {
public:
    explicit CCountingSink(PUNKNOWN outer) : CUnknown(outer) {}
    DECLARE_STD_UNKNOWN()
    void RequestService() override { ++Services; }
    ULONG Services = 0;
};
NTSTATUS CCountingSink::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IServiceSink)) {
        *out = static_cast<IServiceSink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// An outer object that counts the references its inner object passes on.
struct COuter final : IUnknown {
    LONG Refs = 1;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return ULONG(++Refs); }
    ULONG Release() override { return ULONG(--Refs); }
};

TEST(Objects, CUnknownCountsFromZeroAndDelegatesToItsOuterUnknown) {
    COuter outer;
    auto* sink = new (NonPagedPool, kTag) CCountingSink(&outer);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->NonDelegatingAddRef(), 1u);  // the count started at 0
    sink->AddRef();                              // goes to the outer unknown
    EXPECT_EQ(outer.Refs, 2);
    sink->Release();
    EXPECT_EQ(outer.Refs, 1);
    // The non-delegating unknown answers for the object itself.
    PUNKNOWN inner = sink->NonDelegatingUnknown();
    PSERVICESINK face = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IServiceSink, reinterpret_cast<void**>(&face)),
              STATUS_SUCCESS);
    EXPECT_EQ(outer.Refs, 2);
    face->Release();
    EXPECT_EQ(HxPoolBlocksByTag(kTag), 1u);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(kTag), 0u);
}

TEST(Objects, AServiceGroupServesItsMembersAndDelaysServiceOnTheClock) {
    HxClockSetManual(true);
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
    auto* a = new (NonPagedPool, kTag) CCountingSink(nullptr);
    auto* b = new (NonPagedPool, kTag) CCountingSink(nullptr);
    a->NonDelegatingAddRef();
    b->NonDelegatingAddRef();
    ASSERT_EQ(group->AddMember(a), STATUS_SUCCESS);
    ASSERT_EQ(group->AddMember(b), STATUS_SUCCESS);
    group->RequestService();
    EXPECT_EQ(a->Services, 1u);
    EXPECT_EQ(b->Services, 1u);
    group->RemoveMember(a);
    group->RequestService();
    EXPECT_EQ(a->Services, 1u);
    EXPECT_EQ(b->Services, 2u);

    group->SupportDelayedService();
    group->RequestDelayedService(ULONGLONG(-50000));  // 5 ms from now
    HxClockAdvance(40000);
    EXPECT_EQ(b->Services, 2u);
    HxClockAdvance(10000);
    EXPECT_EQ(b->Services, 3u);
    group->RequestDelayedService(ULONGLONG(-50000));
    group->CancelDelayedService();
    HxClockAdvance(100000);
    EXPECT_EQ(b->Services, 3u);

    group->Release();  // lets b go
    a->Release();
    b->Release();
    EXPECT_EQ(HxPoolBlocksByTag(kTag), 0u);
}

}  // namespace

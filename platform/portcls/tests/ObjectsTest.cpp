// PortCls's small objects: the standard unknown with an outer unknown, service groups with
// delayed service on the clock, the master DMA channel's checked copies.
#include <cstring>

#include <vector>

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

// One group serves every pin of a wave filter: the render pin's 65 streams and a capture pin.
TEST(Objects, AServiceGroupServesAsManyMembersAsAFilterHasPins) {
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
    std::vector<CCountingSink*> sinks;
    for (int i = 0; i < 66; ++i) {
        sinks.push_back(new (NonPagedPool, kTag) CCountingSink(nullptr));
        sinks.back()->NonDelegatingAddRef();
        ASSERT_EQ(group->AddMember(sinks.back()), STATUS_SUCCESS) << "member " << i;
    }
    group->RequestService();
    for (CCountingSink* sink : sinks)
        EXPECT_EQ(sink->Services, 1u);
    group->Release();
    for (CCountingSink* sink : sinks)
        sink->Release();
    EXPECT_EQ(HxPoolBlocksByTag(kTag), 0u);
}

}  // namespace

namespace {

TEST(Objects, TheMasterDmaChannelCopiesOnlyInsideItsBuffer) {
    PPORT port = nullptr;
    ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    PPORTWAVECYCLIC wave = nullptr;
    ASSERT_EQ(port->QueryInterface(IID_IPortWaveCyclic, reinterpret_cast<void**>(&wave)),
              STATUS_SUCCESS);
    PDMACHANNEL dma = nullptr;
    ASSERT_EQ(wave->NewMasterDmaChannel(&dma, nullptr, nullptr, 64, TRUE, FALSE, 0, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(dma->AllocateBuffer(65, nullptr), STATUS_INVALID_PARAMETER);  // past the maximum
    ASSERT_EQ(dma->AllocateBuffer(64, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(dma->BufferSize(), 64u);
    dma->SetBufferSize(100);  // larger than allocated: ignored
    EXPECT_EQ(dma->BufferSize(), 64u);
    auto* buffer = static_cast<UCHAR*>(dma->SystemAddress());
    UCHAR source[16];
    std::memset(source, 0x5A, sizeof(source));
    dma->CopyTo(buffer + 48, source, 16);
    EXPECT_EQ(buffer[63], 0x5A);
    std::memset(source, 0x33, sizeof(source));
    dma->CopyTo(buffer + 56, source, 16);  // would end past the buffer: nothing copied
    EXPECT_EQ(buffer[56], 0x5A);
    EXPECT_EQ(buffer[63], 0x5A);
    UCHAR out[16] = {};
    dma->CopyFrom(out, buffer + 49, 16);  // source past the end: nothing copied
    EXPECT_EQ(out[0], 0);
    dma->CopyFrom(out, buffer + 48, 16);
    EXPECT_EQ(out[15], 0x5A);
    dma->Release();
    wave->Release();
    port->Release();
}

}  // namespace

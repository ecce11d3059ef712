/*
 * Sends property requests to a voice through its property-set interface and checks each result in
 * the voice, the context or the reverb node behind it. The fixture makes one voice and keeps its
 * interface, and small helpers pack a set, an id and an instance into a request with a typed or
 * raw buffer. Most tests open the stream manager first, because the EAX sets are not served before
 * that. The tests cover the path of each set to its model, refusals by size and id, refusals by
 * value, and the deferred writes of the EAX 2.0 listener with their commit.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/engines/positional/3dListenerParams.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/graph/EaxPropertySet.h"
#include "driver/fx/tests/StreamTestSupport.h"

namespace {

// The wave stream's property handler: one request at a time through the voice's property-set
// interface, as a DSPROPERTY record with the caller's buffer.
class EaxPropertySetTest : public StreamManagerFixture {
protected:
    // The base fixture has to be set up first, since MakeVoice relies on it. The stream manager
    // stays closed here, so a test can look at the state before Open.
    void SetUp() override {
        StreamManagerFixture::SetUp();
        m_pVoice = MakeVoice(PcmFormat(1, 44100, 16), kVoiceKindStream, 1);
        ASSERT_NE(m_pVoice, nullptr);
        void* p = nullptr;
        ASSERT_EQ(
            static_cast<IVoiceControl*>(m_pVoice)->QueryInterface(IID_IDsDriverPropertySet, &p),
            S_OK);
        m_pSet = static_cast<IDsDriverPropertySet*>(p);
        // Gives back the reference that QueryInterface added. From here m_pSet is a borrowed
        // pointer that is good only as long as m_pVoice lives.
        m_pSet->Release();
    }

    // A failed assertion in here ends only this helper, not the test that called it.
    void Open() { ASSERT_EQ(filter->OpenStreamManager(44100, 2, 0), S_OK); }

    // The instance selects the listener that a request is about. The default 1 is also the
    // listener that the voice's buffer records are placed against.
    static DSPROPERTY Prop(const GUID& set, ULONG id, ULONG instance = 1) {
        return DSPROPERTY{set, id, 0, instance};
    }

    // T decides the length of the request as well as its value, so callers name it: a plain 2 sent
    // as ULONG has four bytes, sent as BYTE just one.
    template <class T>
    HRESULT SetValue(const GUID& set, ULONG id, T value, ULONG instance = 1) {
        DSPROPERTY p = Prop(set, id, instance);
        return m_pSet->Set(&p, nullptr, 0, &value, sizeof(value));
    }
    // Takes any length, including sizes no property has. An empty vector becomes a null pointer
    // with length 0, as in a commit request.
    HRESULT SetBytes(const GUID& set, ULONG id, std::vector<BYTE> bytes, ULONG instance = 1) {
        DSPROPERTY p = Prop(set, id, instance);
        return m_pSet->Set(&p, nullptr, 0, bytes.empty() ? nullptr : bytes.data(),
                           ULONG(bytes.size()));
    }
    // A GET into a buffer of `length` bytes; the bytes come back in `out`.
    HRESULT Get(const GUID& set, ULONG id, ULONG length, std::vector<BYTE>* out, ULONG* returned,
                ULONG instance = 1) {
        // The buffer is filled with 0xEE and the count with 12345, so a test can tell bytes and
        // counts that the handler wrote from those it left alone.
        out->assign(length, 0xEE);
        DSPROPERTY p = Prop(set, id, instance);
        *returned = 12345;
        return m_pSet->Get(&p, nullptr, 0, out->empty() ? nullptr : out->data(), length, returned);
    }
    // Returns the buffer's content whatever the result was. After a refusal that is the 0xEE
    // filling, so a caller that expects one should pass hr and ignore the value.
    template <class T>
    T GetValue(const GUID& set, ULONG id, HRESULT* hr = nullptr, ULONG instance = 1) {
        std::vector<BYTE> out;
        ULONG n = 0;
        const HRESULT r = Get(set, id, sizeof(T), &out, &n, instance);
        if (hr) {
            *hr = r;
        }
        T v{};
        std::memcpy(&v, out.data(), sizeof(T));
        return v;
    }

    CVoiceBase* m_pVoice = nullptr;
    IDsDriverPropertySet* m_pSet = nullptr;
};

constexpr FLOAT kNaN = std::numeric_limits<FLOAT>::quiet_NaN();

TEST_F(EaxPropertySetTest, OnlyThreeDimensionalVoicesAnswerTheInterface) {
    CVoiceBase* flat = MakeVoice(PcmFormat(2, 44100, 16));
    ASSERT_NE(flat, nullptr);
    // Starts as a non-null pointer, so the null check below proves that the failed query cleared
    // it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(static_cast<IVoiceControl*>(flat)->QueryInterface(IID_IDsDriverPropertySet, &p),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // The property set answers for the voice as a whole.
    void* control = nullptr;
    ASSERT_EQ(m_pSet->QueryInterface(IID_IVoiceControl, &control), S_OK);
    EXPECT_EQ(control, static_cast<IVoiceControl*>(m_pVoice));
    // Balances the reference from the QueryInterface two steps above.
    static_cast<IUnknown*>(control)->Release();
}

TEST_F(EaxPropertySetTest, EachSetReachesItsModel) {
    Open();
    // Speaker configuration.
    EXPECT_EQ(GetValue<ULONG>(DSPROPSETID_DirectSoundSpeakerConfig, 0), 2u);
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_DirectSoundSpeakerConfig, 0, 7), S_OK);
    EXPECT_EQ(context->SpeakerWordInForce(), 7u);
    // The private set's id 9 reads the same speaker word that was written through the DirectSound
    // set.
    EXPECT_EQ(GetValue<ULONG>(DSPROPSETID_PrivateEngine, 9), 7u);

    // Listener records by instance: allocate, position, read back, batch, free.
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_Voice3DListener, 8, 1, 5), S_OK);
    ASSERT_NE(context->FindPositionSource(5), nullptr);
    const FLOAT position[3] = {1.0f, 2.0f, 3.0f};
    DSPROPERTY p = Prop(DSPROPSETID_Voice3DListener, 1, 5);
    // Twelve bytes are the three floats of the vector. The rest of the record keeps its defaults,
    // which is why the rolloff factor below still reads 1.
    EXPECT_EQ(m_pSet->Set(&p, nullptr, 0, const_cast<FLOAT*>(position), 12), S_OK);
    std::vector<BYTE> out;
    ULONG n = 0;
    EXPECT_EQ(Get(DSPROPSETID_Voice3DListener, 0, 64, &out, &n, 5), S_OK);
    EXPECT_EQ(n, 64u);
    DS3DLISTENER record;
    std::memcpy(&record, out.data(), 64);
    EXPECT_EQ(record.vPosition.y, 2.0f);
    EXPECT_EQ(record.flRolloffFactor, 1.0f);
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_Voice3DListener, 7, 1, 5), S_OK);
    // Id 7 with a non-zero value puts this listener into batch mode. Id 8 creates the instance
    // with 1 and frees it with 0.
    EXPECT_TRUE(context->FindPositionSource(5)->IsDeferred());
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_Voice3DListener, 8, 0, 5), S_OK);
    EXPECT_EQ(context->FindPositionSource(5), nullptr);

    // Buffer record of the voice: stored at once, and placed once a listener of the request's
    // instance exists.
    p = Prop(DSPROPSETID_Voice3DBuffer, 1);
    EXPECT_EQ(m_pSet->Set(&p, nullptr, 0, const_cast<FLOAT*>(position), 12), S_OK);
    // No listener with instance 1 exists yet, so the request succeeds but the placed copy still
    // holds 0. The same request after the listener is created brings 3 into both copies.
    EXPECT_EQ(m_pVoice->Buffer3d().Cached().vPosition.z, 0.0f);
    ASSERT_EQ(SetValue<ULONG>(DSPROPSETID_Voice3DListener, 8, 1, 1), S_OK);
    EXPECT_EQ(m_pSet->Set(&p, nullptr, 0, const_cast<FLOAT*>(position), 12), S_OK);
    EXPECT_EQ(m_pVoice->Buffer3d().Requested().vPosition.z, 3.0f);
    EXPECT_EQ(m_pVoice->Buffer3d().Cached().vPosition.z, 3.0f);
    const ULONG angles[2] = {90, 180};
    p = Prop(DSPROPSETID_Voice3DBuffer, 3);
    EXPECT_EQ(m_pSet->Set(&p, nullptr, 0, const_cast<ULONG*>(angles), 8), S_OK);
    EXPECT_EQ(Get(DSPROPSETID_Voice3DBuffer, 3, 8, &out, &n), S_OK);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::memcmp(out.data(), angles, 8), 0);

    // Voice manager.
    EXPECT_EQ(SetBytes(DSPROPSETID_VoiceManager, 0, {2}), S_OK);
    // This property is a single byte, unlike the four-byte values around it, and one write sets
    // both the manager mode and the steal mode.
    EXPECT_EQ(context->VoiceManagerMode(), 2u);
    EXPECT_EQ(context->VoiceStealMode(), 2u);
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_VoiceManager, 1, 77), S_OK);
    EXPECT_EQ(m_pVoice->Priority(), 77u);
    EXPECT_EQ(GetValue<LONG>(DSPROPSETID_VoiceManager, 2), kVoiceStateSilent);
    EXPECT_EQ(Get(DSPROPSETID_VoiceManager, 0, 1, &out, &n), S_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], 2);

    // Private set: the filter's value and the engine record without a key.
    EXPECT_EQ(GetValue<FLOAT>(DSPROPSETID_PrivateEngine, 1), 1.0f);
    EXPECT_EQ(SetValue<FLOAT>(DSPROPSETID_PrivateEngine, 1, 0.25f), S_OK);
    EXPECT_EQ(GetValue<FLOAT>(DSPROPSETID_PrivateEngine, 1), 0.25f);
    EXPECT_EQ(SetBytes(DSPROPSETID_PrivateEngine, 0, std::vector<BYTE>(84, 1)), S_OK);
    EXPECT_EQ(Get(DSPROPSETID_PrivateEngine, 0, 84, &out, &n), S_OK);
    EXPECT_EQ(n, 84u);
    // The record does not read back as written: 84 bytes of 1 come back as 84 bytes of 0x42, so a
    // handler that merely stored and returned the buffer would fail here.
    EXPECT_EQ(out, std::vector<BYTE>(84, 0x42));
}

TEST_F(EaxPropertySetTest, ShortBuffersAndUnknownIdsAreRefused) {
    Open();
    // The listener must exist, or its rows could fail with the E_FAIL of a missing instance before
    // the size is judged.
    ASSERT_EQ(SetValue<ULONG>(DSPROPSETID_Voice3DListener, 8, 1, 1), S_OK);
    struct Case {
        GUID set;
        ULONG id;
        ULONG length;
        HRESULT result;
    };
    // Most known ids are tried one byte below the size they need, such as 63 for the 64-byte
    // record and 23 for six floats, and give E_INVALIDARG. Ids or sets that the handler does not
    // know give E_NOTIMPL, even with a buffer of plausible size.
    const Case gets[] = {
        {DSPROPSETID_Voice3DListener, 0, 63, E_INVALIDARG},
        {DSPROPSETID_Voice3DListener, 3, 23, E_INVALIDARG},
        {DSPROPSETID_Voice3DListener, 9, 64, E_NOTIMPL},
        {DSPROPSETID_Voice3DBuffer, 0, 63, E_INVALIDARG},
        {DSPROPSETID_Voice3DBuffer, 1, 11, E_INVALIDARG},
        {DSPROPSETID_Voice3DBuffer, 9, 64, E_NOTIMPL},
        {DSPROPSETID_DirectSoundSpeakerConfig, 0, 3, E_INVALIDARG},
        {DSPROPSETID_DirectSoundSpeakerConfig, 1, 4, E_NOTIMPL},
        {DSPROPSETID_VoiceManager, 1, 3, E_INVALIDARG},
        {DSPROPSETID_VoiceManager, 3, 4, E_NOTIMPL},
        {DSPROPSETID_PrivateEngine, 0, 83, E_INVALIDARG},
        {DSPROPSETID_PrivateEngine, 9, 3, E_INVALIDARG},
        {DSPROPSETID_PrivateEngine, 2, 4, E_NOTIMPL},
        {DSPROPSETID_EAX20_ListenerProperties, 1, 55, E_INVALIDARG},
        {DSPROPSETID_EAX20_ListenerProperties, 2 | kEaxDeferred, 4, E_NOTIMPL},
        {DSPROPSETID_EAX20_BufferProperties, 1, 51, E_INVALIDARG},
        {DSPROPSETID_EAX20_BufferProperties, 15, 4, E_NOTIMPL},
        {DSPROPSETID_EAX_ReverbProperties, 0, 15, E_INVALIDARG},
        {DSPROPSETID_EAX_ReverbProperties, 5, 4, E_NOTIMPL},
        {DSPROPSETID_EAXBUFFER_ReverbProperties, 0, 3, E_INVALIDARG},
        {HX_GUID("11111111-2222-3333-4444-555555555555"), 0, 4, E_NOTIMPL},
    };
    for (const Case& c : gets) {
        std::vector<BYTE> out;
        ULONG n = 0;
        EXPECT_EQ(Get(c.set, c.id, c.length, &out, &n), c.result) << c.id << "/" << c.length;
        // A refused read reports zero bytes and leaves the caller's buffer as it was.
        EXPECT_EQ(n, 0u);
        if (c.length) {
            EXPECT_EQ(out[0], 0xEE) << c.id;
        }
    }
    // Several writes are refused for being too long as well: 85 bytes for the 84-byte engine
    // record, 57 for the 56-byte EAX 2.0 listener, and 2 or 8 for the one-byte manager mode. Id 2
    // of the voice manager can be read but not written, hence E_NOTIMPL.
    const Case sets[] = {
        {DSPROPSETID_Voice3DListener, 0, 63, E_INVALIDARG},
        {DSPROPSETID_Voice3DListener, 1, 11, E_INVALIDARG},
        {DSPROPSETID_Voice3DListener, 8, 3, E_INVALIDARG},
        {DSPROPSETID_Voice3DBuffer, 0, 63, E_INVALIDARG},
        {DSPROPSETID_Voice3DBuffer, 3, 7, E_INVALIDARG},
        {DSPROPSETID_Voice3DBuffer, 9, 4, E_NOTIMPL},
        {DSPROPSETID_DirectSoundSpeakerConfig, 0, 3, E_INVALIDARG},
        {DSPROPSETID_VoiceManager, 0, 0, E_INVALIDARG},
        {DSPROPSETID_VoiceManager, 0, 2, E_INVALIDARG},
        {DSPROPSETID_VoiceManager, 0, 8, E_INVALIDARG},
        {DSPROPSETID_VoiceManager, 1, 1, E_INVALIDARG},
        {DSPROPSETID_VoiceManager, 2, 4, E_NOTIMPL},
        {DSPROPSETID_PrivateEngine, 0, 85, E_INVALIDARG},
        {DSPROPSETID_PrivateEngine, 1, 8, E_INVALIDARG},
        {DSPROPSETID_EAX20_ListenerProperties, 1, 57, E_INVALIDARG},
        {DSPROPSETID_EAX20_ListenerProperties, 2, 8, E_INVALIDARG},
        {DSPROPSETID_EAX20_ListenerProperties, 16, 4, E_NOTIMPL},
        {DSPROPSETID_EAX20_BufferProperties, 1, 53, E_INVALIDARG},
        {DSPROPSETID_EAX_ReverbProperties, 1, 2, E_INVALIDARG},
        {DSPROPSETID_EAXBUFFER_ReverbProperties, 1, 8, E_INVALIDARG},
    };
    for (const Case& c : sets) {
        EXPECT_EQ(SetBytes(c.set, c.id, std::vector<BYTE>(c.length, 0)), c.result)
            << c.id << "/" << c.length;
    }
    // Nothing of the refused requests stuck.
    EXPECT_EQ(context->VoiceManagerMode(), 1u);
    // Still the word that Open passed in.
    EXPECT_EQ(context->SpeakerWordInForce(), 2u);
}

TEST_F(EaxPropertySetTest, RefusedValuesAndBaseLayerErrorsReachTheCaller) {
    Open();
    // A listener that does not exist: the base layer's own E_FAIL.
    HRESULT hr = S_OK;
    // Only the result matters here. Instance 9 has not been created, so the returned value is just
    // the filling.
    GetValue<FLOAT>(DSPROPSETID_Voice3DListener, 4, &hr, 9);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(SetValue<FLOAT>(DSPROPSETID_Voice3DListener, 4, 2.0f, 9), E_FAIL);
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_Voice3DListener, 8, 0, 9), E_FAIL);
    // A speaker configuration the filter refuses: its E_INVALIDARG.
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_DirectSoundSpeakerConfig, 0, 8), E_INVALIDARG);
    // The second way to the speaker word applies the filter's check too.
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_PrivateEngine, 9, 0), E_INVALIDARG);
    // Voice-manager modes above 3.
    EXPECT_EQ(SetValue<ULONG>(DSPROPSETID_VoiceManager, 0, 4), E_INVALIDARG);
    // Non-finite floats and the cone volume floor.
    ASSERT_EQ(SetValue<ULONG>(DSPROPSETID_Voice3DListener, 8, 1, 9), S_OK);
    EXPECT_EQ(SetValue<FLOAT>(DSPROPSETID_Voice3DListener, 5, kNaN, 9), E_INVALIDARG);
    // The listener keeps its default rolloff, so the value was refused before it was stored.
    EXPECT_EQ(context->FindPositionSource(9)->Requested().flRolloffFactor, 1.0f);
    EXPECT_EQ(SetValue<FLOAT>(DSPROPSETID_Voice3DBuffer, 6, kNaN), E_INVALIDARG);
    // The floor itself is allowed: -10001 fails and -10000 passes.
    EXPECT_EQ(SetValue<LONG>(DSPROPSETID_Voice3DBuffer, 5, -10001), E_INVALIDARG);
    EXPECT_EQ(SetValue<LONG>(DSPROPSETID_Voice3DBuffer, 5, -10000), S_OK);
    EXPECT_EQ(SetValue<FLOAT>(DSPROPSETID_EAX20_ListenerProperties, 5, kNaN), E_INVALIDARG);

    // EAX 2.0 buffer: a direct level of 2000 is refused and changes nothing.
    ASSERT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 2, -500), S_OK);
    EXPECT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 2, 2000), E_INVALIDARG);
    // Still the -500 stored before the refused write.
    EXPECT_EQ(GetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 2), -500);
    EAXBUFFERPROPERTIES all = kEax2BufferDefaults;
    // Starting from the defaults leaves one bad field, so a whole record is refused for a single
    // value out of range.
    all.lRoom = 2000;
    DSPROPERTY p = Prop(DSPROPSETID_EAX20_BufferProperties, 1);
    EXPECT_EQ(m_pSet->Set(&p, nullptr, 0, &all, sizeof(all)), E_INVALIDARG);

    // EAX 1.0 buffer reverb: a mix outside -1..1.
    EXPECT_EQ(SetValue<FLOAT>(DSPROPSETID_EAXBUFFER_ReverbProperties, 1, 1.5f), E_INVALIDARG);
    EXPECT_EQ(SetValue<FLOAT>(DSPROPSETID_EAXBUFFER_ReverbProperties, 1, 0.5f), S_OK);
    // Id 0 is the whole record, which consists of the mix alone, so it shows what was written
    // through id 1.
    EXPECT_EQ(GetValue<FLOAT>(DSPROPSETID_EAXBUFFER_ReverbProperties, 0), 0.5f);
    EXPECT_EQ(SetValue<FLOAT>(DSPROPSETID_EAXBUFFER_ReverbProperties, 1, kNaN), E_INVALIDARG);
}

TEST_F(EaxPropertySetTest, Eax2ListenerDefersUntilACommit) {
    // Before the chain exists the EAX sets are not served.
    ULONG support = 99;
    // The query itself succeeds even for a set that is not served. It reports this by writing 0
    // over the 99.
    EXPECT_EQ(m_pSet->QuerySupport(DSPROPSETID_EAX20_ListenerProperties, 3, &support), S_OK);
    EXPECT_EQ(support, 0u);
    std::vector<BYTE> out;
    ULONG n = 0;
    EXPECT_EQ(Get(DSPROPSETID_EAX20_ListenerProperties, 2, 4, &out, &n), E_NOTIMPL);
    Open();
    EXPECT_EQ(m_pSet->QuerySupport(DSPROPSETID_EAX20_ListenerProperties, 3, &support), S_OK);
    // Bit 1 stands for reading and bit 2 for writing: 3 is both, the listener's id 8 can only be
    // written (2), and the private set's id 3 can only be read (1).
    EXPECT_EQ(support, 3u);
    EXPECT_EQ(m_pSet->QuerySupport(DSPROPSETID_Voice3DListener, 8, &support), S_OK);
    EXPECT_EQ(support, 2u);
    EXPECT_EQ(m_pSet->QuerySupport(DSPROPSETID_PrivateEngine, 3, &support), S_OK);
    EXPECT_EQ(support, 1u);

    EXPECT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_ListenerProperties, 2 | kEaxDeferred, -2000), S_OK);
    CEax2Listener* listener = static_cast<CEax2Listener*>(context->GetGlobalReverbNode(8));
    ASSERT_NE(listener, nullptr);
    // The deferred write has already switched the global reverb to mode 8. What waits for the
    // commit is the parameter, not the node.
    EXPECT_EQ(context->GetGlobalMode(), 8u);
    // Stored, pending, and read back as set.
    EXPECT_EQ(GetValue<LONG>(DSPROPSETID_EAX20_ListenerProperties, 2), -2000);
    EXPECT_NE(listener->PendingBits() & kEax2Room, 0u);
    // Kept so that the last check can show that the commit made the change: had the record held
    // -2000 all along, the comparison after it would prove nothing.
    const LONG roomBefore = listener->Record().lRoom;
    // Id 0 without the deferred bit commits everything stored.
    EXPECT_EQ(SetBytes(DSPROPSETID_EAX20_ListenerProperties, 0, {}), S_OK);
    EXPECT_EQ(listener->PendingBits(), 0u);
    EXPECT_EQ(listener->Record().lRoom, -2000);
    EXPECT_NE(roomBefore, -2000);

    // The voice feeds the EAX 2.0 reverb, and the graph renders with it.
    ASSERT_NE(m_pVoice->EaxBuffer(), nullptr);
    EXPECT_EQ(m_pVoice->EaxBuffer()->m_nMode, 8u);
    ASSERT_EQ(m_pVoice->Play(), S_OK);
    filter->Render();
    // Rendering with a playing voice must deliver frames to the sink, so the new node has not
    // broken the graph.
    EXPECT_GT(host->Sink()->QueuedFrames(), 0u);

    // EAX 1.0 takes the node to mode 1.
    EAX_REVERBPROPERTIES r = {2, 0.9f, 1.0f, 0.5f};
    DSPROPERTY p = Prop(DSPROPSETID_EAX_ReverbProperties, 0);
    EXPECT_EQ(m_pSet->Set(&p, nullptr, 0, &r, sizeof(r)), S_OK);
    EXPECT_EQ(context->GetGlobalMode(), 1u);
    // Id 1 is the first field of the record just written as a whole.
    EXPECT_EQ(GetValue<ULONG>(DSPROPSETID_EAX_ReverbProperties, 1), 2u);
    // Has no expectation of its own: the graph must simply get through a pass after the mode has
    // changed from 8 to 1.
    filter->Render();
}

}  // namespace

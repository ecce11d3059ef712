// IAudioEndpointVolume: the levels and mute of an endpoint, one state per endpoint shared by
// every object, written through to the volume and mute nodes of its topology filter when it has
// them (KSPROPERTY_AUDIO_VOLUMELEVEL in 1/65536 dB per channel, KSPROPERTY_AUDIO_MUTE), and
// announced to the registered callbacks on the endpoint service's thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <endpointvolume.h>
#include <hxportcls.h>

#include "platform/win32/com/ComInternal.h"
#include "platform/win32/com/CoreAudioInternal.h"
#include "platform/win32/kernel32/DeviceIoInternal.h"

namespace hx::win32::audio {
namespace endpoint_volume_detail {

// Shared through a shared_ptr by the CEndpointVolume objects of one endpoint. Lock() guards
// channels, mute and callbacks. The range, node numbers and key are filled in by StateOf before
// the state goes into the map and are not written afterwards, which is why methods read them
// without the lock.
struct VolumeState {
    // StateOf replaces an entry whose generation differs from HxMachineGeneration(). Objects
    // created earlier keep the state they already hold.
    ULONG generation = 0;  // of the simulated computer it was read on
    std::u16string topologyKey;
    // ULONG(-1) stands for no usable node; the level or mute is then kept only here and no request
    // goes to the driver.
    ULONG volumeNode = ULONG(-1), muteNode = ULONG(-1);
    // These hold when there is no volume node or its reported range is refused. They give 96 / 0.5
    // + 1 = 193 steps.
    float minDb = -96.0f, maxDb = 0.0f, stepDb = 0.5f;
    // One entry per channel, never empty, since the max_element calls dereference their result
    // unchecked. The size stays fixed after StateOf, so it can be read without the lock.
    std::vector<float> channels;  // dB
    BOOL mute = FALSE;
    // One entry per registration: a callback registered twice is notified twice.
    std::vector<IAudioEndpointVolumeCallback*> callbacks;
};

// One mutex covers the map and the states in it. It is not recursive, so a method must let go of
// it before calling another that takes it, and driver requests are made with it released.
// Allocating it with new and not deleting it keeps it usable while other statics are destroyed.
std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Keyed by endpoint id; hold Lock() while touching it.
std::map<std::u16string, std::shared_ptr<VolumeState>>& States() {
    static auto* states = new std::map<std::u16string, std::shared_ptr<VolumeState>>;
    return *states;
}

// A node property of the topology filter; the filter is opened for the request.
NTSTATUS NodeRequest(const FilterInfo& topology, ULONG id, ULONG flags, ULONG node, LONG channel, void* value,
                     ULONG bytes, ULONG* returned) {
    ULONG generation = 0;
    HXPROCESS process = ServiceProcess(&generation);
    // The service process must belong to the present generation, or the handle below would be
    // opened on behalf of a computer that is no longer the current one.
    if (generation != HxMachineGeneration() || topology.gone)
        return STATUS_NO_SUCH_DEVICE;
    HANDLE h = nullptr;
    NTSTATUS s = HxCreateFile(process, topology.link, GENERIC_READ | GENERIC_WRITE, &h);
    if (s != STATUS_SUCCESS)
        return s;
    KSNODEPROPERTY_AUDIO_CHANNEL p{};
    p.NodeProperty.Property.Set = KSPROPSETID_Audio;
    p.NodeProperty.Property.Id = id;
    // The topology flag marks the request as meant for a node of the filter, so NodeId is looked
    // at, and not for the filter itself.
    p.NodeProperty.Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
    p.NodeProperty.NodeId = node;
    p.Channel = channel;
    s = CHxKsControl(process, h).KsProperty(&p.NodeProperty.Property, sizeof(p), value, bytes, returned);
    // The status is already in s, so the handle is closed on success and failure alike.
    HxCloseHandle(process, h);
    return s;
}

// The state of an endpoint, made on first use: its nodes, the volume node's range (basic
// support), its channels and their levels as the driver reports them.
std::shared_ptr<VolumeState> StateOf(const EndpointInfo& ep) {
    {
        // The lock covers only the lookup. It is dropped before the driver is asked below, so two
        // threads can build a state for the same endpoint at once; the second lookup at the end
        // settles which one is kept.
        std::lock_guard hold(Lock());
        auto it = States().find(ep.id);
        if (it != States().end() && it->second->generation == HxMachineGeneration())
            return it->second;
    }
    auto s = std::make_shared<VolumeState>();
    s->generation = HxMachineGeneration();
    s->topologyKey = ep.topologyKey;
    // At least one channel keeps the vector non-empty even for a format that names none. Levels
    // start at 0 dB and stay there if the driver is not asked or a read fails.
    s->channels.assign(std::clamp<size_t>(ep.format.Format.nChannels, 1, 8), 0.0f);
    if (auto topology = FindFilterByKey(ep.topologyKey)) {
        // The first node of each kind wins; later ones are ignored.
        for (ULONG n = 0; n < topology->nodes.size(); ++n) {
            if (topology->nodes[n] == KSNODETYPE_VOLUME && s->volumeNode == ULONG(-1))
                s->volumeNode = n;
            if (topology->nodes[n] == KSNODETYPE_MUTE && s->muteNode == ULONG(-1))
                s->muteNode = n;
        }
        if (s->volumeNode != ULONG(-1)) {
            // Room for a description, one members header and one stepped range, in that order. A
            // shorter answer is treated as a failure.
            BYTE reply[sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                       sizeof(KSPROPERTY_STEPPING_LONG)] = {};
            ULONG returned = 0;
            if (NodeRequest(*topology, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, s->volumeNode, -1,
                            reply, sizeof(reply), &returned) == STATUS_SUCCESS &&
                returned >= sizeof(reply)) {
                KSPROPERTY_STEPPING_LONG step;
                // Copied out because a byte array does not promise the alignment the structure
                // needs.
                std::memcpy(&step, reply + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER),
                            sizeof(step));
                // Bounds are in 1/65536 dB: -6291456 becomes -96.0.
                const float lo = float(step.Bounds.SignedMinimum) / 65536.0f;
                const float hi = float(step.Bounds.SignedMaximum) / 65536.0f;
                // An empty or reversed range would make the divisor maxDb - minDb zero or negative
                // in ToScalar and the step arithmetic. When refused, the defaults stay and the
                // node is still used.
                if (lo < hi && lo > -200.0f && hi < 100.0f) {
                    s->minDb = lo;
                    s->maxDb = hi;
                    // A delta of 32768 gives 0.5 dB. The floor of 0.01 and the 0.5 for a zero
                    // delta keep StepCount from dividing by zero.
                    s->stepDb = step.SteppingDelta ? std::max(float(step.SteppingDelta) / 65536.0f, 0.01f) : 0.5f;
                }
            } else {
                s->volumeNode = ULONG(-1);  // a node that answers nothing is left alone
            }
            // The node is tested again because the branch above may just have dropped it.
            for (size_t c = 0; c < s->channels.size() && s->volumeNode != ULONG(-1); ++c) {
                LONG level = 0;
                if (NodeRequest(*topology, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, s->volumeNode, LONG(c),
                                &level, sizeof(level), &returned) == STATUS_SUCCESS)
                    s->channels[c] = std::clamp(float(level) / 65536.0f, s->minDb, s->maxDb);
            }
        }
        if (s->muteNode != ULONG(-1)) {
            BOOL mute = FALSE;
            ULONG returned = 0;
            // A mute node that cannot be read is dropped, so SetMute stops at the shared state and
            // QueryHardwareSupport does not report it.
            if (NodeRequest(*topology, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, s->muteNode, 0, &mute, sizeof(mute),
                            &returned) == STATUS_SUCCESS)
                s->mute = mute ? TRUE : FALSE;
            else
                s->muteNode = ULONG(-1);
        }
    }
    std::lock_guard hold(Lock());
    auto& slot = States()[ep.id];
    // If another thread stored a state of the same generation meanwhile, that one is returned and
    // s is discarded, so both callers share levels and callbacks. An older generation's state is
    // replaced.
    if (!slot || slot->generation != s->generation)
        slot = s;
    return slot;
}

// A counted handle on a shared VolumeState. A volume setter checks its argument, changes the state
// under the lock, copies the levels, and passes the copy to Changed with the lock released;
// Changed writes to the driver and then calls Announce. The scalar and step methods convert to dB
// and go through the same dB setters.
class CEndpointVolume final : public IAudioEndpointVolume {
public:
    CEndpointVolume(std::u16string id, std::shared_ptr<VolumeState> state) : m_id(std::move(id)), m_state(std::move(state)) {}
    ~CEndpointVolume() {
        // The state can outlive this object, so registrations made through it must leave the
        // shared list here.
        std::lock_guard hold(Lock());
        for (IAudioEndpointVolumeCallback* c : m_mine) {
            auto& list = m_state->callbacks;
            list.erase(std::remove(list.begin(), list.end(), c), list.end());
        }
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        // The count is kept in a local because the members are gone after the delete.
        const LONG n = --m_refs;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAudioEndpointVolume) {
            *ppv = static_cast<IAudioEndpointVolume*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* p) override {
        if (!p)
            return E_POINTER;
        // The pointer goes into two lists under one lock: the shared one that Announce reads, and
        // m_mine, which the destructor walks.
        std::lock_guard hold(Lock());
        m_state->callbacks.push_back(p);
        m_mine.push_back(p);
        return S_OK;
    }
    HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* p) override {
        if (!p)
            return E_POINTER;
        std::lock_guard hold(Lock());
        auto& list = m_state->callbacks;
        // The search is in the endpoint's shared list, so E_NOTFOUND means nobody has this pointer
        // registered on the endpoint.
        auto it = std::find(list.begin(), list.end(), p);
        if (it == list.end())
            return E_NOTFOUND;
        list.erase(it);
        m_mine.erase(std::remove(m_mine.begin(), m_mine.end(), p), m_mine.end());
        return S_OK;
    }
    HRESULT GetChannelCount(UINT* n) override {
        if (!n)
            return E_POINTER;
        *n = UINT(m_state->channels.size());
        return S_OK;
    }
    HRESULT SetMasterVolumeLevel(float db, LPCGUID context) override {
        // NaN compares false with both bounds, so the finite test is what rejects it.
        if (!std::isfinite(db) || db < m_state->minDb || db > m_state->maxDb)
            return E_INVALIDARG;
        std::vector<float> levels;
        {
            std::lock_guard hold(Lock());
            // Every channel keeps its distance to the loudest one.
            const float top = *std::max_element(m_state->channels.begin(), m_state->channels.end());
            // With channels at -10 and -16, setting -4 gives -4 and -10. The clamp can flatten the
            // distance: on a range of -96 to 0, setting -96 puts both at -96, and a later -10
            // raises both to -10.
            for (float& c : m_state->channels)
                c = std::clamp(c - top + db, m_state->minDb, m_state->maxDb);
            levels = m_state->channels;
        }
        return Changed(levels, context);
    }
    HRESULT SetMasterVolumeLevelScalar(float level, LPCGUID context) override {
        if (!std::isfinite(level) || level < 0.0f || level > 1.0f)
            return E_INVALIDARG;
        // The scalar is linear in dB, so 0.5 on a range of -96 to 0 is -48 dB.
        return SetMasterVolumeLevel(ToDb(level), context);
    }
    HRESULT GetMasterVolumeLevel(float* db) override {
        if (!db)
            return E_POINTER;
        // The master level is not stored; it is the loudest channel's level.
        std::lock_guard hold(Lock());
        *db = *std::max_element(m_state->channels.begin(), m_state->channels.end());
        return S_OK;
    }
    HRESULT GetMasterVolumeLevelScalar(float* level) override {
        float db;
        const HRESULT hr = GetMasterVolumeLevel(&db);
        if (SUCCEEDED(hr))
            *level = ToScalar(db);
        return hr;
    }
    HRESULT SetChannelVolumeLevel(UINT channel, float db, LPCGUID context) override {
        if (channel >= m_state->channels.size())
            return E_INVALIDARG;
        if (!std::isfinite(db) || db < m_state->minDb || db > m_state->maxDb)
            return E_INVALIDARG;
        std::vector<float> levels;
        {
            std::lock_guard hold(Lock());
            m_state->channels[channel] = db;
            // The whole set is copied, since Changed writes and announces all channels even when
            // one has moved.
            levels = m_state->channels;
        }
        return Changed(levels, context);
    }
    HRESULT SetChannelVolumeLevelScalar(UINT channel, float level, LPCGUID context) override {
        if (!std::isfinite(level) || level < 0.0f || level > 1.0f)
            return E_INVALIDARG;
        return SetChannelVolumeLevel(channel, ToDb(level), context);
    }
    HRESULT GetChannelVolumeLevel(UINT channel, float* db) override {
        if (!db)
            return E_POINTER;
        if (channel >= m_state->channels.size())
            return E_INVALIDARG;
        std::lock_guard hold(Lock());
        *db = m_state->channels[channel];
        return S_OK;
    }
    HRESULT GetChannelVolumeLevelScalar(UINT channel, float* level) override {
        float db;
        const HRESULT hr = GetChannelVolumeLevel(channel, &db);
        if (SUCCEEDED(hr))
            *level = ToScalar(db);
        return hr;
    }
    HRESULT SetMute(BOOL mute, LPCGUID context) override {
        std::vector<float> levels;
        {
            std::lock_guard hold(Lock());
            // Both sides are reduced to true or false, so any nonzero BOOL equals TRUE. Without a
            // change there is no driver write and no announcement.
            if ((m_state->mute != FALSE) == (mute != FALSE))
                return S_FALSE;  // no change, as the system answers
            m_state->mute = mute ? TRUE : FALSE;
            // The notification carries the volumes along with the mute, so the levels are needed
            // here too.
            levels = m_state->channels;
        }
        if (m_state->muteNode != ULONG(-1)) {
            if (auto topology = FindFilterByKey(m_state->topologyKey)) {
                BOOL value = mute ? TRUE : FALSE;
                ULONG returned = 0;
                const NTSTATUS s = NodeRequest(*topology, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, m_state->muteNode,
                                               0, &value, sizeof(value), &returned);
                if (s != STATUS_SUCCESS)
                    return NtStatusToHResult(s);
            }
        }
        Announce(levels, context);
        return S_OK;
    }
    HRESULT GetMute(BOOL* mute) override {
        if (!mute)
            return E_POINTER;
        std::lock_guard hold(Lock());
        *mute = m_state->mute;
        return S_OK;
    }
    HRESULT GetVolumeStepInfo(UINT* step, UINT* count) override {
        if (!step || !count)
            return E_POINTER;
        float db;
        // Takes and releases the lock itself. On a range of -96 to 0 with 193 steps, -48 dB is
        // step 96, counted from 0.
        GetMasterVolumeLevel(&db);
        *count = StepCount();
        *step = UINT(std::lround((db - m_state->minDb) / (m_state->maxDb - m_state->minDb) * float(*count - 1)));
        return S_OK;
    }
    HRESULT VolumeStepUp(LPCGUID context) override { return Step(+1, context); }
    HRESULT VolumeStepDown(LPCGUID context) override { return Step(-1, context); }
    HRESULT QueryHardwareSupport(DWORD* mask) override {
        if (!mask)
            return E_POINTER;
        *mask = (m_state->volumeNode != ULONG(-1) ? ENDPOINT_HARDWARE_SUPPORT_VOLUME : 0) |
                (m_state->muteNode != ULONG(-1) ? ENDPOINT_HARDWARE_SUPPORT_MUTE : 0);
        return S_OK;
    }
    HRESULT GetVolumeRange(float* minDb, float* maxDb, float* stepDb) override {
        if (!minDb || !maxDb || !stepDb)
            return E_POINTER;
        *minDb = m_state->minDb;
        *maxDb = m_state->maxDb;
        *stepDb = m_state->stepDb;
        return S_OK;
    }

private:
    float ToDb(float scalar) const { return m_state->minDb + scalar * (m_state->maxDb - m_state->minDb); }
    float ToScalar(float db) const {
        return std::clamp((db - m_state->minDb) / (m_state->maxDb - m_state->minDb), 0.0f, 1.0f);
    }
    // At least 2 steps, because callers divide by count - 1. At most 1000, so with a very fine
    // stepDb one step moves further than GetVolumeRange reports.
    UINT StepCount() const {
        return std::clamp<UINT>(UINT((m_state->maxDb - m_state->minDb) / m_state->stepDb) + 1, 2, 1000);
    }
    HRESULT Step(int direction, LPCGUID context) {
        UINT step = 0, count = 0;
        GetVolumeStepInfo(&step, &count);
        // The present level is first rounded to its nearest step. From -48 dB, step 96 of 193, up
        // goes to step 97, which is -96 + 97 * 96 / 192 = -47.5 dB. At either end the step stays
        // put and that level is set again.
        const int next = std::clamp(int(step) + direction, 0, int(count) - 1);
        return SetMasterVolumeLevel(m_state->minDb + float(next) * (m_state->maxDb - m_state->minDb) / float(count - 1),
                                    context);
    }

    // Writes the levels to the driver's volume node, then announces them.
    HRESULT Changed(const std::vector<float>& levels, LPCGUID context) {
        if (m_state->volumeNode != ULONG(-1)) {
            if (auto topology = FindFilterByKey(m_state->topologyKey)) {
                for (size_t c = 0; c < levels.size(); ++c) {
                    // Back to the driver's unit: -6.5 dB becomes -425984.
                    LONG value = LONG(std::lround(levels[c] * 65536.0f));
                    ULONG returned = 0;
                    const NTSTATUS s = NodeRequest(*topology, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET,
                                                   m_state->volumeNode, LONG(c), &value, sizeof(value), &returned);
                    if (s != STATUS_SUCCESS)
                        return NtStatusToHResult(s);
                }
            } else {
                // A state that knows a volume node but can no longer find its filter means the
                // device has gone; nothing is announced.
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
        }
        Announce(levels, context);
        return S_OK;
    }

    void Announce(const std::vector<float>& levels, LPCGUID context) {
        // Copied now, because the posted work runs later and the caller's pointer need only last
        // for the call. No context is sent as the zero GUID.
        const GUID guid = context ? *context : GUID{};
        std::vector<float> scalars;
        for (float db : levels)
            scalars.push_back(ToScalar(db));
        const float master = ToScalar(*std::max_element(levels.begin(), levels.end()));
        // The work captures the state and not this, so the endpoint object may be released before
        // it runs.
        auto state = m_state;
        PostToService([state, guid, scalars, master] {
            // The structure ends in an array with one float already in it, so this size leaves one
            // to spare.
            std::vector<BYTE> block(sizeof(AUDIO_VOLUME_NOTIFICATION_DATA) + scalars.size() * sizeof(float));
            auto* data = reinterpret_cast<AUDIO_VOLUME_NOTIFICATION_DATA*>(block.data());
            data->guidEventContext = guid;
            data->fMasterVolume = master;
            data->nChannels = UINT(scalars.size());
            std::memcpy(data->afChannelVolumes, scalars.data(), scalars.size() * sizeof(float));
            std::vector<IAudioEndpointVolumeCallback*> targets;
            {
                // Mute and callbacks are read when the work runs, while the volumes are those of
                // the change that posted it. The list is copied so that OnNotify runs without the
                // lock and may call back into these methods.
                std::lock_guard hold(Lock());
                data->bMuted = state->mute;
                targets = state->callbacks;
            }
            for (IAudioEndpointVolumeCallback* c : targets)
                c->OnNotify(data);
        });
    }

    // Starts at one, the creator's own reference.
    std::atomic<LONG> m_refs{1};
    std::u16string m_id;
    std::shared_ptr<VolumeState> m_state;
    std::vector<IAudioEndpointVolumeCallback*> m_mine;
};

}  // namespace endpoint_volume_detail

HRESULT CreateEndpointVolume(const EndpointInfo& endpoint, REFIID iid, void** out) {
    using namespace endpoint_volume_detail;
    auto* v = new CEndpointVolume(endpoint.id, StateOf(endpoint));
    const HRESULT hr = v->QueryInterface(iid, out);
    // Drops the creator's reference. After a successful query the caller's reference keeps the
    // object alive; after a failed one this deletes it.
    v->Release();
    return hr;
}

}  // namespace hx::win32::audio

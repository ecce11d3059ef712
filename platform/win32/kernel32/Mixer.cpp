// winmm's audio mixers over the simulated computer's audio devices: every device's destination
// lines with their sources and controls, the values programs read and set, and the change
// messages posted to each open mixer's callback window. Every record a program hands in is
// checked for its size and its counts before anything is written.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <hxwinmm.h>
#include <windows.h>

#include "platform/win32/Win32Internal.h"

namespace hx::win32::mixer_detail {

// Keeps one locked table of devices and open handles, filled by the host's HxMixer calls and used
// by the programs' mixer calls. Adding a device flattens its tree of destinations and sources into
// a list of lines and a map of controls, and gives both their ids. A program's query or set finds
// its device through ResolveMixer, then copies between the caller's record and the stored one.
// Change messages and the set hook run outside the lock: listeners are gathered under it and
// posted to afterwards. Open mixers name their device by cookie, so a device can go while handles
// to it remain.
struct MixerControlRecord {
    DWORD id = 0;
    DWORD lineId = 0;
    // The values in here are the live ones: sets overwrite them and queries read them, one entry
    // per channel, or a single one for a uniform control.
    HxMixerControl desc;
};

// One destination or source line. The source number means something only when isSource is set,
// since a destination also carries source 0.
struct MixerLineRecord {
    DWORD id = 0;
    DWORD destination = 0, source = 0;
    bool isSource = false;
    // Points into the desc of the MixerRecord that holds this line, so that desc must not be
    // changed or moved once the lines are built.
    const HxMixerLine* desc = nullptr;
    std::vector<DWORD> controls;  // ids
};

// A device as the host described it, with the flat lookup tables built from that description. It
// is held by unique_ptr, so the pointers in its lines stay good while the device list grows or
// shrinks.
struct MixerRecord {
    ULONG cookie = 0;
    HxMixerDevice desc;
    std::vector<MixerLineRecord> lines;
    std::map<DWORD, MixerControlRecord> controls;
};

// Holds the device's cookie and not its mixer id or address: ids shift when an earlier device is
// removed, and an address would dangle.
struct OpenMixerRecord {
    ULONG cookie = 0;
    HWND window = nullptr;
};

// All the state of the mixers, guarded by its one lock. The lock is not recursive, so nothing
// called while it is held may enter a function that takes it.
struct MixerTable {
    std::mutex lock;
    // The index is the mixer id programs use. Removing the second of three devices turns id 2 into
    // id 1.
    std::vector<std::unique_ptr<MixerRecord>> devices;  // in mixer id order
    std::map<ULONG_PTR, OpenMixerRecord> open;
    // Counts up and is not set back by a reset, so an old cookie does not come to name a newer
    // device. Starting at 1 leaves 0 free as HxMixerAddDevice's failure answer.
    ULONG nextCookie = 1;
    ULONG_PTR nextHandle = 0x4D00;
    HxMixerSetHook hook;
};

MixerTable& TheMixers() {
    static MixerTable m;
    return m;
}

// Puts the source number plus one in the high word and the destination in the low word. Source 2
// of destination 1 gets 0x30001; the plus one keeps source 0 from sharing its destination's id.
// Destination numbers must fit in 16 bits for the ids to stay distinct.
DWORD MixerLineId(DWORD destination, DWORD source, bool isSource) {
    return isSource ? ((source + 1) << 16) | destination : destination;
}

// Fills line.controls as well as the device's map, so it has to run before the line is copied into
// d.lines. The counter is shared by the whole device, which keeps control ids unique across its
// lines.
void AddMixerControls(MixerRecord& d, MixerLineRecord& line, DWORD* next) {
    for (const HxMixerControl& c : line.desc->controls) {
        MixerControlRecord rec;
        rec.id = (*next)++;
        rec.lineId = line.id;
        rec.desc = c;
        // A line that states 0 channels still gets one value, so the value list is never empty and
        // the reads of its last or largest entry hold.
        const size_t n = c.uniform ? 1 : std::max<DWORD>(1, line.desc->channels);
        // Missing channels repeat the last given value: {5} on a two-channel line becomes {5, 5}.
        // With no value given they start at 0, and surplus values are cut off.
        rec.desc.values.resize(n, rec.desc.values.empty() ? 0 : rec.desc.values.back());
        line.controls.push_back(rec.id);
        d.controls[rec.id] = rec;
    }
}

// Lock held.
MixerRecord* MixerByCookie(ULONG cookie) {
    // A plain search, since cookies and list positions drift apart after removals. The pointer
    // found is good only while the lock is held.
    for (auto& d : TheMixers().devices)
        if (d->cookie == cookie)
            return d.get();
    return nullptr;
}

// The device's present position in the list, with the lock held. A record that is not listed also
// yields 0, which is a real id, so pass only a record just looked up.
UINT MixerIdOf(const MixerRecord* d) {
    for (size_t i = 0; i < TheMixers().devices.size(); ++i)
        if (TheMixers().devices[i].get() == d)
            return UINT(i);
    return 0;
}

// The device a mixer object names: a mixer id or an open mixer's handle (lock held).
MixerRecord* ResolveMixer(HMIXEROBJ obj, DWORD flags, MMRESULT* error, HMIXER* handle = nullptr) {
    // The type bits decide how obj is read: as a handle to look up in the open table, or as a
    // plain number. The error is written only on failure, so callers start it at MMSYSERR_NOERROR.
    const DWORD kind = flags & MIXER_OBJECTF_TYPEMASK;
    if (handle)
        *handle = nullptr;
    if (kind == MIXER_OBJECTF_HMIXER) {
        auto it = TheMixers().open.find(reinterpret_cast<ULONG_PTR>(obj));
        if (it == TheMixers().open.end()) {
            *error = MMSYSERR_INVALHANDLE;
            return nullptr;
        }
        // Goes through the cookie, so a handle keeps naming the same device even when that
        // device's mixer id has changed.
        MixerRecord* d = MixerByCookie(it->second.cookie);
        if (!d)
            *error = MMSYSERR_NODRIVER;  // its device is gone
        if (handle)
            *handle = reinterpret_cast<HMIXER>(obj);
        return d;
    }
    if (kind != MIXER_OBJECTF_MIXER) {
        *error = MMSYSERR_NOTSUPPORTED;
        return nullptr;
    }
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(obj);
    // With no devices even id 0 ends here, because the comparison is against the list's size.
    if (id >= TheMixers().devices.size()) {
        *error = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    return TheMixers().devices[id].get();
}

const MixerLineRecord* FindMixerLine(const MixerRecord& d, DWORD lineId) {
    for (const MixerLineRecord& l : d.lines)
        if (l.id == lineId)
            return &l;
    return nullptr;
}

// Cuts the name to leave room for a terminator and zeroes the rest of the field, so no old bytes
// of the caller's buffer remain. The capacity must be at least 1, or the subtraction wraps.
void CopyMixerName(WCHAR* out, size_t capacity, const std::u16string& s) {
    const size_t n = std::min(s.size(), capacity - 1);
    std::copy_n(s.data(), n, out);
    std::fill(out + n, out + capacity, 0);
}

void FillMixerLine(const MixerRecord& d, const MixerLineRecord& l, MIXERLINEW* out) {
    // The record is both the query and the answer, so its size is saved before the memset wipes
    // it. The search that used its other fields must be over by now.
    const DWORD size = out->cbStruct;
    std::memset(out, 0, sizeof(MIXERLINEW));
    // A caller with a larger structure gets the size of the part that was really filled.
    out->cbStruct = std::min<DWORD>(size, sizeof(MIXERLINEW));
    out->dwDestination = l.destination;
    out->dwSource = l.source;
    out->dwLineID = l.id;
    out->fdwLine = MIXERLINE_LINEF_ACTIVE | (l.isSource ? MIXERLINE_LINEF_SOURCE : 0);
    out->dwComponentType = l.desc->componentType;
    out->cChannels = l.desc->channels;
    // Only destinations have sources feeding them, so a source line reports no connections.
    out->cConnections = l.isSource ? 0 : DWORD(l.desc->sources.size());
    out->cControls = DWORD(l.controls.size());
    CopyMixerName(out->szShortName, MIXER_SHORT_NAME_CHARS, l.desc->shortName);
    CopyMixerName(out->szName, MIXER_LONG_NAME_CHARS, l.desc->name);
    out->Target.dwType = l.desc->targetType;
    // The id is worked out at each query, as it may have changed since the mixer was opened.
    out->Target.dwDeviceID = MixerIdOf(&d);
    out->Target.wMid = d.desc.mid;
    out->Target.wPid = d.desc.pid;
    out->Target.vDriverVersion = d.desc.version;
    CopyMixerName(out->Target.szPname, MAXPNAMELEN, d.desc.name);
}

// Builds the record locally and copies it as bytes, because the caller's stride may leave out
// unaligned for the structure. Exactly sizeof(MIXERCONTROLW) bytes are written; any further bytes
// of a larger element stay as they were.
void FillMixerControl(const MixerControlRecord& c, BYTE* out) {
    MIXERCONTROLW m{};
    m.cbStruct = sizeof(MIXERCONTROLW);
    m.dwControlID = c.id;
    m.dwControlType = c.desc.type;
    m.fdwControl = c.desc.uniform ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
    CopyMixerName(m.szShortName, MIXER_SHORT_NAME_CHARS, c.desc.shortName);
    CopyMixerName(m.szName, MIXER_LONG_NAME_CHARS, c.desc.name);
    m.Bounds.lMinimum = c.desc.minimum;
    m.Bounds.lMaximum = c.desc.maximum;
    // Without a step count the whole range is given: 0 to 65535 yields 65535. The subtraction is
    // done in 64 bits because a range from the lowest to the highest LONG would overflow 32.
    m.Metrics.cSteps =
        c.desc.steps ? c.desc.steps : DWORD(LONGLONG(c.desc.maximum) - c.desc.minimum);
    std::memcpy(out, &m, sizeof(m));
}

// Posts a change to every open mixer of the device (lock held; posting takes another lock).
std::vector<std::pair<HWND, HMIXER>> MixerListeners(ULONG cookie) {
    // Only gathers the window and handle pairs; the caller hands them to PostMixerChange after its
    // lock is released. Mixers opened without a window are left out.
    std::vector<std::pair<HWND, HMIXER>> out;
    for (auto& [h, o] : TheMixers().open)
        if (o.cookie == cookie && o.window)
            out.emplace_back(o.window, reinterpret_cast<HMIXER>(h));
    return out;
}

// Works on copies, so the mixer lock must not be held here. The message carries the open mixer's
// handle in wParam and the control or line id in lParam.
void PostMixerChange(const std::vector<std::pair<HWND, HMIXER>>& to, UINT message, DWORD id) {
    for (auto& [window, mixer] : to)
        PostMessageW(window, message, reinterpret_cast<WPARAM>(mixer), LPARAM(id));
}

// Looks at the unit bits alone, so each control type with boolean units counts, whatever its
// class.
bool IsBooleanControl(DWORD type) {
    return (type & MIXERCONTROL_CT_UNITS_MASK) == MIXERCONTROL_CT_UNITS_BOOLEAN;
}

// The detail record's channels: 1 (every channel as one) or the control's channel count.
bool MixerChannelsFit(const MixerRecord& d, const MixerControlRecord& c, DWORD channels) {
    if (channels == 1)
        return true;
    // A control on a two-channel line takes 1 or 2 channels and refuses 3; a uniform one takes
    // only 1, having a single value.
    const MixerLineRecord* l = FindMixerLine(d, c.lineId);
    return l && !c.desc.uniform && channels == l->desc->channels;
}

}  // namespace hx::win32::mixer_detail

using namespace hx::win32;
using namespace hx::win32::mixer_detail;

// --- Host side ----------------------------------------------------------------------------------

ULONG HxMixerAddDevice(const HxMixerDevice& desc) {
    // A device without destinations is refused, so each listed device has at least one line.
    if (desc.destinations.empty())
        return 0;
    auto d = std::make_unique<MixerRecord>();
    // The copy comes first because the lines below point into it and not into the host's argument.
    d->desc = desc;
    // Ids run from 1 through a destination's controls, then those of its sources, then the next
    // destination's. Two controls on destination 0 get 1 and 2, and its first source goes on with
    // 3.
    DWORD nextControl = 1;
    for (DWORD i = 0; i < d->desc.destinations.size(); ++i) {
        const HxMixerLine& dest = d->desc.destinations[i];
        MixerLineRecord l;
        l.id = MixerLineId(i, 0, false);
        l.destination = i;
        l.desc = &dest;
        AddMixerControls(*d, l, &nextControl);
        d->lines.push_back(l);
        for (DWORD s = 0; s < dest.sources.size(); ++s) {
            MixerLineRecord src;
            src.id = MixerLineId(i, s, true);
            src.destination = i;
            src.source = s;
            src.isSource = true;
            src.desc = &dest.sources[s];
            AddMixerControls(*d, src, &nextControl);
            d->lines.push_back(src);
        }
    }
    // The record is complete before the lock is taken, so other threads see the whole device or
    // none of it.
    std::lock_guard hold(TheMixers().lock);
    d->cookie = TheMixers().nextCookie++;
    // Saved for the return, as d is empty after the move.
    const ULONG cookie = d->cookie;
    TheMixers().devices.push_back(std::move(d));
    return cookie;
}

void HxMixerRemoveDevice(ULONG cookie) {
    // Declared before the guard and so destroyed after it. Handles open on the device stay in the
    // table until closed; lookups through them then fail for want of the device.
    std::unique_ptr<MixerRecord> gone;  // freed after the lock
    std::lock_guard hold(TheMixers().lock);
    auto& v = TheMixers().devices;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if ((*it)->cookie == cookie) {
            gone = std::move(*it);
            v.erase(it);
            return;
        }
    }
}

// The host's own change of a control. Values out of range are clamped, where
// mixerSetControlDetails refuses them, and the hook is not asked.
bool HxMixerSetValues(ULONG cookie, DWORD controlId, const std::vector<LONG>& values) {
    std::vector<std::pair<HWND, HMIXER>> to;
    {
        std::lock_guard hold(TheMixers().lock);
        MixerRecord* d = MixerByCookie(cookie);
        if (!d)
            return false;
        auto it = d->controls.find(controlId);
        // An empty list must be turned away here, since the loop below subtracts 1 from its size.
        if (it == d->controls.end() || values.empty())
            return false;
        auto& v = it->second.desc.values;
        const std::vector<LONG> before = v;
        // The stored channel count decides the length: {10} sets both channels of a stereo control
        // to 10, and extra values are ignored.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = std::clamp(values[std::min(i, values.size() - 1)], it->second.desc.minimum,
                              it->second.desc.maximum);
        // Compared after clamping, so setting a value beyond the maximum when it already stands
        // there succeeds without a message.
        if (v == before)
            return true;
        to = MixerListeners(cookie);
    }
    PostMixerChange(to, MM_MIXM_CONTROL_CHANGE, controlId);
    return true;
}

// Returns a copy, so the host can read it without the lock. An unknown device or control gives an
// empty list, which no existing control has.
std::vector<LONG> HxMixerValues(ULONG cookie, DWORD controlId) {
    std::lock_guard hold(TheMixers().lock);
    MixerRecord* d = MixerByCookie(cookie);
    if (!d)
        return {};
    auto it = d->controls.find(controlId);
    return it == d->controls.end() ? std::vector<LONG>{} : it->second.desc.values;
}

// Changes nothing in the table; it only tells the open mixers that the line should be read again,
// and ignores an unknown line.
void HxMixerLineChanged(ULONG cookie, DWORD lineId) {
    std::vector<std::pair<HWND, HMIXER>> to;
    {
        std::lock_guard hold(TheMixers().lock);
        MixerRecord* d = MixerByCookie(cookie);
        if (!d || !FindMixerLine(*d, lineId))
            return;
        to = MixerListeners(cookie);
    }
    PostMixerChange(to, MM_MIXM_LINE_CHANGE, lineId);
}

void HxMixerSetHookFunction(HxMixerSetHook hook) {
    std::lock_guard hold(TheMixers().lock);
    TheMixers().hook = std::move(hook);
}

// Drops devices, handles and hook together, but leaves the cookie and handle counters running so
// that old numbers are not given out again.
void HxResetMixers() {
    std::vector<std::unique_ptr<MixerRecord>> gone;
    std::lock_guard hold(TheMixers().lock);
    gone.swap(TheMixers().devices);
    TheMixers().open.clear();
    TheMixers().hook = nullptr;
}

namespace hx::win32 {

void RemoveMixersOfInterface(std::u16string_view link) {
    std::vector<std::unique_ptr<MixerRecord>> gone;  // freed after the lock
    std::lock_guard hold(TheMixers().lock);
    auto& v = TheMixers().devices;
    // Takes out each match and not just the first, since one interface may have several mixers.
    // The iterator moves on only when nothing was erased.
    for (auto it = v.begin(); it != v.end();) {
        // The first four characters are skipped, as the two prefixes differ there. The length
        // checks come first because substr(4) throws on a shorter string; a device without a link
        // therefore never matches.
        std::u16string_view own = (*it)->desc.interfaceLink;
        // Either form of the link: "\\?\..." or "\??\...".
        const bool same = own.size() >= 4 && own.size() == link.size() &&
                          EqualNoCase(own.substr(4), link.substr(4));
        if (same) {
            gone.push_back(std::move(*it));
            it = v.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace hx::win32

// --- winmm ---------------------------------------------------------------------------------------

UINT mixerGetNumDevs() {
    std::lock_guard hold(TheMixers().lock);
    return UINT(TheMixers().devices.size());
}

MMRESULT mixerOpen(LPHMIXER out, UINT id, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    if (!out)
        return MMSYSERR_INVALPARAM;
    *out = nullptr;
    if (flags & ~DWORD(CALLBACK_TYPEMASK | MIXER_OBJECTF_TYPEMASK))
        return MMSYSERR_INVALFLAG;
    if ((flags & MIXER_OBJECTF_TYPEMASK) != MIXER_OBJECTF_MIXER)
        return MMSYSERR_NOTSUPPORTED;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    HWND window = nullptr;
    if (kind == CALLBACK_WINDOW) {
        window = reinterpret_cast<HWND>(callback);
        // Checked before the lock is taken, so no window call runs under it.
        if (!IsWindow(window))
            return MMSYSERR_INVALPARAM;
    } else if (kind != CALLBACK_NULL) {
        return MMSYSERR_INVALFLAG;  // mixers call back windows only
    }
    std::lock_guard hold(TheMixers().lock);
    if (id >= TheMixers().devices.size())
        return MMSYSERR_BADDEVICEID;
    // Handles go up in steps of 4, 0x4D00 and then 0x4D04, and a closed one is not used again.
    const ULONG_PTR h = TheMixers().nextHandle;
    TheMixers().nextHandle += 4;
    TheMixers().open[h] = OpenMixerRecord{TheMixers().devices[id]->cookie, window};
    *out = reinterpret_cast<HMIXER>(h);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER h) {
    std::lock_guard hold(TheMixers().lock);
    // Needs no device lookup, so a handle whose device is gone can still be closed.
    return TheMixers().open.erase(reinterpret_cast<ULONG_PTR>(h)) ? MMSYSERR_NOERROR
                                                                  : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetDevCapsW(UINT_PTR id, LPMIXERCAPSW caps, UINT size) {
    if (!caps || size == 0)
        return MMSYSERR_INVALPARAM;
    std::lock_guard hold(TheMixers().lock);
    MMRESULT error = MMSYSERR_NOERROR;
    // An open mixer's handle stands for its device too.
    const bool isHandle = TheMixers().open.count(id) != 0;
    // The open table is asked first, so a number that is an open handle is taken as one. Any other
    // is tried as a mixer id and fails with MMSYSERR_BADDEVICEID when too large.
    MixerRecord* d = ResolveMixer(reinterpret_cast<HMIXEROBJ>(id),
                                  isHandle ? MIXER_OBJECTF_HMIXER : MIXER_OBJECTF_MIXER, &error);
    if (!d)
        return error;
    MIXERCAPSW c{};
    c.wMid = d->desc.mid;
    c.wPid = d->desc.pid;
    c.vDriverVersion = d->desc.version;
    CopyMixerName(c.szPname, MAXPNAMELEN, d->desc.name);
    c.cDestinations = DWORD(d->desc.destinations.size());
    // A smaller size gets just the leading bytes of the record, and a larger one leaves the
    // caller's extra bytes alone.
    std::memcpy(caps, &c, std::min<size_t>(size, sizeof(c)));
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ obj, LPMIXERLINEW line, DWORD flags) {
    if (!line || line->cbStruct < sizeof(MIXERLINEW))
        return MMSYSERR_INVALPARAM;
    const DWORD query = flags & MIXER_GETLINEINFOF_QUERYMASK;
    // The query codes run upward from 0, so one comparison rejects unknown ones. The object type
    // bits are let through here because ResolveMixer judges them.
    if (query > MIXER_GETLINEINFOF_TARGETTYPE ||
        (flags & ~DWORD(MIXER_GETLINEINFOF_QUERYMASK | MIXER_OBJECTF_TYPEMASK)))
        return MMSYSERR_INVALFLAG;
    std::lock_guard hold(TheMixers().lock);
    MMRESULT error = MMSYSERR_NOERROR;
    MixerRecord* d = ResolveMixer(obj, flags, &error);
    if (!d)
        return error;
    const MixerLineRecord* found = nullptr;
    // The first match wins, in the order built: each destination, followed by its own sources.
    for (const MixerLineRecord& l : d->lines) {
        bool match = false;
        switch (query) {
            case MIXER_GETLINEINFOF_DESTINATION:
                match = !l.isSource && l.destination == line->dwDestination;
                break;
            case MIXER_GETLINEINFOF_SOURCE:
                match = l.isSource && l.destination == line->dwDestination &&
                        l.source == line->dwSource;
                break;
            case MIXER_GETLINEINFOF_LINEID:
                match = l.id == line->dwLineID;
                break;
            case MIXER_GETLINEINFOF_COMPONENTTYPE:
                // Sources count here as well as destinations, so a source can answer when it comes
                // earlier in the list.
                match = l.desc->componentType == line->dwComponentType;
                break;
            case MIXER_GETLINEINFOF_TARGETTYPE:
                // Only destinations are considered, and an undefined target type matches nothing;
                // otherwise asking for it would return the first line that has no target.
                match = !l.isSource && l.desc->targetType == line->Target.dwType &&
                        l.desc->targetType != MIXERLINE_TARGETTYPE_UNDEFINED;
                break;
        }
        if (match) {
            found = &l;
            break;
        }
    }
    if (!found)
        return query == MIXER_GETLINEINFOF_TARGETTYPE ? MMSYSERR_NODRIVER : MIXERR_INVALLINE;
    FillMixerLine(*d, *found, line);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ obj, LPMIXERLINECONTROLSW lc, DWORD flags) {
    if (!lc || lc->cbStruct < sizeof(MIXERLINECONTROLSW) || !lc->pamxctrl ||
        lc->cbmxctrl < sizeof(MIXERCONTROLW))
        return MMSYSERR_INVALPARAM;
    const DWORD query = flags & MIXER_GETLINECONTROLSF_QUERYMASK;
    if (query > MIXER_GETLINECONTROLSF_ONEBYTYPE ||
        (flags & ~DWORD(MIXER_GETLINECONTROLSF_QUERYMASK | MIXER_OBJECTF_TYPEMASK)))
        return MMSYSERR_INVALFLAG;
    std::lock_guard hold(TheMixers().lock);
    MMRESULT error = MMSYSERR_NOERROR;
    MixerRecord* d = ResolveMixer(obj, flags, &error);
    if (!d)
        return error;
    auto* out = reinterpret_cast<BYTE*>(lc->pamxctrl);
    if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
        auto it = d->controls.find(lc->dwControlID);
        if (it == d->controls.end())
            return MIXERR_INVALCONTROL;
        if (lc->cControls != 1)
            return MMSYSERR_INVALPARAM;
        // The caller asked by control id alone, so the owning line is written back for it.
        lc->dwLineID = it->second.lineId;
        FillMixerControl(it->second, out);
        return MMSYSERR_NOERROR;
    }
    const MixerLineRecord* l = FindMixerLine(*d, lc->dwLineID);
    if (!l)
        return MIXERR_INVALLINE;
    if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
        if (lc->cControls != 1)
            return MMSYSERR_INVALPARAM;
        for (DWORD id : l->controls) {
            // The index operator adds nothing here: each id in the line's list was put in the map
            // by AddMixerControls.
            const MixerControlRecord& c = d->controls[id];
            if (c.desc.type == lc->dwControlType) {
                FillMixerControl(c, out);
                return MMSYSERR_NOERROR;
            }
        }
        return MIXERR_INVALCONTROL;
    }
    // Every control: the caller's array must hold exactly the line's controls.
    if (lc->cControls != l->controls.size() || l->controls.empty())
        return MMSYSERR_INVALPARAM;
    // Steps by the caller's element size, which may exceed sizeof(MIXERCONTROLW), and keeps the
    // order in which the line lists its controls.
    for (size_t i = 0; i < l->controls.size(); ++i)
        FillMixerControl(d->controls[l->controls[i]], out + i * lc->cbmxctrl);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetailsW(HMIXEROBJ obj, LPMIXERCONTROLDETAILS cd, DWORD flags) {
    if (!cd || cd->cbStruct < sizeof(MIXERCONTROLDETAILS) || !cd->paDetails || cd->cChannels == 0)
        return MMSYSERR_INVALPARAM;
    const DWORD query = flags & MIXER_GETCONTROLDETAILSF_QUERYMASK;
    if (query > MIXER_GETCONTROLDETAILSF_LISTTEXT ||
        (flags & ~DWORD(MIXER_GETCONTROLDETAILSF_QUERYMASK | MIXER_OBJECTF_TYPEMASK)))
        return MMSYSERR_INVALFLAG;
    std::lock_guard hold(TheMixers().lock);
    MMRESULT error = MMSYSERR_NOERROR;
    MixerRecord* d = ResolveMixer(obj, flags, &error);
    if (!d)
        return error;
    auto it = d->controls.find(cd->dwControlID);
    if (it == d->controls.end())
        return MIXERR_INVALCONTROL;
    if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT)
        return MIXERR_INVALCONTROL;  // no list controls here
    const MixerControlRecord& c = it->second;
    // The item count belongs to list controls, so it must be 0. Each channel's element needs room
    // for one 32-bit value, the same width for signed, unsigned and boolean details.
    if (cd->cMultipleItems != 0 || !MixerChannelsFit(*d, c, cd->cChannels) ||
        cd->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED))
        return MMSYSERR_INVALPARAM;
    auto* out = static_cast<BYTE*>(cd->paDetails);
    // With stored values {100, 300}, a caller asking for one channel reads 300, and one asking for
    // two reads 100 and 300.
    for (DWORD ch = 0; ch < cd->cChannels; ++ch) {
        // One channel for all of them: the largest value.
        const LONG v = cd->cChannels == 1
                           ? *std::max_element(c.desc.values.begin(), c.desc.values.end())
                           : c.desc.values[std::min<size_t>(ch, c.desc.values.size() - 1)];
        std::memcpy(out + size_t(ch) * cd->cbDetails, &v, sizeof(v));
    }
    return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ obj, LPMIXERCONTROLDETAILS cd, DWORD flags) {
    if (!cd || cd->cbStruct < sizeof(MIXERCONTROLDETAILS) || !cd->paDetails || cd->cChannels == 0)
        return MMSYSERR_INVALPARAM;
    const DWORD query = flags & MIXER_SETCONTROLDETAILSF_QUERYMASK;
    if (query > MIXER_SETCONTROLDETAILSF_CUSTOM ||
        (flags & ~DWORD(MIXER_SETCONTROLDETAILSF_QUERYMASK | MIXER_OBJECTF_TYPEMASK)))
        return MMSYSERR_INVALFLAG;
    // These outlive the first locked block: the hook runs between the two locks and gets copies,
    // not references into the table.
    ULONG cookie;
    std::vector<LONG> values;
    HxMixerSetHook hook;
    {
        std::lock_guard hold(TheMixers().lock);
        MMRESULT error = MMSYSERR_NOERROR;
        MixerRecord* d = ResolveMixer(obj, flags, &error);
        if (!d)
            return error;
        if (query == MIXER_SETCONTROLDETAILSF_CUSTOM)
            return MMSYSERR_NOTSUPPORTED;
        auto it = d->controls.find(cd->dwControlID);
        if (it == d->controls.end())
            return MIXERR_INVALCONTROL;
        const MixerControlRecord& c = it->second;
        if (cd->cMultipleItems != 0 || !MixerChannelsFit(*d, c, cd->cChannels) ||
            cd->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED))
            return MMSYSERR_INVALPARAM;
        const auto* in = static_cast<const BYTE*>(cd->paDetails);
        // Sized by the stored channels and not by the caller's count, so one given value spreads
        // to all: 500 on a stereo control becomes {500, 500}.
        values.resize(c.desc.values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            LONG v;
            std::memcpy(&v, in + std::min<size_t>(i, cd->cChannels - 1) * cd->cbDetails, sizeof(v));
            // Made 0 or 1 before the range check, so a program passing 7 for true is accepted.
            if (IsBooleanControl(c.desc.type))
                v = v ? 1 : 0;
            // Unsigned controls compare as unsigned: a value above 2^31 is out of range.
            const bool unsignedUnits =
                (c.desc.type & MIXERCONTROL_CT_UNITS_MASK) == MIXERCONTROL_CT_UNITS_UNSIGNED;
            // All channels are checked before any is stored, so one bad value leaves the control
            // as it was.
            if ((unsignedUnits && v < 0) || v < c.desc.minimum || v > c.desc.maximum)
                return MIXERR_INVALVALUE;
            values[i] = v;
        }
        cookie = d->cookie;
        hook = TheMixers().hook;
    }
    // Called without the lock, so it may itself call the HxMixer functions. It is asked even when
    // the values equal the stored ones, and a refusal leaves them unchanged.
    if (hook && !hook(cookie, cd->dwControlID, values))
        return MMSYSERR_ERROR;
    std::vector<std::pair<HWND, HMIXER>> to;
    {
        std::lock_guard hold(TheMixers().lock);
        // Looked up afresh by cookie, because the device may have been removed while the hook ran
        // and the earlier pointer would dangle.
        MixerRecord* d = MixerByCookie(cookie);
        if (!d)
            return MMSYSERR_NODRIVER;
        auto it = d->controls.find(cd->dwControlID);
        if (it == d->controls.end())
            return MIXERR_INVALCONTROL;
        // Setting what is already there succeeds without a message, so a program that answers each
        // change by setting the same value does not loop.
        if (it->second.desc.values == values)
            return MMSYSERR_NOERROR;
        it->second.desc.values = values;
        to = MixerListeners(cookie);
    }
    PostMixerChange(to, MM_MIXM_CONTROL_CHANGE, cd->dwControlID);
    return MMSYSERR_NOERROR;
}

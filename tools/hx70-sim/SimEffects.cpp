// hx70-sim's effect-settings part.
#include "tools/hx70-sim/SimEffects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>

#include "platform/contract/EffectSettings.h"

namespace hx70sim {

namespace sim_effects_detail {

// Nodes whose GET names its item through an arming SET first.
bool IsArmed(ULONG id) {
    return id == kNodeEqualizer || id == kNodeSpeakerPosition || id == kNodeSpeakerSetup;
}
// The microphone nodes of the capture filter.
bool IsCaptureId(ULONG id) {
    return id == kNodeMicEffect || id == kEffectIdNoiseCancel || id == kEffectIdBeamForming ||
           id == kEffectIdNoiseReduction;
}
// Nodes whose GET takes the item from the buffer.
bool IsItemInBuffer(ULONG id) {
    return id == kNodeMicEffect || id == kNodeKaraoke;
}

// The form of the text picks the type: a decimal point makes it a float whose bit pattern is
// stored, anything else is an integer read by strtoll in base 0. So 1.5 gives 0x3FC00000, 0x10
// gives 16 and 010 gives 8, while 1e3 fails because the integer parse stops at the e. word is
// written only on success.
bool ParseWord(const std::string& text, ULONG* word) {
    // strtoll would convert nothing here and leave end on the terminator, which the checks below
    // would take for a valid 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    if (text.find('.') != std::string::npos) {
        const float f = strtof(text.c_str(), &end);
        if (*end)
            return false;
        memcpy(word, &f, sizeof f);
        return true;
    }
    const long long v = strtoll(text.c_str(), &end, 0);
    // The range joins signed and unsigned 32-bit values, so -1 passes and is stored as 0xFFFFFFFF.
    // Text too large for long long is clamped by strtoll and falls outside the range as well.
    if (*end || v < -2147483648LL || v > 4294967295LL)
        return false;
    *word = ULONG(v);
    return true;
}

// Words are appended as they are parsed, so after a failure the list may hold the ones before the
// bad item. Because an empty item is refused, a true result means at least one word was added.
bool ParseList(const std::string& text, char separator, std::vector<ULONG>* words) {
    size_t start = 0;
    // With <= the empty item after a trailing separator is still parsed: "1,2," reaches start 4,
    // equal to the size, and fails.
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        ULONG w = 0;
        if (!ParseWord(text.substr(start, end == std::string::npos ? end : end - start), &w))
            return false;
        words->push_back(w);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

void PrintBytes(FILE* out, const UCHAR* bytes, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        fprintf(out, "%s%02X", i ? " " : "", bytes[i]);
    fprintf(out, "\n");
}

NTSTATUS Request(CHxKsControl& ks, ULONG id, ULONG verb, void* value, ULONG size, ULONG* returned) {
    KSPROPERTY p = {};
    p.Set = KSPROPSETID_EffectSettings;
    p.Id = id;
    p.Flags = verb;
    *returned = 0;
    return ks.KsProperty(&p, sizeof p, value, size, returned);
}

}  // namespace sim_effects_detail

bool IsCaptureEffect(ULONG id) {
    return sim_effects_detail::IsCaptureId(id);
}

// The text is split at the first equals sign, and the id goes through the same list parser, so
// 5,6=1 fails for having two ids. 5=1,0.5 gives id 5 and the words 1 and 0x3F000000. id is left
// alone on failure, but words is cleared first and may hold a partial list.
bool ParseEffect(const std::string& spec, ULONG* id, std::vector<ULONG>* words) {
    namespace d = sim_effects_detail;
    const size_t eq = spec.find('=');
    std::vector<ULONG> ids;
    words->clear();
    if (eq == std::string::npos || !d::ParseList(spec.substr(0, eq), ',', &ids) ||
        ids.size() != 1 || !d::ParseList(spec.substr(eq + 1), ',', words))
        return false;
    *id = ids[0];
    return true;
}

NTSTATUS SetEffect(CHxKsControl& ks, ULONG id, const std::vector<ULONG>& words) {
    ULONG returned = 0;
    std::vector<ULONG> value = words;
    return sim_effects_detail::Request(ks, id, KSPROPERTY_TYPE_SET, value.data(),
                                       ULONG(value.size() * 4), &returned);
}

// An armed id with an item takes two requests, a SET that names the item and then the GET;
// otherwise the GET goes out alone. The item and sub-item are placed in the buffer's first two
// words in both cases.
NTSTATUS GetEffect(CHxKsControl& ks, const std::vector<ULONG>& parts, std::vector<UCHAR>* bytes) {
    namespace d = sim_effects_detail;
    bytes->clear();
    if (parts.empty() || parts.size() > 3)
        return STATUS_INVALID_PARAMETER;
    const ULONG id = parts[0];
    std::vector<ULONG> buffer(16, 0);  // 64 bytes: the largest value of the set
    ULONG returned = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (parts.size() > 1) {
        buffer[0] = parts[1];
        if (parts.size() > 2)
            buffer[1] = parts[2];
        if (d::IsArmed(id)) {
            std::vector<ULONG> arm(id == 5 ? 2 : 5, 0);
            // The top bit marks this SET as one that names an item: item 3 goes out as 0x80000003.
            // The remaining words stay zero apart from the sub-item.
            arm[0] = parts[1] | 0x80000000u;
            if (parts.size() > 2)
                arm[1] = parts[2];
            status = d::Request(ks, id, KSPROPERTY_TYPE_SET, arm.data(), ULONG(arm.size() * 4),
                                &returned);
        }
    }
    // An id without a case below is read with the whole 64 bytes. size must not exceed the 16
    // words of buffer, since it is passed as the buffer's length.
    ULONG size = 64;
    if (id == 1)
        size = 32;
    else if (id == 2)
        size = 40;
    else if (id == 4)
        size = 8;
    else if (id == 11)
        size = 3;
    else if (id == 5 || d::IsItemInBuffer(id))
        size = 8;
    else if (id == 12 || id == 18 || id == 19)
        size = 4;
    else if (id == 6 || id == 7)
        size = 20;
    // A refused arming SET ends the read here, and its status is what the caller gets.
    if (NT_SUCCESS(status))
        status = d::Request(ks, id, KSPROPERTY_TYPE_GET, buffer.data(), size, &returned);
    if (NT_SUCCESS(status)) {
        const auto* b = reinterpret_cast<const UCHAR*>(buffer.data());
        // The filter may report a count other than the size asked for; the smaller one is copied,
        // so the copy stays inside the requested part of the buffer.
        bytes->assign(b, b + (returned < size ? returned : size));
    }
    return status;
}

// The first word of a SET on an itemised id is taken as its item, so words 3 and 7 give the parts
// id and 3. Other ids, and an empty word list, give the id alone.
std::vector<ULONG> ReadBackOf(ULONG id, const std::vector<ULONG>& words) {
    namespace d = sim_effects_detail;
    std::vector<ULONG> parts = {id};
    if ((d::IsArmed(id) || d::IsItemInBuffer(id)) && !words.empty())
        parts.push_back(words[0]);
    return parts;
}

// Entries are appended, so settings already in the list keep their place and run first. An unknown
// mode leaves the list as it was.
bool VoiceSets(const std::string& mode, std::vector<std::string>* sets) {
    if (mode == "enc")
        sets->push_back("12=1");
    else if (mode == "bf")
        sets->push_back("18=1");
    else if (mode == "nr")
        sets->push_back("19=1");
    else if (mode == "off")
        sets->insert(sets->end(), {"12=0", "18=0", "19=0"});
    else
        return false;
    return true;
}

int RunEffectActions(win_computer::CComputer& computer, const SEffectActions& actions) {
    namespace d = sim_effects_detail;
    // These point into filters, which therefore has to stay alive and unchanged while control may
    // still open one.
    const win_computer::SWaveFilter* targets[2] = {};  // render, capture
    const auto filters = win_computer::WaveFilters();
    for (const win_computer::SWaveFilter& f : filters) {
        for (const GUID& g : f.Categories) {
            if (IsEqualGUID(g, KSCATEGORY_RENDER) && !targets[0])
                targets[0] = &f;
            if (IsEqualGUID(g, KSCATEGORY_CAPTURE) && !targets[1])
                targets[1] = &f;
        }
    }
    // The microphone ids go to the capture filter, every other id to the render filter; each
    // is opened when first needed.
    HANDLE handles[2] = {};
    // Remembers a failed attempt too, so a filter that is absent or will not open is reported
    // once, while later requests for it just set the result to 1.
    bool tried[2] = {};
    auto control = [&](ULONG id) -> std::optional<CHxKsControl> {
        const int which = d::IsCaptureId(id) ? 1 : 0;
        const char* kind = which ? "capture" : "render";
        if (!tried[which]) {
            tried[which] = true;
            if (!targets[which])
                fprintf(stderr, "hx70-sim: effects: no %s wave filter\n", kind);
            else if (!NT_SUCCESS(computer.Open(targets[which]->Link, &handles[which])))
                fprintf(stderr, "hx70-sim: effects: the %s wave filter cannot be opened\n", kind);
        }
        if (!handles[which])
            return std::nullopt;
        return CHxKsControl(computer.Process(), handles[which]);
    };
    int result = 0;
    for (const std::string& s : actions.Sets) {
        ULONG id = 0;
        std::vector<ULONG> words;
        if (!ParseEffect(s, &id, &words)) {
            fprintf(stderr, "hx70-sim: effect %s: not ID=W0,W1,...\n", s.c_str());
            result = 1;
            continue;
        }
        std::optional<CHxKsControl> ks = control(id);
        if (!ks) {
            result = 1;
            continue;
        }
        const NTSTATUS status = SetEffect(*ks, id, words);
        FILE* out = NT_SUCCESS(status) ? stdout : stderr;
        fprintf(out, "Effect set %u: status 0x%08X, bytes ", id, unsigned(status));
        d::PrintBytes(out, reinterpret_cast<const UCHAR*>(words.data()), ULONG(words.size() * 4));
        if (!NT_SUCCESS(status))
            result = 1;
    }
    for (const std::string& g : actions.Gets) {
        std::vector<ULONG> parts;
        if (!d::ParseList(g, ':', &parts) || parts.empty() || parts.size() > 3) {
            fprintf(stderr, "hx70-sim: effect get %s: not ID[:ITEM[:SUB]]\n", g.c_str());
            result = 1;
            continue;
        }
        std::optional<CHxKsControl> ks = control(parts[0]);
        if (!ks) {
            result = 1;
            continue;
        }
        std::vector<UCHAR> bytes;
        const NTSTATUS status = GetEffect(*ks, parts, &bytes);
        FILE* out = NT_SUCCESS(status) ? stdout : stderr;
        fprintf(out, "Effect get %s: status 0x%08X, bytes ", g.c_str(), unsigned(status));
        d::PrintBytes(out, bytes.data(), ULONG(bytes.size()));
        if (!NT_SUCCESS(status))
            result = 1;
    }
    for (HANDLE h : handles)
        if (h)
            computer.Close(h);
    return result;
}

// The reply has no fixed length, so the first call passes no buffer and learns the length from
// STATUS_BUFFER_OVERFLOW, and the second one fetches that many bytes. The list is then walked by
// each range's own FormatSize.
std::vector<KSDATARANGE_AUDIO> PinAudioRanges(CHxKsControl& ks, ULONG pin) {
    KSP_PIN p = {};
    p.Property.Set = KSPROPSETID_Pin;
    p.Property.Id = KSPROPERTY_PIN_DATARANGES;
    p.Property.Flags = KSPROPERTY_TYPE_GET;
    p.PinId = pin;
    ULONG returned = 0;
    NTSTATUS status = ks.KsProperty(&p.Property, sizeof p, nullptr, 0, &returned);
    std::vector<UCHAR> b;
    if (status == STATUS_BUFFER_OVERFLOW && returned >= sizeof(KSMULTIPLE_ITEM)) {
        b.resize(returned);
        status = ks.KsProperty(&p.Property, sizeof p, b.data(), ULONG(b.size()), &returned);
        b.resize(NT_SUCCESS(status) && returned <= b.size() ? returned : 0);
    }
    std::vector<KSDATARANGE_AUDIO> ranges;
    if (b.size() < sizeof(KSMULTIPLE_ITEM))
        return ranges;
    KSMULTIPLE_ITEM items;
    std::memcpy(&items, b.data(), sizeof items);
    size_t at = sizeof items;
    for (ULONG i = 0; i < items.Count && at + sizeof(KSDATARANGE) <= b.size(); ++i) {
        KSDATARANGE head;
        std::memcpy(&head, b.data() + at, sizeof head);
        // A size below the header would land the next step inside this range, and one past the end
        // would read beyond the reply, so the walk stops. The loop condition keeps b.size() - at
        // from wrapping.
        if (head.FormatSize < sizeof(KSDATARANGE) || head.FormatSize > b.size() - at)
            break;
        if (head.FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
            IsEqualGUID(head.MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
            KSDATARANGE_AUDIO r;
            std::memcpy(&r, b.data() + at, sizeof r);
            ranges.push_back(r);
        }
        // Ranges start on 8-byte boundaries: a FormatSize of 84 moves on by 88, one of 64 by 64.
        at += (head.FormatSize + 7) & ~size_t(7);
    }
    return ranges;
}

}  // namespace hx70sim

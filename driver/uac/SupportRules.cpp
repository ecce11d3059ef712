/*
 * Replays the checks of a device start over the raw configuration bytes and builds no unit
 * objects. DecideStart puts one CDecision in pool memory, and its Run goes through the stages in a
 * fixed order. The control walk fills m_Control with pointers to entity descriptors; the streaming
 * walk looks up terminals and clocks there and fills m_Streaming, which the last two stages read.
 * A stage that meets a broken rule records it through Stop and returns false, so the first one
 * found is the answer. ControlDescriptorRule stands apart, because the walk that builds the units
 * calls it too.
 */
#include "driver/uac/SupportRules.h"

#include <new>

#include "driver/uac/DescriptorValidation.h"
#include "driver/uac/model/UacTerminal.h"

namespace Uac {

namespace support_rules_detail {

// Sizes both the entity table and the search queue in Reaches. Entities after the 128th are still
// validated, but they are not stored and Find does not see them.
constexpr size_t kMaxEntities = 128;
// Streaming interfaces after the 16th are still walked and can stop the start, but they leave no
// entry for the later stages.
constexpr size_t kMaxStreaming = 16;
constexpr uint32_t kMaxLinkedSources = 9;  // more are not linked
// Must stay in ascending order: AddFormats10 takes the first entry inside a continuous range as
// the range's first rate.
constexpr uint32_t kTableRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};

// Little-endian, low byte first: the bytes 80 BB 00 give 0x00BB80, which is 48000. The caller must
// have checked that three bytes are there.
uint32_t Le24(const uint8_t* p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16);
}

// The top byte is widened before the shift, since a byte of 0x80 or more shifted by 24 as an int
// would run into the sign bit.
uint32_t Le32(const uint8_t* p) {
    return Le24(p) | uint32_t(p[3]) << 24;
}

// The first AudioControl interface's terminals, units and clock sources, in descriptor order.
struct SControl {
    // While this is false the other fields keep their defaults, so the streaming walk treats the
    // device as 1.0 and finds no entity.
    bool seen = false;
    bool uac20 = false;
    uint8_t number = 0;
    // Points into the configuration bytes, which must outlive this object.
    const uint8_t* entities[kMaxEntities] = {};
    size_t count = 0;

    // The entity a walk finds by id: the first of that id (the unit list is newest first and
    // its last match wins).
    const uint8_t* Find(uint32_t id) const {
        // Byte 3 can be read in each entry because ControlWalk stores only descriptors of at least
        // 4 bytes.
        for (size_t i = 0; i < count; ++i)
            if (entities[i][3] == id)
                return entities[i];
        // Callers must expect null. They also pass 0 for a field the descriptor is too short to
        // hold, and that finds nothing unless an entity has the id 0.
        return nullptr;
    }
};

// An entity's source ids, as its unit links them; false when it has none to link.
bool SourcesOf(const uint8_t* d, bool uac20, const uint8_t** ids, uint32_t* count) {
    // On success ids points into the descriptor itself, one byte per source. Each case checks the
    // length before it reads a count or hands out a pointer, and on false the outputs must not be
    // used.
    const uint8_t length = d[0];
    switch (d[2]) {
        case 0x03:  // output terminal
            if (length < 8)
                return false;
            *ids = d + 7;
            *count = 1;
            return true;
        case 0x04:  // mixer unit
        case 0x05:  // selector unit
            if (length < 5)
                return false;
            *ids = d + 5;
            *count = d[4];
            // The ids start at byte 5, so a mixer with 3 pins needs a length of at least 8. A unit
            // with no pins counts as having nothing to link.
            return *count != 0 && 5u + *count <= length;
        case 0x06:  // feature unit
            if (length < 5)
                return false;
            *ids = d + 4;
            *count = 1;
            return true;
        case 0x09:  // 2.0 extension unit
            if (!uac20 || length < 7)
                return false;
            *ids = d + 7;
            *count = d[6];
            // The pin count stands at byte 6 here, after the two-byte extension code, so the ids
            // begin two bytes later than in a mixer.
            return *count != 0 && 7u + *count <= length;
        default:
            return false;
    }
}

// Whether the search upwards from `from` over source ids meets `target`.
bool Reaches(const SControl& control, const uint8_t* from, uint32_t target) {
    // A breadth-first search. With output terminal 3 fed by feature unit 5, and that by input
    // terminal 1, the queue grows to 3, 5, 1 and a target of 1 is met on the third step.
    uint8_t queue[kMaxEntities] = {};
    // Indexed by a one-byte id, so 256 entries cover each value. An id is marked when it is
    // queued, which keeps units that feed each other from looping forever.
    bool seen[256] = {};
    size_t head = 0, tail = 0;
    queue[tail++] = from[3];
    seen[from[3]] = true;
    while (head < tail) {
        const uint8_t id = queue[head++];
        if (id == target)
            return true;
        const uint8_t* d = control.Find(id);
        const uint8_t* ids = nullptr;
        uint32_t n = 0;
        // An id without an entity, or an entity without sources such as an input terminal, is a
        // dead end of this branch only; the rest of the queue is still searched.
        if (!d || !SourcesOf(d, control.uac20, &ids, &n))
            continue;
        for (uint32_t i = 0; i < n; ++i)
            if (!seen[ids[i]] && tail < kMaxEntities) {
                seen[ids[i]] = true;
                queue[tail++] = ids[i];
            }
    }
    return false;
}

// One streaming interface's pipe, as the walk makes it and the stream engine shows it.
struct SStreaming {
    uint32_t number = 0;
    uint32_t terminal = 0;
    bool render = false;
    uint32_t streamType = 0;  // of a render stream: the last output terminal it reaches
    // Counts of offered combinations, not of descriptors: one format descriptor with three rates
    // adds three.
    uint32_t formats = 0, stereoFormats = 0;
    // The first stereo rate is kept apart because the first format may have another channel count,
    // and a stereo-only stream never shows that one.
    uint32_t firstChannels = 0, firstRate = 0, firstStereoRate = 0;
    bool rateKnown = false;  // 2.0 rates come from the clock
    // 0xFF means that no alternate setting has offered a format yet.
    uint8_t firstAlternate = 0xFF;
    // Whether the data endpoint of that first alternate declares a sampling frequency control.
    bool firstRateControl = false;
};

// Takes the value TerminalTypeToOutputType gave for the stream's output terminal. For these types
// Subdevices demands a stereo format and StreamRules judges the first stereo rate.
bool ShowsStereoOnly(uint32_t streamType) {
    return streamType == 2 || streamType == 3 || streamType == 14 || streamType == 17;
}

// Serves for a single Run: the tables and the result start empty and are never reset.
class CDecision {
public:
    CDecision(std::span<const uint8_t> config, const SStartFacts& facts, EDriverBuild build)
        : m_Config(config), m_Facts(facts), m_Build(build) {}

    SStartDecision Run() {
        FindControl();
        // Only a 1.0 device is held to the model text, and the check stands before the walks, so a
        // missing text is reported even when a descriptor is broken as well.
        if (m_Control.seen && !m_Control.uac20 && m_Facts.eModelText == EModelText::Absent &&
            !m_Facts.bQuirkExempt)
            return Stop(StringVerdict(ESupportRule::NoModelText, 0x50), STATUS_UNSUCCESSFUL);
        // Without an AudioControl interface there is no offset to walk from. The streaming walk
        // still runs, and the first terminal link it meets then fails as unknown.
        if (m_Control.seen && !ControlWalk())
            return m_Result;
        if (!StreamingWalk())
            return m_Result;
        if (!Subdevices())
            return m_Result;
        // Nothing here stops the start: these verdicts go into the result's stream list and the
        // status stays as it is.
        StreamRules();
        return m_Result;
    }

private:
    // Has to pass before a walk reads any field of the descriptor at this offset. On false the
    // result is already recorded.
    bool Validate(size_t at, EDescriptorContext where, bool uac20, uint32_t number,
                  bool streaming) {
        const SDescriptorVerdict verdict = ValidateDescriptor(m_Config, at, where, uac20);
        if (verdict.IsValid())
            return true;
        SSupportVerdict v = InterfaceVerdict(ESupportRule::DescriptorFault, number, uint32_t(at));
        v.detail = verdict.Reason();
        // The streaming walk tells a descriptor that runs out of the configuration from one
        // whose fields do not add up.
        const bool overruns = verdict.eFault == EDescriptorFault::RunsPastEnd ||
                              verdict.eFault == EDescriptorFault::ZeroLength ||
                              verdict.eFault == EDescriptorFault::BelowHeader ||
                              verdict.eFault == EDescriptorFault::PastEnd;
        // In the streaming walk a descriptor below its minimum length ends with
        // STATUS_INVALID_PARAMETER and one with bLength 0 with STATUS_UNSUCCESSFUL; in the control
        // walk both give STATUS_UNSUCCESSFUL.
        Stop(v, streaming && !overruns ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL);
        return false;
    }

    // Overwrites what was recorded before, so a caller must leave its stage right after it for the
    // first rule to stand.
    SStartDecision Stop(const SSupportVerdict& verdict, NTSTATUS status, bool answers = false) {
        m_Result.start = verdict;
        m_Result.status = status;
        m_Result.bFromAnswers = answers;
        return m_Result;
    }

    // Where the configuration walk finds the first AudioControl interface.
    void FindControl() {
        // Nine bytes must remain because the fields up to byte 7 of an interface descriptor are
        // read. A length of 0 would never advance, so anything below 2 ends the scan.
        for (size_t at = 0; at + 9 <= m_Config.size() && m_Config[at] >= 2; at += m_Config[at]) {
            const uint8_t* d = m_Config.data() + at;
            if (d[1] == 0x04 && d[0] >= 9 && d[5] == 1 && d[6] == 1) {
                m_Control.seen = true;
                m_Control.number = d[2];
                m_Control.uac20 = d[7] == 0x20;
                m_ControlAt = at;
                return;
            }
        }
    }

    bool ControlWalk() {
        const bool uac20 = m_Control.uac20;
        const uint32_t number = m_Control.number;
        // If the interface descriptor's own length goes beyond the configuration, this offset does
        // too and the loop below does not run.
        size_t at = m_ControlAt + m_Config[m_ControlAt];
        while (at < m_Config.size()) {
            if (!Validate(at, EDescriptorContext::AudioControl, uac20, number, false))
                return false;
            const uint8_t* d = m_Config.data() + at;
            // The 2.0 interface's own interrupt endpoint may stand before its descriptors.
            if (uac20 && (d[1] == 0x05 || d[1] == 0x25)) {
                at += d[0];
                continue;
            }
            // The first descriptor that is not class-specific ends the AudioControl part; the rest
            // belongs to other interfaces.
            if (d[1] != 0x24)
                break;
            const ESupportRule rule = ControlDescriptorRule(d, uac20);
            if (rule != ESupportRule::None) {
                Stop(EntityVerdict(rule, number, d[0] >= 4 ? d[3] : 0, d[2]), STATUS_UNSUCCESSFUL);
                return false;
            }
            // The header is kept out because its byte 3 is the low byte of the class release
            // number, not an id, and it would be found as an entity under that number.
            if (d[2] != 0x01 && d[0] >= 4) {
                // A clock source's rates are read through its sampling frequency control.
                if (uac20 && d[2] == 0x0A && d[0] >= 8 && (d[5] & 0x03) == 0) {
                    // The last argument marks the rule as one that follows from the device's
                    // answers.
                    Stop(EntityVerdict(ESupportRule::ClockWithoutRates, number, d[3]),
                         STATUS_UNSUCCESSFUL, true);
                    return false;
                }
                if (m_Control.count < kMaxEntities)
                    m_Control.entities[m_Control.count++] = d;
            }
            at += d[0];
        }
        // The linking pass, newest first: a source id that names no entity.
        for (size_t i = m_Control.count; i-- > 0;) {
            const uint8_t* d = m_Control.entities[i];
            const uint8_t* ids = nullptr;
            uint32_t n = 0;
            // Units with ten or more sources are passed over here, so their unknown ids do not
            // stop the start.
            if (!SourcesOf(d, uac20, &ids, &n) || n > kMaxLinkedSources)
                continue;
            for (uint32_t s = 0; s < n; ++s) {
                if (!m_Control.Find(ids[s])) {
                    Stop(EntityVerdict(ESupportRule::UnknownSource, number, d[3], ids[s]),
                         STATUS_UNSUCCESSFUL);
                    return false;
                }
            }
        }
        return true;
    }

    // The next AudioStreaming interface descriptor at or after `at`.
    size_t NextStreaming(size_t at) const {
        // Both conditions keep the reads inside the configuration and the offset moving. The end
        // of the configuration stands for "none", so callers compare the result with its size.
        while (at + 9 <= m_Config.size() && m_Config[at] >= 2) {
            const uint8_t* d = m_Config.data() + at;
            if (d[1] == 0x04 && d[0] >= 9 && d[5] == 1 && d[6] == 2)
                return at;
            at += d[0];
        }
        return m_Config.size();
    }

    bool StreamingWalk() {
        size_t start = NextStreaming(0);
        // A device without streaming interfaces passes, and the later stages have nothing to look
        // at.
        if (start >= m_Config.size())
            return true;
        const bool uac20 = m_Control.uac20;
        // Compared once, on the first streaming interface: the layouts read below follow the
        // control interface's class version.
        if (m_Config[start + 7] != (uac20 ? 0x20 : 0x00)) {
            Stop(InterfaceVerdict(ESupportRule::StartStopped, m_Config[start + 2],
                                  uint32_t(STATUS_INVALID_PARAMETER)),
                 STATUS_INVALID_PARAMETER, true);
            return false;
        }
        // One pass covers one interface number with all the alternate settings that follow it, and
        // yields at most one stream.
        for (;;) {
            const uint32_t number = m_Config[start + 2];
            uint8_t alternate = m_Config[start + 3];
            SStreaming s;
            s.number = number;
            // Becomes true once an AS_GENERAL descriptor has been linked; without that the
            // interface leaves no stream entry.
            bool pipe = false;
            // The values of the latest AS_GENERAL descriptor. They stay in force until the next
            // one, and the format descriptors after it are read with them.
            uint16_t generalTag = 0;
            bool general20 = false;
            uint8_t formatType20 = 0;
            uint32_t formats20 = 0, channels20 = 0;
            bool dataEndpoint = false;
            size_t pos = start + m_Config[start];
            while (pos < m_Config.size()) {
                if (!Validate(pos, EDescriptorContext::AudioStreaming, uac20, number, true))
                    return false;
                const uint8_t* d = m_Config.data() + pos;
                bool complete = false;
                if (d[1] == 0x04) {
                    // Alternates 0, 1 and 2 of interface 1 stay in this pass, while interface 2
                    // ends it. The endpoint flag is cleared because it belongs to the previous
                    // alternate.
                    if (d[2] == number) {
                        alternate = d[3];
                        dataEndpoint = false;
                    } else {
                        complete = true;
                    }
                } else if (d[1] == 0x24 && d[2] == 0x01) {
                    // The terminal link is resolved once per interface, from its first AS_GENERAL;
                    // later ones only refresh the format values below.
                    if (!pipe) {
                        if (!Link(d, &s))
                            return false;
                        pipe = true;
                    }
                    if (d[0] >= 7)
                        generalTag = uint16_t(d[5] | d[6] << 8);
                    if (uac20 && d[0] >= 11) {
                        general20 = true;
                        formatType20 = d[5];
                        formats20 = Le32(d + 6);
                        channels20 = d[10];
                    }
                } else if (d[1] == 0x24 && d[2] == 0x02) {
                    const bool typeOk = d[0] >= 4 && (d[3] == 1 || d[3] == 3);
                    // A 2.0 format descriptor holds neither the channel count nor the format bits,
                    // so it means nothing until a full AS_GENERAL has supplied them.
                    if (!pipe || (uac20 && !general20)) {
                        Stop(InterfaceVerdict(ESupportRule::FormatBeforeGeneral, number),
                             STATUS_INVALID_PARAMETER);
                        return false;
                    }
                    if (!typeOk) {
                        Stop(InterfaceVerdict(ESupportRule::FormatType, number,
                                              d[0] >= 4 ? d[3] : 0),
                             STATUS_INVALID_PARAMETER);
                        return false;
                    }
                    const bool added =
                        uac20 ? AddFormats20(d, formatType20, formats20, channels20, &s)
                              : AddFormats10(d, generalTag, &s);
                    if (!added)
                        return false;
                    // An alternate without a usable format, such as an idle alternate 0, does not
                    // become the first one.
                    if (s.formats && s.firstAlternate == 0xFF)
                        s.firstAlternate = alternate;
                } else if (d[1] == 0x05 && d[0] >= 4) {
                    // The data endpoint; an explicit feedback endpoint is not one.
                    dataEndpoint = (d[3] & 0x03) == 1 && (d[3] & 0x30) != 0x10;
                } else if (d[1] == 0x25 && d[0] >= 4 && d[2] == 0x01) {
                    // The flag still describes the standard endpoint just before this
                    // class-specific one, so the descriptor of a feedback endpoint (attributes
                    // 0x11, for example) is ignored while that of a data endpoint (0x05) counts.
                    if (dataEndpoint && alternate == s.firstAlternate)
                        s.firstRateControl = (d[3] & 0x01) != 0;
                } else if (d[1] != 0x05 && d[1] != 0x25 && d[1] != 0x24) {
                    complete = true;
                }
                // Leaves the offset on the descriptor that ended the interface, so that the search
                // for the next streaming interface starts with it.
                if (complete)
                    break;
                pos += d[0];
            }
            if (pipe && m_StreamingCount < kMaxStreaming)
                m_Streaming[m_StreamingCount++] = s;
            if (pos >= m_Config.size())
                break;
            const size_t next = NextStreaming(pos);
            if (next <= start || next >= m_Config.size())
                break;
            start = next;
        }
        return true;
    }

    // The AS_GENERAL descriptor's terminal link: the stream's direction and path.
    bool Link(const uint8_t* d, SStreaming* s) {
        // The order of the checks decides which rule is named: the terminal exists, it is a
        // terminal, its clock exists, then the render path.
        const uint32_t link = d[0] >= 4 ? d[3] : 0;
        s->terminal = link;
        const uint8_t* terminal = m_Control.Find(link);
        if (!terminal) {
            Stop(EntityVerdict(ESupportRule::UnknownTerminal, s->number, link),
                 STATUS_UNSUCCESSFUL);
            return false;
        }
        if (terminal[2] != 0x02 && terminal[2] != 0x03) {
            Stop(EntityVerdict(ESupportRule::LinkNotTerminal, s->number, link),
                 STATUS_INVALID_PARAMETER);
            return false;
        }
        // A stream linked to an input terminal carries sound into the device, so it renders; one
        // linked to an output terminal captures.
        s->render = terminal[2] == 0x02;
        if (m_Control.uac20) {
            // The 2.0 output terminal has its source id at byte 7, which moves its clock id to
            // byte 8.
            const size_t at = terminal[2] == 0x02 ? 7 : 8;
            const uint32_t clock = terminal[0] > at ? terminal[at] : 0;
            const uint8_t* source = m_Control.Find(clock);
            if (!source || source[2] != 0x0A) {
                Stop(EntityVerdict(ESupportRule::UnknownClock, s->number, link, clock),
                     STATUS_UNSUCCESSFUL);
                return false;
            }
        }
        if (!s->render)
            return true;
        // The render path: an output terminal of a type other than streaming that reaches the
        // stream's terminal; the last of them gives the stream its type.
        bool reached = false;
        // The scan does not stop at the first match: if terminals 3 and 4 both reach the stream,
        // the one declared later sets the type.
        for (size_t i = 0; i < m_Control.count; ++i) {
            const uint8_t* e = m_Control.entities[i];
            if (e[2] != 0x03 || e[0] < 6)
                continue;
            const uint32_t type = TerminalTypeToOutputType(USHORT(e[4] | e[5] << 8));
            if (type == 0 || !Reaches(m_Control, e, link))
                continue;
            reached = true;
            s->streamType = type;
        }
        if (!reached) {
            Stop(EntityVerdict(ESupportRule::RenderPathUnreached, s->number, link),
                 STATUS_INVALID_PARAMETER, true);
            return false;
        }
        return true;
    }

    // Adds n formats of one channel count, with the first of their rates. A 6-channel format with
    // 3 rates and then a stereo one with 2 give 5 formats, 2 of them stereo, and a first channel
    // count of 6.
    void Count(SStreaming* s, uint32_t channels, uint32_t rate, uint32_t n) {
        if (n == 0)
            return;
        // The first values are taken before the counters grow, since a count of 0 is what marks
        // the first call.
        if (s->formats == 0) {
            s->firstChannels = channels;
            s->firstRate = rate;
        }
        if (channels == 2 && s->stereoFormats == 0)
            s->firstStereoRate = rate;
        s->formats += n;
        if (channels == 2)
            s->stereoFormats += n;
    }

    // Returns true also for a format it leaves out; only a continuous range without a usable rate
    // stops the start.
    bool AddFormats10(const uint8_t* d, uint16_t generalTag, SStreaming* s) {
        if (d[0] < 8)
            return true;
        // The resolution must fit the subframe: 24 bits in 3 bytes pass, 24 bits in 2 bytes (room
        // for 16) are left out.
        uint32_t channels = d[4];
        const uint32_t subframe = d[5], resolution = d[6], kind = d[7];
        // Formats the stream engine cannot carry are left out.
        if (channels == 0 || channels > 8 || subframe < 2 || subframe > 4 ||
            resolution > 8 * subframe)
            return true;
        // Set after the range check on the declared count. Such a render stream never counts a
        // stereo format, whatever its descriptors say.
        if (m_Facts.bHeadphoneFamily && s->render)
            channels = 8;
        // Byte 7 is the number of discrete rates, and 0 there announces a lower and an upper bound
        // instead.
        uint32_t rates = kind;
        uint32_t first = d[0] >= 11 ? Le24(d + 8) : 0;
        if (kind == 0) {
            const uint32_t lower = d[0] >= 14 ? Le24(d + 8) : 0;
            const uint32_t upper = d[0] >= 14 ? Le24(d + 11) : 0;
            rates = 0;
            // A range of 40000 to 50000 takes in 44100 and 48000, so it gives two rates with 44100
            // first.
            for (uint32_t r : kTableRates)
                if (r >= lower && r <= upper) {
                    if (rates++ == 0)
                        first = r;
                }
            // A range such as 12000 to 15000 holds no table rate. This stops the start before the
            // tag test below is reached.
            if (rates == 0) {
                Stop(InterfaceVerdict(ESupportRule::RateRange, s->number, lower),
                     STATUS_INVALID_PARAMETER);
                return false;
            }
        }
        // Either bit of the mask is enough: tag 0x2002 passes through its bit 0x2000.
        if (d[3] == 3 && !(generalTag & 0x2001))
            return true;  // a Type III tag the walk offers nothing for
        s->rateKnown = true;
        // Type III offers two formats per rate, so three rates count as six.
        Count(s, channels, first, rates * (d[3] == 3 ? 2 : 1));
        return true;
    }

    bool AddFormats20(const uint8_t* d, uint8_t formatType, uint32_t formats, uint32_t channels,
                      SStreaming* s) {
        if (d[0] < 6)
            return true;
        const uint32_t subslot = d[4], resolution = d[5];
        if (channels == 0 || channels > 8 || subslot < 2 || subslot > 4 || resolution > 8 * subslot)
            return true;
        // The clock gives the rates; PCM and the two IEC 61937 kinds are offered.
        uint32_t kinds = 0;
        if (d[3] == 1 && formatType == 1 && (formats & 1))
            kinds = 1;
        else if (d[3] == 3)
            kinds = ((formats & 1) ? 1 : 0) + ((formats & 0x1000) ? 1 : 0);
        Count(s, channels, 0, kinds);
        return true;
    }

    // StartDevice registers a subdevice for every stream engine: one without a format it shows
    // has no pin format and fails it.
    bool Subdevices() {
        for (size_t i = 0; i < m_StreamingCount; ++i) {
            const SStreaming& s = m_Streaming[i];
            // Streams are checked in interface order, and the first one that fails is reported.
            if (s.formats == 0) {
                Stop(InterfaceVerdict(ESupportRule::NoFormat, s.number), STATUS_UNSUCCESSFUL, true);
                return false;
            }
            // A render stream of a stereo-only type that offers nothing but 8 channels stops here,
            // with 8 in the verdict.
            if (s.render && ShowsStereoOnly(s.streamType) && s.stereoFormats == 0) {
                Stop(InterfaceVerdict(ESupportRule::StereoOnlyStream, s.number, s.firstChannels),
                     STATUS_UNSUCCESSFUL, true);
                return false;
            }
        }
        return true;
    }

    void StreamRule(const SSupportVerdict& v) {
        // The list holds fewer entries than there can be streams; verdicts beyond its size are
        // dropped.
        if (m_Result.streamCount < kMaxStreamVerdicts)
            m_Result.streams[m_Result.streamCount++] = v;
    }

    // The rules of a stream's open, at the format the stream engine shows first (the device
    // format of a start without a stored one).
    void StreamRules() {
        for (size_t i = 0; i < m_StreamingCount; ++i) {
            const SStreaming& s = m_Streaming[i];
            if (s.render) {
                // Subdevices has passed by now, so a stereo-only stream has at least one stereo
                // format and this rate comes from it.
                const uint32_t rate =
                    ShowsStereoOnly(s.streamType) ? s.firstStereoRate : s.firstRate;
                // The rate of a 2.0 stream was counted as 0, so without the rateKnown test it
                // would be judged by a number that means nothing.
                if (m_Build == EDriverBuild::Legacy && s.rateKnown && !RenderRateAllowed(rate))
                    StreamRule(InterfaceVerdict(ESupportRule::RenderRate, s.number, rate));
            } else if (!m_Control.uac20 && !s.firstRateControl) {
                // Applies to both builds, but only to 1.0 capture streams.
                StreamRule(InterfaceVerdict(ESupportRule::CaptureRateControl, s.number));
            }
        }
    }

    // A view, not a copy: the caller keeps the bytes alive while the decision runs.
    std::span<const uint8_t> m_Config;
    SStartFacts m_Facts;
    EDriverBuild m_Build;
    SStartDecision m_Result;
    SControl m_Control;
    size_t m_ControlAt = 0;
    SStreaming m_Streaming[kMaxStreaming];
    size_t m_StreamingCount = 0;
};

}  // namespace support_rules_detail

using namespace support_rules_detail;

// Reads bytes 1 and 2 only, so at least three bytes must be readable. A null pointer or a
// descriptor that is not class-specific breaks no rule.
ESupportRule ControlDescriptorRule(const uint8_t* d, bool uac20) {
    if (!d || d[1] != 0x24)
        return ESupportRule::None;
    const uint8_t subtype = d[2];
    if (!uac20) {
        switch (subtype) {
            case 0x01:
            case 0x02:
            case 0x03:
            case 0x04:
            case 0x05:
            case 0x06:
                return ESupportRule::None;
            case 0x07:
                return ESupportRule::ProcessingUnit;
            case 0x08:
                return ESupportRule::ExtensionUnit10;
            default:
                return ESupportRule::UnknownSubtype;
        }
    }
    // The same number means another unit in 2.0: 0x07 is an effect unit here but a processing unit
    // in 1.0, so the two tables cannot be merged.
    switch (subtype) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x09:
        case 0x0A:
            return ESupportRule::None;
        case 0x07:
            return ESupportRule::EffectUnit;
        case 0x08:
            return ESupportRule::ProcessingUnit;
        case 0x0B:
            return ESupportRule::ClockSelector;
        case 0x0C:
            return ESupportRule::ClockMultiplier;
        case 0x0D:
            return ESupportRule::RateConverter;
        default:
            return ESupportRule::UnknownSubtype;
    }
}

SStartDecision DecideStart(std::span<const uint8_t> config, const SStartFacts& facts,
                           EDriverBuild build) {
    // Some 2 KB: from the pool rather than a kernel stack.
    constexpr ULONG kTag = HX_TAG("Supp");
    // Paged pool requires the caller to run below DISPATCH_LEVEL. If the allocation fails, the
    // default decision is returned, whose status is STATUS_SUCCESS.
    void* block = ExAllocatePoolWithTag(PagedPool, sizeof(CDecision), kTag);
    if (!block)
        return SStartDecision{};
    auto* decision = new (block) CDecision(config, facts, build);
    // Copied out before the block is freed. Placement new needs the explicit destructor call that
    // follows.
    const SStartDecision result = decision->Run();
    decision->~CDecision();
    ExFreePoolWithTag(block, kTag);
    return result;
}

}  // namespace Uac

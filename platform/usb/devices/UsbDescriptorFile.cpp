/*
 * Loads a USB device's descriptors from a file, either as raw bytes or as the text of lsusb -v,
 * and builds a device model from them. LoadHeadsetFile reads the file and ReadDescriptorFile picks
 * the reader by the first bytes. The text reader turns each field line back into bytes, collects
 * them in a block per descriptor, and joins the finished blocks into a configuration. Both readers
 * end in the same two checks, and write the caller's set only once these pass. Failures return
 * false or null with a message in the error string, which must not be null.
 */
#include "platform/usb/devices/UsbDescriptorFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace HxUsb {

namespace usb_descriptor_file {

constexpr size_t kDeviceBytes = 18;
constexpr size_t kMaxFileBytes = 1u << 20;

std::string Format(const char* format, size_t a, size_t b = 0, size_t c = 0) {
    // snprintf cuts a longer message to fit the buffer and still terminates it.
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Every descriptor of a configuration lies inside it, of two bytes at least.
bool CheckConfiguration(std::span<const uint8_t> config, std::string* error) {
    // Nine bytes are the full configuration descriptor, so the reads of config[2] and config[3]
    // below stay in range; an empty span is refused here too.
    if (config.size() < 9 || config[0] < 9 || config[1] != 0x02) {
        *error = "no configuration descriptor after the device descriptor";
        return false;
    }
    // The field is little-endian: hex bytes 20 01 give 0x0120, or 288. Equality is required, so
    // trailing bytes, such as a second configuration, are refused as well as missing ones.
    const size_t total = size_t(config[2] | config[3] << 8);
    if (total != config.size()) {
        *error =
            Format("wTotalLength %zu, but the configuration has %zu bytes", total, config.size());
        return false;
    }
    for (size_t at = 0; at < config.size();) {
        const uint8_t length = config[at];
        // A length of 0 would keep the loop in place for ever. Comparing with the bytes left means
        // the walk can only end exactly at the end of the configuration.
        if (length < 2 || length > config.size() - at) {
            *error = Format("the descriptor at byte %zu of the configuration has bLength %zu", at,
                            length);
            return false;
        }
        at += length;
    }
    return true;
}

bool CheckDevice(std::span<const uint8_t> device, std::string* error) {
    if (device.size() != kDeviceBytes || device[0] != kDeviceBytes || device[1] != 0x01) {
        *error = "the file does not start with an 18-byte device descriptor";
        return false;
    }
    return true;
}

// --- The lsusb -v text -------------------------------------------------------------------------

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr clamps to the length of s, so a text shorter than the prefix simply compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

// Takes the next word off the front of rest and leaves the remainder there; an empty result means
// that nothing but white space was left.
std::string_view NextToken(std::string_view* rest) {
    *rest = Trim(*rest);
    size_t end = 0;
    while (end < rest->size() && !std::isspace(static_cast<unsigned char>((*rest)[end])))
        ++end;
    const std::string_view token = rest->substr(0, end);
    rest->remove_prefix(end);
    return token;
}

// A hexadecimal token of the form 0xNN..; its digits in `digits`.
bool ParseHex(std::string_view token, uint64_t* value, size_t* digits) {
    // Eighteen characters are 0x and 16 digits, the most that fit in the 64-bit value.
    if (token.size() < 3 || token.size() > 18 || token[0] != '0' ||
        (token[1] != 'x' && token[1] != 'X'))
        return false;
    uint64_t v = 0;
    for (char c : token.substr(2)) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        v = v << 4 | uint64_t(std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    *value = v;
    *digits = token.size() - 2;
    return true;
}

// Leading decimal digits (at most 10); false when there are none.
bool ParseDecimal(std::string_view token, uint64_t* value, size_t* used) {
    uint64_t v = 0;
    size_t n = 0;
    // Ten digits cannot overflow 64 bits. An eleventh makes the test below refuse the number
    // instead of returning its first part.
    while (n < token.size() && n < 10 && std::isdigit(static_cast<unsigned char>(token[n])))
        v = v * 10 + uint64_t(token[n++] - '0');
    if (n == 0 || (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))))
        return false;
    *value = v;
    *used = n;
    return true;
}

// The width a field's name gives its value (0: the value's own digits decide).
size_t WidthOfName(std::string_view name) {
    if (StartsWith(name, "bcd"))
        return 2;
    if (StartsWith(name, "bm"))
        return 0;
    if (StartsWith(name, "dw"))
        return 4;
    if (StartsWith(name, "id"))
        return 2;
    if (StartsWith(name, "b") || StartsWith(name, "i"))
        return 1;
    if (StartsWith(name, "w"))
        return 2;
    if (StartsWith(name, "t"))
        return 3;
    return 0;
}

// Writes the low byte first, as USB fields are laid out: 0x0120 with width 2 becomes hex 20 01.
void PutBytes(std::vector<uint8_t>* out, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// State of the text reader. Field adds bytes to block, Flush moves a finished block to
// descriptors, and Dump adds a descriptor there directly, so descriptors keeps the listing's
// order. When one of these returns false, error holds the message.
struct SLsusbReader {
    std::vector<std::vector<uint8_t>> descriptors;
    std::map<uint8_t, std::u16string> strings;
    std::vector<uint8_t> block;
    bool inBlock = false;
    size_t blockLine = 0;
    std::string error;

    // Ends the current block and must run before another begins. A heading without any field lines
    // leaves no descriptor and is no error.
    bool Flush() {
        if (inBlock && !block.empty()) {
            // The first byte laid down is the listing's own bLength, so this catches a field that
            // was missed or given the wrong width: a bLength of 9 with 8 bytes collected is
            // refused. It also ensures that every stored descriptor has a type byte.
            if (block.size() < 2 || block[0] != block.size()) {
                error = Format("line %zu: a descriptor of bLength %zu whose fields give %zu bytes",
                               blockLine, block.empty() ? 0 : block[0], block.size());
                return false;
            }
            descriptors.push_back(block);
        }
        block.clear();
        inBlock = false;
        return true;
    }

    // A field line "name[(n)] value [words]"; false on a value that cannot be laid out.
    bool Field(std::string_view line, size_t number) {
        size_t end = 0;
        while (end < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
            ++end;
        // Returning true without adding bytes means that the line is not a field, which is no
        // error.
        if (end == 0 || !std::isalpha(static_cast<unsigned char>(line[0])))
            return true;
        const std::string_view name = line.substr(0, end);
        std::string_view rest = line.substr(end);
        // An index: "(n)" or "[ n]".
        const std::string_view afterName = Trim(rest);
        // For "baSourceID(0) 1" the index is dropped and the value 1 is read. Brackets holding
        // anything but digits mark a line of words.
        if (!afterName.empty() && (afterName[0] == '(' || afterName[0] == '[')) {
            const char close = afterName[0] == '(' ? ')' : ']';
            const size_t at = afterName.find(close);
            if (at == std::string_view::npos)
                return true;
            for (char c : Trim(afterName.substr(1, at - 1)))
                if (!std::isdigit(static_cast<unsigned char>(c)))
                    return true;
            rest = afterName.substr(at + 1);
        }
        std::string_view tokens = rest;
        const std::string_view first = NextToken(&tokens);
        if (first.empty())
            return true;
        uint64_t value = 0;
        size_t digits = 0;
        if (ParseHex(first, &value, &digits)) {
            // Several two-digit tokens are bytes in order; one token is a little-endian value.
            std::vector<uint64_t> more;
            std::string_view look = tokens;
            // Looks ahead through a copy, so that tokens stays before the first word that is not a
            // byte. In "0x0040 1x 64 bytes" the loop stops at 1x, and the value is handled as a
            // single word.
            for (;;) {
                std::string_view probe = look;
                const std::string_view t = NextToken(&probe);
                uint64_t v = 0;
                size_t d = 0;
                if (t.empty() || !ParseHex(t, &v, &d) || d > 2)
                    break;
                more.push_back(v);
                look = probe;
            }
            if (!more.empty()) {
                // Only the first token can be wider than a byte here, since the loop stops at
                // later ones of more than two digits.
                if (digits > 2) {
                    error = Format("line %zu: mixed byte and word values", number);
                    return false;
                }
                block.push_back(uint8_t(value));
                for (uint64_t v : more)
                    block.push_back(uint8_t(v));
                return true;
            }
            size_t width = WidthOfName(name);
            // Digits round up to whole bytes, so 0x00000003 under a bm name, which has no width of
            // its own, takes four bytes.
            const size_t own = (digits + 1) / 2;
            if (width == 0)
                width = own;
            // Leading zeros are allowed: 0x0001 in a one-byte field is written as 01, while 0x0100
            // is refused. Testing own first also avoids a shift by 64 when a 16-digit value sets
            // its own width.
            if (own > width && (value >> (8 * width)) != 0) {
                error = Format("line %zu: a value wider than its field", number);
                return false;
            }
            PutBytes(&block, value, width);
            return true;
        }
        size_t used = 0;
        if (!ParseDecimal(first, &value, &used))
            return true;  // words, not a field
        const std::string_view tail = first.substr(used);
        // The descriptor counts in units of 2 mA, so 100mA is stored as 50; anything above 510 mA
        // is held at 255.
        if (name.size() >= 8 && name.substr(name.size() - 8) == "MaxPower" && tail == "mA") {
            PutBytes(&block, std::min<uint64_t>(value / 2, 255), 1);
            return true;
        }
        if (StartsWith(name, "bcd") && !tail.empty() && tail[0] == '.') {
            uint64_t minor = 0;
            size_t minorUsed = 0;
            // Exactly two digits are required after the point, because 2.1 could be read as 2.10
            // or as 2.01.
            if (value > 99 || !ParseDecimal(tail.substr(1), &minor, &minorUsed) || minor > 99 ||
                minorUsed != 2) {
                error = Format("line %zu: a version that is not n.nn", number);
                return false;
            }
            // The digits as they are written: 2.01 is 0x0201.
            PutBytes(&block,
                     (value / 10) << 12 | (value % 10) << 8 | (minor / 10) << 4 | minor % 10, 2);
            return true;
        }
        // A number with letters attached, such as 5ms, counts as words and adds no bytes.
        if (!tail.empty())
            return true;
        // A decimal value has no digits that show its size, so a name without a width gets one
        // byte.
        const size_t width = WidthOfName(name) ? WidthOfName(name) : 1;
        if (width < 8 && (value >> (8 * width)) != 0) {
            error = Format("line %zu: a value wider than its field", number);
            return false;
        }
        PutBytes(&block, value, width);
        // A string index with the listing's text of that string.
        if (name.size() > 1 && name[0] == 'i' &&
            std::isupper(static_cast<unsigned char>(name[1])) && value != 0) {
            // A string descriptor has two bytes of header and two per UTF-16 unit, so 126 units
            // make 254 and still fit its one-byte length. A longer text is not kept, but its index
            // has already been written.
            const std::string_view text = Trim(tokens);
            if (!text.empty() && text.size() <= 126)
                strings[uint8_t(value)] = std::u16string(text.begin(), text.end());
        }
        return true;
    }

    // "** UNRECOGNIZED:  07 25 01 ..." and similar dumps: the descriptor's bytes as they are.
    bool Dump(std::string_view bytes, size_t number) {
        std::vector<uint8_t> d;
        std::string_view rest = bytes;
        for (std::string_view t = NextToken(&rest); !t.empty(); t = NextToken(&rest)) {
            // With exactly two hexadecimal digits ensured here, the stoul below cannot throw.
            if (t.size() != 2 || !std::isxdigit(static_cast<unsigned char>(t[0])) ||
                !std::isxdigit(static_cast<unsigned char>(t[1]))) {
                error = Format("line %zu: not a byte dump", number);
                return false;
            }
            d.push_back(uint8_t(std::stoul(std::string(t), nullptr, 16)));
        }
        // The dump starts with its own bLength, so one beginning with 07 must have seven tokens.
        if (d.size() < 2 || d[0] != d.size()) {
            error = Format("line %zu: a dump of %zu bytes with bLength %zu", number, d.size(),
                           d.empty() ? 0 : d[0]);
            return false;
        }
        descriptors.push_back(std::move(d));
        return true;
    }
};

}  // namespace usb_descriptor_file

using namespace usb_descriptor_file;

bool ReadRawDescriptors(std::span<const uint8_t> bytes, SDescriptorSet* out, std::string* error) {
    // This must come first, because first and subspan below require that the span has at least 18
    // bytes.
    if (bytes.size() < kDeviceBytes + 9) {
        *error = "too short for a device and a configuration descriptor";
        return false;
    }
    if (!CheckDevice(bytes.first(kDeviceBytes), error) ||
        !CheckConfiguration(bytes.subspan(kDeviceBytes), error))
        return false;
    out->device.assign(bytes.begin(), bytes.begin() + kDeviceBytes);
    out->configuration.assign(bytes.begin() + kDeviceBytes, bytes.end());
    // Raw descriptors carry no string texts, so those left from an earlier use of the set are
    // removed.
    out->strings.clear();
    return true;
}

// Goes through the text line by line: a heading closes the current block and decides whether the
// lines after it are read, and other lines go to Field while a block is open. The collected
// descriptors are then checked and joined.
bool ReadLsusbText(std::string_view text, SDescriptorSet* out, std::string* error) {
    SLsusbReader r;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        // A last line without a newline gives npos, for which substr takes the whole rest; Trim
        // removes the carriage return of a CRLF file.
        const size_t newline = text.find('\n');
        const std::string_view raw = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        const std::string_view line = Trim(raw);
        if (line.empty())
            continue;
        const size_t unrecognised = line.find("UNRECOGNIZED:");
        if (unrecognised != std::string_view::npos) {
            // The block before the dump is flushed first to keep the order; 13 is the length of
            // the searched word with its colon. Flush also closes the block, so lines after the
            // dump are ignored until the next heading.
            if (!r.Flush() || !r.Dump(line.substr(unrecognised + 13), number)) {
                *error = r.error;
                return false;
            }
            continue;
        }
        if (line.back() == ':' && line.find("Descriptor") != std::string_view::npos) {
            if (!r.Flush()) {
                *error = r.error;
                return false;
            }
            // Descriptors outside the configuration, and the HID report, are not part of it.
            r.inBlock = !StartsWith(line, "Device Qualifier") &&
                        !StartsWith(line, "Binary Object Store") && !StartsWith(line, "Report") &&
                        !StartsWith(line, "Device Capability") && !StartsWith(line, "Hub ");
            r.blockLine = number;
            continue;
        }
        if (line.back() == ':' && StartsWith(line, "Interface Association")) {
            if (!r.Flush()) {
                *error = r.error;
                return false;
            }
            r.inBlock = true;
            r.blockLine = number;
            continue;
        }
        if (!r.inBlock)
            continue;
        // bLength cannot express more than 255. Testing before every field keeps a block without a
        // heading after it from growing through the rest of the text.
        if (r.block.size() > 255) {
            *error = Format("line %zu: a descriptor longer than 255 bytes", number);
            return false;
        }
        if (!r.Field(line, number)) {
            *error = r.error;
            return false;
        }
    }
    // The last descriptor has no heading after it that would flush it.
    if (!r.Flush()) {
        *error = r.error;
        return false;
    }
    // The device descriptor, then one configuration: every descriptor up to the next
    // configuration or the end.
    if (r.descriptors.empty()) {
        *error = "no descriptor in the listing";
        return false;
    }
    if (!CheckDevice(r.descriptors.front(), error))
        return false;
    std::vector<uint8_t> config;
    size_t configurations = 0;
    for (size_t i = 1; i < r.descriptors.size(); ++i) {
        const std::vector<uint8_t>& d = r.descriptors[i];
        // Flush and Dump both refuse descriptors under two bytes, so d[1] exists. Descriptors
        // before the first configuration are dropped, and a second configuration ends the loop.
        if (d[1] == 0x02 && ++configurations > 1)
            break;
        if (configurations == 1)
            config.insert(config.end(), d.begin(), d.end());
        // wTotalLength has 16 bits, so a longer configuration could never match it.
        if (config.size() > 0xFFFF) {
            *error = "a configuration longer than 65535 bytes";
            return false;
        }
    }
    // An empty config, from a listing without a configuration, is refused here. The comparison
    // with wTotalLength also finds descriptors that the listing left out.
    if (!CheckConfiguration(config, error))
        return false;
    out->device = r.descriptors.front();
    out->configuration = std::move(config);
    out->strings = std::move(r.strings);
    return true;
}

bool ReadDescriptorFile(std::span<const uint8_t> bytes, SDescriptorSet* out, std::string* error) {
    // 18 and 1 are the length and type of a device descriptor, and as control characters they do
    // not begin a text listing.
    if (bytes.size() >= 2 && bytes[0] == kDeviceBytes && bytes[1] == 0x01)
        return ReadRawDescriptors(bytes, out, error);
    // A zero byte does not occur in the listing's text, so it marks other binary data. Empty input
    // passes this test and fails in the text reader, which finds no descriptor.
    if (std::find(bytes.begin(), bytes.end(), uint8_t(0)) != bytes.end()) {
        *error = "neither raw descriptors (18, 1, ...) nor the text of lsusb -v";
        return false;
    }
    return ReadLsusbText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out, error);
}

bool IsHeadsetFile(std::string_view name) {
    return StartsWith(name, kHeadsetFilePrefix);
}

// Everything after the prefix is used as the path, unchanged. Null is returned with a message when
// the name lacks the prefix, or when the file cannot be opened, is too large or does not parse.
std::shared_ptr<CUsbDeviceModel> LoadHeadsetFile(std::string_view name, std::string* error) {
    if (!IsHeadsetFile(name)) {
        *error = "not a file: name";
        return nullptr;
    }
    const std::string path(name.substr(kHeadsetFilePrefix.size()));
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    char chunk[4096];
    // The last read usually falls short and sets the fail state, yet gcount still tells how many
    // bytes arrived: a file of 5000 bytes comes as 4096 and then 904. The next pass reads nothing
    // and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        // Testing after each chunk stops a huge or endless input just past the limit, before it
        // fills memory.
        if (bytes.size() > kMaxFileBytes) {
            *error = path + ": larger than a descriptor listing can be";
            return nullptr;
        }
    }
    SDescriptorSet set;
    if (!ReadDescriptorFile(bytes, &set, error)) {
        *error = path + ": " + *error;
        return nullptr;
    }
    // The model gets the full name, prefix included, and not just the path.
    return MakeGenericModel(set, std::string(name));
}

}  // namespace HxUsb

/*
 * Converts bytes to Base64 text and back. Encoding packs three bytes into a 24-bit number and
 * emits it as four 6-bit digits; decoding reverses this through a table built from the encoder's
 * alphabet, so the two directions agree. Both null the result before anything can fail and set it
 * at the end, so a caller gets a complete block or none.
 */
#include "mac/common/Base64.h"

#include <cstring>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"

namespace Common {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotBase64 = 0xFF;

struct DecodingTable {
    uint8_t value[256];
    DecodingTable() {
        // 0xFF cannot be mistaken for a digit value, which is 0 to 63. '=' keeps this mark too, so
        // padding in a wrong place is refused like a foreign character.
        std::memset(value, kNotBase64, sizeof(value));
        for (uint8_t i = 0; i < 64; ++i) {
            value[uint8_t(kBase64Alphabet[i])] = i;
        }
    }
};

const DecodingTable& Base64Table() {
    static const DecodingTable table;  // built once, on first use
    return table;
}

}  // namespace

EErrorHolder base64_encode(const unsigned char* data, unsigned long length, char** text) {
    *text = nullptr;
    const uint64_t groups = (uint64_t(length) + 2) / 3;
    char* out = static_cast<char*>(SysMem::Alloc(groups * 4 + 1));
    if (out == nullptr) {
        return NewError("base64_encode", eResult_OutOfMemory, nullptr);
    }
    char* p = out;
    unsigned long i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        *p++ = kBase64Alphabet[v >> 18];
        *p++ = kBase64Alphabet[(v >> 12) & 63];
        *p++ = kBase64Alphabet[(v >> 6) & 63];
        *p++ = kBase64Alphabet[v & 63];
    }
    // One or two bytes remain, and the missing ones count as zero bits: the single byte 0x4D gives
    // v = 0x4D0000, digits 19 and 16, and so "TQ==".
    if (i < length) {
        const bool two = i + 1 < length;
        const uint32_t v = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0u);
        *p++ = kBase64Alphabet[v >> 18];
        *p++ = kBase64Alphabet[(v >> 12) & 63];
        *p++ = two ? kBase64Alphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p = 0;
    *text = out;
    return eResult_NoError;
}

EErrorHolder base64_decode(const char* text, unsigned char** data, unsigned long* size) {
    *data = nullptr;
    *size = 0;
    constexpr const char* kFunction = "base64_decode";
    if (text == nullptr) {
        return NewError(kFunction, eResult_InvalidParameter, "No text to decode");
    }
    const size_t length = std::strlen(text);
    if (length % 4 != 0) {
        return NewError(kFunction, eResult_InvalidParameter, nullptr);
    }
    // Padding: '=' only among the last two characters, and a '=' in the last but one only
    // before another.
    size_t padding = 0;
    // The length is a multiple of 4 here, so a text that is not empty has at least four characters
    // and length - 2 is a valid index.
    if (length > 0 && text[length - 1] == '=') {
        padding = text[length - 2] == '=' ? 2 : 1;
    }
    const uint8_t* table = Base64Table().value;
    for (size_t i = 0; i < length - padding; ++i) {
        if (table[uint8_t(text[i])] == kNotBase64) {
            return NewError(kFunction, eResult_InvalidParameter, "Invalid character 0x%02X at %zu",
                            unsigned(uint8_t(text[i])), i);
        }
    }
    const uint64_t bytes = uint64_t(length) / 4 * 3 - padding;
    // An empty result is still a block of the caller's, so that it frees what it is given.
    unsigned char* out = static_cast<unsigned char*>(SysMem::Alloc(bytes ? bytes : 1));
    if (out == nullptr) {
        return NewError(kFunction, eResult_OutOfMemory, nullptr);
    }
    uint64_t at = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            v = v << 6 | (c == '=' ? 0u : table[uint8_t(c)]);
        }
        const uint8_t triple[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        // The limit drops the zero bytes that padding stands for: "TQ==" has bytes = 4 / 4 * 3 - 2
        // = 1, so just 0x4D is stored.
        for (size_t k = 0; k < 3 && at < bytes; ++k) {
            out[at++] = triple[k];
        }
    }
    *data = out;
    *size = static_cast<unsigned long>(bytes);
    return eResult_NoError;
}

}  // namespace Common

// Makes the plug-in's packed data sets: the twelve room responses (left and right of six rooms)
// and the three 3D bases, each a zlib stream of exactly the size of the plug-in's table, written
// as one C++ source of byte arrays.
//
//     mac-plugin-data <folder of the 3D bases> <output .cpp>
//
// The output is the same on every run. A room response is early reflections followed by a
// decaying diffuse tail, its samples held to a few significant bits and its tail ending in exact
// zeros, so that it compresses better than its table size asks; each stream is then made of a
// compressed head and stored blocks for the rest, the split chosen so that the stream's size is
// exactly the table's.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mac_plugin_data_detail {

struct DataSet {
    const char* name;
    size_t compressed;
    size_t uncompressed;
    int room;  // -1: a 3D base
    int channel;
};

const DataSet kSets[] = {
    {"StudioLeft", 11436, 28768, 0, 0},       {"StudioRight", 11570, 28768, 0, 1},
    {"TheaterLeft", 18044, 80316, 1, 0},      {"TheaterRight", 18182, 80316, 1, 1},
    {"LiveLeft", 33520, 223840, 2, 0},        {"LiveRight", 33603, 223840, 2, 1},
    {"CaveLeft", 60106, 191396, 3, 0},        {"CaveRight", 60323, 191396, 3, 1},
    {"ChurchLeft", 182112, 384000, 4, 0},     {"ChurchRight", 183792, 384000, 4, 1},
    {"StadiumLeft", 67281, 380372, 5, 0},     {"StadiumRight", 66752, 380372, 5, 1},
    {"Binaural", 122813, 151888, -1, 0},      {"Transaural20d", 126027, 151840, -1, 0},
    {"Transaural30d", 137675, 151876, -1, 0},
};

// A small deterministic generator (the same numbers on every machine).
struct Lcg {
    uint64_t state;
    double Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    }
};

// Three significant bits, and nothing below 2^-15.
float Quantize(double v) {
    if (std::fabs(v) < 1.0 / 32768.0)
        return 0.0f;
    int exponent = 0;
    const double mantissa = std::frexp(v, &exponent);
    return static_cast<float>(std::ldexp(std::round(mantissa * 8.0) / 8.0, exponent));
}

// One room's response of one ear before its samples are held to a few bits; `active` is the
// share of the samples before the exact zeros. `set` marks the reflections, which the tail
// leaves alone.
std::vector<double> RawResponse(int room, int channel, size_t samples, double active,
                                std::vector<bool>& set) {
    const double kDecaySeconds[] = {0.12, 0.35, 0.9, 0.7, 1.6, 1.3};
    const double kReflections[] = {5, 8, 12, 16, 22, 28};
    std::vector<double> out(samples, 0.0);
    set.assign(samples, false);
    const size_t live = static_cast<size_t>(static_cast<double>(samples) * active);
    Lcg noise{0x9E3779B97F4A7C15ull * static_cast<uint64_t>(room * 2 + channel + 1)};
    // Early reflections: arrival times and levels differ between the ears.
    const size_t count = static_cast<size_t>(kReflections[room]);
    for (size_t i = 0; i < count; ++i) {
        const double t = 0.002 * static_cast<double>(i + 1) * (1.0 + 0.13 * channel) +
                         0.0007 * static_cast<double>((i * 7 + channel * 3) % 5);
        const size_t at = static_cast<size_t>(t * 48000.0);
        if (at < live) {
            out[at] = (i % 2 == static_cast<size_t>(channel) ? 0.6 : -0.45) /
                      (1.0 + static_cast<double>(i) * 0.4);
            set[at] = true;
        }
    }
    out[0] = channel == 0 ? 0.5 : 0.375;
    set[0] = true;
    // The diffuse tail: noise under an exponential decay (-60 dB at the room's decay time),
    // fading to zero at the end of the active part.
    const double tau = kDecaySeconds[room] / 6.9;
    const size_t start = static_cast<size_t>(0.004 * 48000.0);
    for (size_t n = start; n < live; ++n) {
        const double t = static_cast<double>(n) / 48000.0;
        const double fade = 1.0 - static_cast<double>(n) / static_cast<double>(live);
        const double v = 0.25 * std::exp(-t / tau) * fade * noise.Next();
        if (!set[n])
            out[n] = v;
    }
    return out;
}

// The mean energy of a room's two ears.
double RoomEnergy(int room, size_t samples, double active) {
    double e = 0.0;
    std::vector<bool> set;
    for (int channel = 0; channel < 2; ++channel)
        for (double v : RawResponse(room, channel, samples, active, set))
            e += v * v / 2.0;
    return e;
}

// One room's response of one ear, scaled so that every room carries the energy of the studio
// (room 0): a longer room then sounds longer, not louder.
std::vector<float> RoomResponse(int room, int channel, size_t samples, double active) {
    static const double studio = RoomEnergy(0, 28768 / 4, 0.9);
    std::vector<bool> set;
    const std::vector<double> raw = RawResponse(room, channel, samples, active, set);
    const double scale = std::sqrt(studio / RoomEnergy(room, samples, active));
    std::vector<float> out(samples, 0.0f);
    for (size_t n = 0; n < samples; ++n)
        out[n] = Quantize(raw[n] * scale);
    return out;
}

// A stream whose first `head` bytes are compressed and the rest stored.
std::vector<unsigned char> Pack(const std::vector<unsigned char>& data, size_t head) {
    z_stream z{};
    deflateInit(&z, 6);
    std::vector<unsigned char> out(deflateBound(&z, data.size()) + data.size() / 8 + 1024);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(head);
    deflate(&z, Z_NO_FLUSH);
    deflateParams(&z, 0, Z_DEFAULT_STRATEGY);
    z.avail_in += static_cast<uInt>(data.size() - head);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool PackToSize(const std::vector<unsigned char>& data, size_t target,
                std::vector<unsigned char>& stream) {
    // The size falls (roughly) as the compressed head grows: find where it crosses the target,
    // then step around that point for an exact hit.
    size_t lo = 0, hi = data.size();
    long long fLo = static_cast<long long>(Pack(data, lo).size());
    long long fHi = static_cast<long long>(Pack(data, hi).size());
    const long long goal = static_cast<long long>(target);
    if (fHi > goal)
        return false;
    // Regula falsi on the bracket [lo, hi] with f(lo) > target >= f(hi).
    for (int i = 0; i < 40 && hi - lo > 1 && fLo > goal; ++i) {
        size_t mid = lo + static_cast<size_t>(static_cast<double>(hi - lo) *
                                              static_cast<double>(fLo - goal) /
                                              static_cast<double>(fLo - fHi));
        mid = std::min(std::max(mid, lo + 1), hi - 1);
        const long long f = static_cast<long long>(Pack(data, mid).size());
        if (f == goal) {
            hi = mid;
            break;
        }
        if (f > goal) {
            lo = mid;
            fLo = f;
        } else {
            hi = mid;
            fHi = f;
        }
    }
    for (size_t step = 0; step < 4096; ++step) {
        for (int sign : {1, -1}) {
            const long long k = static_cast<long long>(hi) + sign * static_cast<long long>(step);
            if (k < 0 || k > static_cast<long long>(data.size()))
                continue;
            std::vector<unsigned char> s = Pack(data, static_cast<size_t>(k));
            if (s.size() == target) {
                if (std::getenv("HX_PACK_TRACE"))
                    std::fprintf(stderr, "%zu steps %zu\n", target, step);
                stream = std::move(s);
                return true;
            }
        }
    }
    return false;
}

bool Check(const std::vector<unsigned char>& stream, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> back(data.size());
    uLongf length = static_cast<uLongf>(back.size());
    return uncompress(back.data(), &length, stream.data(), static_cast<uLong>(stream.size())) ==
               Z_OK &&
           length == data.size() && back == data;
}

}  // namespace mac_plugin_data_detail

int main(int argc, char** argv) {
    using namespace mac_plugin_data_detail;
    if (argc != 3) {
        std::fprintf(stderr, "usage: mac-plugin-data <3D base folder> <output .cpp>\n");
        return 2;
    }
    std::string text =
        "// Made by tools/mac-plugin-data: the plug-in's packed room responses and 3D bases.\n"
        "#include \"mac/plugin/devices/PackedData.h\"\n\n"
        "namespace HalvionSettings::PackedData {\n";
    for (const DataSet& set : kSets) {
        std::vector<unsigned char> data;
        std::vector<unsigned char> stream;
        bool packed = false;
        if (set.room < 0) {
            const std::string path = std::string(argv[1]) + "/" + set.name + ".bin";
            std::ifstream in(path, std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (data.size() != set.uncompressed) {
                std::fprintf(stderr, "mac-plugin-data: %s has %zu bytes, not %zu\n", path.c_str(),
                             data.size(), set.uncompressed);
                return 1;
            }
            packed = PackToSize(data, set.compressed, stream);
        } else {
            // A shorter active part until the response compresses well enough.
            const double kActive[] = {0.9, 0.7, 0.5, 0.9, 0.9, 0.9};
            for (double active = kActive[set.room]; active > 0.05 && !packed; active *= 0.85) {
                const std::vector<float> response =
                    RoomResponse(set.room, set.channel, set.uncompressed / 4, active);
                data.resize(set.uncompressed);
                std::memcpy(data.data(), response.data(), set.uncompressed);
                packed = PackToSize(data, set.compressed, stream);
                if (std::getenv("HX_PACK_TRACE"))
                    std::fprintf(stderr, "%s active %.3f %d\n", set.name, active, packed);
            }
        }
        if (!packed || !Check(stream, data)) {
            std::fprintf(stderr, "mac-plugin-data: %s cannot be packed into %zu bytes\n", set.name,
                         set.compressed);
            return 1;
        }
        text += "extern const unsigned char k";
        text += set.name;
        text += "[";
        text += std::to_string(stream.size() + 1);
        text += "] =\n";
        char piece[8];
        for (size_t i = 0; i < stream.size(); ++i) {
            if (i % 32 == 0)
                text += "    \"";
            std::snprintf(piece, sizeof(piece), "\\x%02x", stream[i]);
            text += piece;
            if (i % 32 == 31 || i + 1 == stream.size())
                text += "\"\n";
        }
        text += ";\n";
    }
    text += "}  // namespace HalvionSettings::PackedData\n";
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    return out.good() ? 0 : 1;
}

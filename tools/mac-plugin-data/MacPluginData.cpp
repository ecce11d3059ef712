// Makes the plug-in's packed data sets: the twelve room responses (left and right of six rooms)
// and the three 3D bases, each a zlib stream of exactly the size of the plug-in's table, written
// as one C++ source of byte arrays.
//
//     mac-plugin-data <folder of the 3D bases> <output .cpp>
//
// The output is the same on every run. A room response is early reflections in a decaying
// diffuse tail, without the direct sound; a source in the middle reaches both ears with the same
// energy in every third octave and with a diffuse field's coherence at a head. Its samples are
// held to a few significant bits and its tail ends in exact zeros, so that it compresses better
// than its table size asks; each stream is then made of a compressed head and stored blocks for
// the rest, the split chosen so that the stream's size is exactly the table's.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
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

// An in-place complex transform of a power-of-two size (inverse without the 1/n).
void Transform(std::vector<std::complex<double>>& x, bool inverse) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * M_PI / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> a = x[i + k];
                const std::complex<double> b = x[i + k + len / 2] * w;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                w *= step;
            }
        }
    }
}

size_t PowerOfTwo(size_t atLeast) {
    size_t n = 1;
    while (n < atLeast)
        n <<= 1;
    return n;
}

// The interaural coherence of a diffuse field at a head: that of two points 0.33 m apart in
// free field, sin(kd) / kd, which follows a measured head's within a few hundredths from 100 Hz
// to 1 kHz (near 1 in the bass, below 0.3 from 400 Hz up) and stays near 0 above.
double DiffuseCoherence(double hz) {
    const double kd = 2.0 * M_PI * hz * 0.33 / 343.0;
    return kd < 1e-9 ? 1.0 : std::sin(kd) / kd;
}

// Both ears' responses of one room before their samples are held to a few bits; `active` is
// the share of the samples before the exact zeros. Each ear starts as its own early
// reflections and decaying diffuse tail (-60 dB at the room's decay time, fading to zero at the
// end of the active part); the direct sound is not in them (the dry path plays it). Then, in
// every third octave, the right ear is made of the left and of its own part that is
// independent of it, so that a source in the middle reaches both ears with the same energy in
// every band and with the coherence of a diffuse field at a head: two noises of a short room
// would leave one ear several dB louder than the other in a band and far from diffuse.
void RawResponses(int room, size_t samples, double active, std::vector<double> out[2]) {
    const double kDecaySeconds[] = {0.12, 0.35, 0.9, 0.7, 1.6, 1.3};
    const double kReflections[] = {5, 8, 12, 16, 22, 28};
    const size_t live = static_cast<size_t>(static_cast<double>(samples) * active);
    const double tau = kDecaySeconds[room] / 6.9;
    const size_t start = static_cast<size_t>(0.004 * 48000.0);
    const size_t count = static_cast<size_t>(kReflections[room]);
    // Twice the length: the band gains spread a little in time, and nothing wraps around.
    const size_t n = PowerOfTwo(2 * samples);
    std::vector<std::complex<double>> ear[2];
    for (int c = 0; c < 2; ++c) {
        Lcg noise{0x9E3779B97F4A7C15ull * static_cast<uint64_t>(room * 2 + c + 1)};
        ear[c].assign(n, 0.0);
        for (size_t i = start; i < live; ++i) {
            const double t = static_cast<double>(i) / 48000.0;
            const double fade = 1.0 - static_cast<double>(i) / static_cast<double>(live);
            ear[c][i] = 0.25 * std::exp(-t / tau) * fade * noise.Next();
        }
        for (size_t i = 0; i < count; ++i) {
            const double t = 0.002 * static_cast<double>(i + 1) * (1.0 + 0.13 * c) +
                             0.0007 * static_cast<double>((i * 7 + c * 3) % 5);
            const size_t at = static_cast<size_t>(t * 48000.0);
            if (at < live)
                ear[c][at] = (i % 2 == static_cast<size_t>(c) ? 0.6 : -0.45) /
                             (1.0 + static_cast<double>(i) * 0.4);
        }
        Transform(ear[c], false);
    }
    // Third octaves around 1 kHz from 20 Hz up; the bins above the last band form one more.
    std::vector<double> edges;
    for (int k = -17; k <= 13; ++k)
        edges.push_back(1000.0 * std::pow(2.0, (k - 0.5) / 3.0));
    edges.push_back(24000.0);
    const double hzPerBin = 48000.0 / static_cast<double>(n);
    const size_t first = static_cast<size_t>(std::ceil(edges[0] / hzPerBin));
    // The band gains spread the right ear a little beyond the active part, which is cut off
    // again: a few passes make the bands hold after the cut.
    std::vector<std::complex<double>> left = ear[0];
    Transform(ear[0], true);
    for (int pass = 0; pass < 4; ++pass) {
        for (size_t b = 0; b + 1 < edges.size(); ++b) {
            const size_t lo = static_cast<size_t>(std::ceil(edges[b] / hzPerBin));
            const size_t hi = std::min(
                n / 2 - 1, static_cast<size_t>(std::ceil(edges[b + 1] / hzPerBin)) - 1);
            if (lo > hi)
                continue;
            std::complex<double> cross = 0.0;
            double el = 0.0, er = 0.0;
            for (size_t k = lo; k <= hi; ++k) {
                cross += ear[1][k] * std::conj(left[k]);
                el += std::norm(left[k]);
            }
            if (el <= 0.0)
                continue;
            const std::complex<double> rho = cross / el;
            for (size_t k = lo; k <= hi; ++k) {
                ear[1][k] -= rho * left[k];
                er += std::norm(ear[1][k]);
            }
            const double gamma = b + 2 < edges.size()
                                     ? DiffuseCoherence(std::sqrt(edges[b] * edges[b + 1]))
                                     : 0.0;
            const double own = er > 0.0 ? std::sqrt((1.0 - gamma * gamma) * el / er) : 0.0;
            for (size_t k = lo; k <= hi; ++k)
                ear[1][k] = gamma * left[k] + own * ear[1][k];
        }
        // Below the first band both ears are one.
        for (size_t k = 0; k < first; ++k)
            ear[1][k] = left[k];
        for (size_t k = 1; k < n / 2; ++k)
            ear[1][n - k] = std::conj(ear[1][k]);
        ear[1][n / 2] = ear[1][n / 2].real();
        Transform(ear[1], true);
        for (size_t i = 0; i < n; ++i)
            ear[1][i] = i < live ? ear[1][i].real() / static_cast<double>(n) : 0.0;
        if (pass < 3)
            Transform(ear[1], false);
    }
    for (int c = 0; c < 2; ++c) {
        out[c].assign(samples, 0.0);
        for (size_t i = 0; i < live; ++i)
            out[c][i] = c == 0 ? ear[0][i].real() / static_cast<double>(n) : ear[1][i].real();
    }
}

// The energy of a room's responses, the mean of the two ears.
double Energy(const std::vector<double> responses[2]) {
    double e = 0.0;
    for (int c = 0; c < 2; ++c)
        for (double v : responses[c])
            e += v * v / 2.0;
    return e;
}

// The energy of every room's response at one ear: a centred source's reverb plays 12 dB below
// its dry sound, and a loud passage with the reverb on stays within full scale.
constexpr double kRoomEnergy = 0.5 * 0.0630957;  // 10^(-12/10) / 2

// One room's responses of both ears, scaled to the common energy: a longer room then sounds
// longer, not louder.
void RoomResponses(int room, size_t samples, double active, std::vector<float> out[2]) {
    std::vector<double> raw[2];
    RawResponses(room, samples, active, raw);
    const double scale = std::sqrt(kRoomEnergy / Energy(raw));
    for (int c = 0; c < 2; ++c) {
        out[c].assign(samples, 0.0f);
        for (size_t i = 0; i < samples; ++i)
            out[c][i] = Quantize(raw[c][i] * scale);
    }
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
                std::vector<float> responses[2];
                RoomResponses(set.room, set.uncompressed / 4, active, responses);
                const std::vector<float>& response = responses[set.channel];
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

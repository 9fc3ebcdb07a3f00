// Checks of the embedded resources in resources/: the four cabinet impulse responses and the
// grille artwork. The files are read from disk exactly as they are compiled into the plug-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened leaves the stream buffer at end of input, so the result is an empty
// vector rather than an error; callers catch that through their size checks.
Bytes readResource(const std::string& name)
{
    std::ifstream in(std::string(ORX_RESOURCE_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds an unsigned little-endian value of size bytes (1 to 4) by walking from the last byte down
// to the first; for bytes 0x34 0x12 and size 2 it gives 0x12, then 0x1234. There is no bounds
// check, so offset + size must lie inside b.
std::uint32_t le(const Bytes& b, std::size_t offset, int size)
{
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | b[offset + static_cast<std::size_t>(i)];
    return v;
}

// The big-endian counterpart, always four bytes, which is the order PNG uses for lengths and
// dimensions; bytes 00 00 08 7C give 2172.
std::uint32_t be32(const Bytes& b, std::size_t offset)
{
    return (std::uint32_t(b[offset]) << 24) | (std::uint32_t(b[offset + 1]) << 16)
           | (std::uint32_t(b[offset + 2]) << 8) | std::uint32_t(b[offset + 3]);
}

// offset + 4 must not exceed the size; the four bytes are compared as text against chunk
// identifiers.
std::string tag(const Bytes& b, std::size_t offset)
{
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(offset),
                       b.begin() + static_cast<std::ptrdiff_t>(offset + 4));
}

// ---------------------------------------------------------------------------------------------
// Cabinet impulse responses

constexpr std::size_t kWavBytes = 19258;
// 58 header bytes plus 4800 four-byte floats give the 19258 bytes of kWavBytes; at kRate that is
// 0.1 s, and because the DFT spans every frame, its bins are 10 Hz apart.
constexpr std::size_t kFrames = 4800;
// The first sample follows the 8-byte header of the data chunk that starts at 50, as the header
// test checks.
constexpr std::size_t kDataOffset = 58;
constexpr double kRate = 48000.0;
constexpr double kBinHz = kRate / static_cast<double>(kFrames); // 10 Hz per DFT bin

// The brightness ranking test relies on this order: index 2 must be the darkest and index 1 the
// brightest.
const std::array<const char*, 4> kCabinetFiles { "V30-SM57.wav", "DV77-SM57.wav", "Greenback-SM57.wav",
                                                 "Greenback-e606.wav" };

// Copies the bits of each little-endian 32-bit word into a float with memcpy, which avoids reading
// through a pointer of the wrong type; this needs a 4-byte IEEE float on the host. wav must hold
// kDataOffset + 4 * kFrames bytes, which cabinet checks before calling.
std::vector<float> samplesOf(const Bytes& wav)
{
    std::vector<float> s(kFrames);
    for (std::size_t n = 0; n < kFrames; ++n)
    {
        const std::uint32_t bits = le(wav, kDataOffset + 4 * n, 4);
        std::memcpy(&s[n], &bits, sizeof bits);
    }
    return s;
}

// Power spectrum by a plain DFT of the whole response, bins 0 .. 1200 (0 .. 12 kHz).
std::vector<double> powerSpectrum(const std::vector<float>& s)
{
    const std::size_t n = s.size();
    const double pi = std::acos(-1.0);
    // One full period of cosine and sine at n points, so each DFT term becomes a table lookup.
    std::vector<double> c(n), si(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        c[i] = std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n));
        si[i] = std::sin(2.0 * pi * static_cast<double>(i) / static_cast<double>(n));
    }
    std::vector<double> power(1201);
    for (std::size_t k = 0; k < power.size(); ++k)
    {
        double re = 0.0, im = 0.0;
        // phase holds i * k mod n, stepped by k each sample so it never leaves the table; for k =
        // 3 it runs 0, 3, 6, ... and wraps at 4800.
        std::size_t phase = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            re += s[i] * c[phase];
            // The sine term is subtracted to match the usual e^-j sign, although only the
            // magnitude is used.
            im -= s[i] * si[phase];
            phase = (phase + k) % n;
        }
        // The squared magnitude. 1201 bins of 4800 terms each come to about 5.8 million
        // multiply-adds per file, which is why cabinet caches the result.
        power[k] = re * re + im * im;
    }
    return power;
}

// Mean power of the bins from lo to hi Hz (inclusive), in dB.
double bandDb(const std::vector<double>& power, double lo, double hi)
{
    // The rounding keeps every chosen bin inside [lo, hi]: 2000 to 5000 Hz gives bins 200 to 500,
    // or 301 bins, while lo = hi = 40 selects bin 4 alone. The mean is taken over linear power
    // before the conversion to dB. hi may not exceed 12 kHz, the last bin computed.
    const auto first = static_cast<std::size_t>(std::ceil(lo / kBinHz));
    const auto last = static_cast<std::size_t>(std::floor(hi / kBinHz));
    double sum = 0.0;
    for (std::size_t k = first; k <= last; ++k)
        sum += power[k];
    return 10.0 * std::log10(sum / static_cast<double>(last - first + 1));
}

// samples and power stay empty when the file has the wrong size, and tests check for that before
// analysing.
struct Cabinet
{
    Bytes bytes;
    std::vector<float> samples;
    std::vector<double> power;
};

// Reads and analyses each file at most once per test process, keyed by its index in kCabinetFiles,
// so the parameterised tests and the set tests share one DFT per file. name must be one of
// kCabinetFiles. loaded is set even when the size is wrong, so such a file is served with empty
// analysis from then on. The reference stays valid because the cache is static.
const Cabinet& cabinet(const std::string& name)
{
    static std::array<Cabinet, kCabinetFiles.size()> cache;
    static std::array<bool, kCabinetFiles.size()> loaded {};
    const auto i = static_cast<std::size_t>(
        std::find(kCabinetFiles.begin(), kCabinetFiles.end(), name) - kCabinetFiles.begin());
    if (!loaded[i])
    {
        cache[i].bytes = readResource(name);
        if (cache[i].bytes.size() == kWavBytes)
        {
            cache[i].samples = samplesOf(cache[i].bytes);
            cache[i].power = powerSpectrum(cache[i].samples);
        }
        loaded[i] = true;
    }
    return cache[i];
}

// A fatal failure in SetUp makes gtest skip the test body, so the bodies can index samples and
// power without further checks.
class CabinetIr : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        ir = &cabinet(GetParam());
        ASSERT_EQ(ir->bytes.size(), kWavBytes) << GetParam();
    }
    const Cabinet* ir = nullptr;
};

// The offsets follow from the layout: a 12-byte RIFF header, an fmt chunk of 8 + 18 bytes ending
// at 38, a fact chunk of 8 + 4 ending at 50, then the data header. Bytes per second is 48000 x 4 =
// 192000, and the data length 4800 x 4 = 19200 agrees with kFrames.
TEST_P(CabinetIr, HeaderIsMonoFloat48kWithFactChunk)
{
    struct Tag
    {
        std::size_t offset;
        const char* text;
    };
    for (const Tag t : { Tag { 0, "RIFF" }, Tag { 8, "WAVE" }, Tag { 12, "fmt " }, Tag { 38, "fact" },
                         Tag { 50, "data" } })
        EXPECT_EQ(tag(ir->bytes, t.offset), t.text) << "at offset " << t.offset;

    struct Field
    {
        std::size_t offset;
        int size;
        std::uint32_t value;
        const char* meaning;
    };
    const Field fields[] = {
        { 4, 4, 19250, "RIFF length (file length - 8)" },
        { 16, 4, 18, "fmt chunk length" },
        { 20, 2, 3, "format: IEEE float" },
        { 22, 2, 1, "channels" },
        { 24, 4, 48000, "sample rate" },
        { 28, 4, 192000, "bytes per second" },
        { 32, 2, 4, "bytes per frame" },
        { 34, 2, 32, "bits per sample" },
        { 36, 2, 0, "extension size" },
        { 42, 4, 4, "fact chunk length" },
        { 46, 4, 4800, "frames" },
        { 54, 4, 19200, "data chunk length" },
    };
    for (const Field& f : fields)
        EXPECT_EQ(le(ir->bytes, f.offset, f.size), f.value) << f.meaning << " at offset " << f.offset;
}

TEST_P(CabinetIr, PeakIsOneMinusTwoToMinus23AfterShortRise)
{
    const auto& s = ir->samples;
    ASSERT_TRUE(std::all_of(s.begin(), s.end(), [](float v) { return std::isfinite(v); }));

    // Compares magnitudes, so a negative peak would also be found and would then fail the positive
    // check below.
    const auto peakIt = std::max_element(s.begin(), s.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const auto peak = static_cast<std::size_t>(peakIt - s.begin());
    // 1 - 2^-23 = 0.99999988, two float steps below 1 (0x3F7FFFFE).
    const float expected = 1.0f - std::ldexp(1.0f, -23);
    // A peak at 6 or 7 keeps peak - 3 at 3 or more, so the indexed reads below stay in range.
    ASSERT_TRUE(peak == 6 || peak == 7) << "peak at " << peak;
    EXPECT_EQ(*peakIt, expected) << "positive, exactly 1 - 2^-23";
    // Nothing else, negative samples included, may reach the peak's magnitude, so the peak is
    // unique.
    EXPECT_EQ(std::count_if(s.begin(), s.end(), [&](float v) { return std::fabs(v) >= expected; }), 1)
        << "a single sample carries the peak";

    // The response starts near silence and climbs to the peak without a step back.
    EXPECT_LT(std::fabs(s[0]), 0.1f);
    // The rise only has to be non-decreasing; the three strict checks after it reject a flat top
    // just before the peak.
    for (std::size_t n = 1; n <= peak; ++n)
        EXPECT_GE(s[n], s[n - 1]) << "rise broken at sample " << n;
    EXPECT_LT(s[peak - 3], s[peak - 2]);
    EXPECT_LT(s[peak - 2], s[peak - 1]);
    EXPECT_LT(s[peak - 1], s[peak]);
}

// The last 100 samples are about 2 ms at 48 kHz.
TEST_P(CabinetIr, TailFadesBelowOneThousandthAndEndsAtZero)
{
    const auto& s = ir->samples;
    for (std::size_t n = kFrames - 100; n < kFrames; ++n)
        EXPECT_LT(std::fabs(s[n]), 0.001f) << "sample " << n;
    EXPECT_EQ(s.back(), 0.0f);
}

// Bins 4 to 30 are searched. best starts at 4, and only a strictly larger bin replaces it, so a
// tie keeps the lower bin. The accepted range of 70 to 130 Hz means bins 7 to 13.
TEST_P(CabinetIr, LowResonanceSitsBetween70And130Hz)
{
    const auto& p = ir->power;
    std::size_t best = 4;
    for (std::size_t k = 4; k <= 30; ++k) // 40 .. 300 Hz
        if (p[k] > p[best])
            best = k;
    const double f = static_cast<double>(best) * kBinHz;
    EXPECT_GE(f, 70.0);
    EXPECT_LE(f, 130.0);

    // A real peak: the response falls away below it and dips behind it.
    const double peakDb = 10.0 * std::log10(p[best]);
    // bandDb from 40 to 40 is bin 4 alone, so the peak must stand more than 10 dB above the
    // response at 40 Hz.
    EXPECT_GT(peakDb - bandDb(p, 40.0, 40.0), 10.0) << "resonance at " << f << " Hz";
    // The band from 200 to 400 Hz covers bins 20 to 40.
    EXPECT_GT(peakDb - bandDb(p, 200.0, 400.0), 2.0) << "resonance at " << f << " Hz";
}

TEST_P(CabinetIr, PresenceRegionStandsWellAboveTreble)
{
    const auto& p = ir->power;
    const double presence = bandDb(p, 2000.0, 5000.0);
    // Bins 950 to 1050 must lie at least 25 dB under the mean of bins 200 to 500.
    EXPECT_GT(presence - bandDb(p, 9500.0, 10500.0), 25.0) << "steep fall above the presence region";
    EXPECT_GT(presence - bandDb(p, 8000.0, 10000.0), 20.0);
    // The presence band may sit at most 8 dB below the low mids, bins 20 to 100.
    EXPECT_GT(presence - bandDb(p, 200.0, 1000.0), -8.0) << "presence region must not be buried";
}

// Test names keep only the letters and digits before the first dot, so "a-b.wav" becomes "ab".
// Every file name needs a dot, and the results must be unique for gtest.
INSTANTIATE_TEST_SUITE_P(Cabinets, CabinetIr, ::testing::ValuesIn(kCabinetFiles),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c != '.'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// Third-octave band levels from 80 Hz to 6.3 kHz, each relative to the response's mean band level.
std::vector<double> shape(const std::vector<double>& power)
{
    // Centres start at 80 Hz and grow by a third octave while they stay below 6400 Hz: 80, 100.8,
    // 127, ... 5120, which makes 19 bands. Each band runs from centre / 2^(1/6) to centre x
    // 2^(1/6), so the first band, 71.3 to 89.8 Hz, holds only bin 8.
    std::vector<double> bands;
    for (double centre = 80.0; centre < 6400.0; centre *= std::cbrt(2.0))
        bands.push_back(bandDb(power, centre / std::pow(2.0, 1.0 / 6.0), centre * std::pow(2.0, 1.0 / 6.0)));
    double mean = 0.0;
    for (const double b : bands)
        mean += b;
    // Removing the mean makes the comparison ignore overall level and keeps only the spectral
    // shape.
    mean /= static_cast<double>(bands.size());
    for (double& b : bands)
        b -= mean;
    return bands;
}

// Covers all 6 pairs of the 4 files. The RMS difference between the two normalised band curves
// must exceed 1.5 dB.
TEST(CabinetSet, EveryPairOfResponsesSoundsDifferent)
{
    for (std::size_t a = 0; a < kCabinetFiles.size(); ++a)
        for (std::size_t b = a + 1; b < kCabinetFiles.size(); ++b)
        {
            const auto& ca = cabinet(kCabinetFiles[a]);
            const auto& cb = cabinet(kCabinetFiles[b]);
            // Stops the test if either file failed to load, since shape would otherwise index an
            // empty vector.
            ASSERT_FALSE(ca.power.empty() || cb.power.empty());
            const auto sa = shape(ca.power);
            const auto sb = shape(cb.power);
            double sum = 0.0;
            for (std::size_t i = 0; i < sa.size(); ++i)
                sum += (sa[i] - sb[i]) * (sa[i] - sb[i]);
            const double rms = std::sqrt(sum / static_cast<double>(sa.size()));
            EXPECT_GT(rms, 1.5) << kCabinetFiles[a] << " vs " << kCabinetFiles[b] << ": " << rms << " dB";
        }
}

// High-mid/treble energy (2.5 .. 5 kHz) relative to the low mids (200 Hz .. 1 kHz).
double brightness(const std::string& name)
{
    const auto& p = cabinet(name).power;
    // Bins 250 to 500 against bins 20 to 100, both as mean power in dB.
    return bandDb(p, 2500.0, 5000.0) - bandDb(p, 200.0, 1000.0);
}

TEST(CabinetSet, GreenbackWithSm57IsDarkerThanWithE606)
{
    ASSERT_FALSE(cabinet("Greenback-SM57.wav").power.empty() || cabinet("Greenback-e606.wav").power.empty());
    const double sm57 = brightness("Greenback-SM57.wav");
    const double e606 = brightness("Greenback-e606.wav");
    EXPECT_LT(sm57, e606 - 3.0) << "SM57 " << sm57 << " dB, e606 " << e606 << " dB";
}

TEST(CabinetSet, GreenbackWithSm57IsTheDarkestAndDv77TheBrightest)
{
    std::vector<double> b;
    for (const char* name : kCabinetFiles)
    {
        ASSERT_FALSE(cabinet(name).power.empty()) << name;
        b.push_back(brightness(name));
    }
    // The indices refer to the order of kCabinetFiles.
    EXPECT_EQ(std::min_element(b.begin(), b.end()) - b.begin(), 2) << "Greenback-SM57 darkest";
    EXPECT_EQ(std::max_element(b.begin(), b.end()) - b.begin(), 1) << "DV77-SM57 brightest";
}

// ---------------------------------------------------------------------------------------------
// Grille artwork

std::uint32_t crc32(const Bytes& b, std::size_t offset, std::size_t length)
{
    // Bitwise CRC-32 in reflected form, starting from all ones and inverted at the end, the
    // checksum PNG stores after each chunk.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = offset; i < offset + length; ++i)
    {
        crc ^= b[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A chunk on disk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so data lies 8
// bytes past the chunk start and the CRC sits at data + length.
struct PngChunk
{
    std::string type;
    std::size_t data;   // offset of the chunk's data
    std::uint32_t length;
};

TEST(GrillePng, HeaderIs2172By724EightBitRgbNotInterlaced)
{
    const Bytes png = readResource("grille.png");
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 for the length, 4 for the
    // type, 13 of data and 4 of CRC.
    ASSERT_GT(png.size(), 33u);
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));

    ASSERT_EQ(be32(png, 8), 13u);
    ASSERT_EQ(tag(png, 12), "IHDR");
    struct Field
    {
        std::size_t offset;
        std::uint32_t value;
        const char* meaning;
    };
    const Field fields[] = {
        { 16, 2172, "width" }, { 20, 724, "height" },
    };
    for (const Field& f : fields)
        EXPECT_EQ(be32(png, f.offset), f.value) << f.meaning;
    // These fields are single bytes, read directly; Field is reused even though the values fit in
    // a byte.
    const Field bytes[] = {
        { 24, 8, "bit depth" }, { 25, 2, "colour type: RGB, no alpha" }, { 26, 0, "compression" },
        { 27, 0, "filter method" }, { 28, 0, "interlace: none" },
    };
    for (const Field& f : bytes)
        EXPECT_EQ(png[f.offset], f.value) << f.meaning;
}

TEST(GrillePng, ChunksAreIntactAndCarryOnlyOpaqueRgb)
{
    const Bytes png = readResource("grille.png");
    ASSERT_GT(png.size(), 8u);
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    // A chunk needs at least 12 bytes even with no data, so the walk stops once fewer remain.
    while (at + 12 <= png.size())
    {
        const PngChunk c { tag(png, at + 4), at + 8, be32(png, at) };
        // Checked before the CRC is read, so a bad length cannot make the read go past the end.
        ASSERT_LE(c.data + c.length + 4, png.size()) << c.type << " runs past the end";
        // The CRC covers the type and the data, length + 4 bytes from at + 4, but not the length
        // field.
        EXPECT_EQ(be32(png, c.data + c.length), crc32(png, at + 4, c.length + 4)) << c.type << " CRC";
        chunks.push_back(c);
        at = c.data + c.length + 4;
    }
    // Because the walk stops with fewer than 12 bytes left, equality means the file ends exactly
    // on a chunk boundary.
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_EQ(chunks.back().length, 0u);

    // Image data: one run of IDAT chunks holding a zlib stream of deflate data.
    Bytes stream;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i)
    {
        const auto& c = chunks[i];
        EXPECT_NE(c.type, "tRNS") << "the artwork is opaque";
        EXPECT_NE(c.type, "PLTE") << "truecolour needs no palette";
        if (c.type == "IDAT")
        {
            // Counts each start of a run of IDAT chunks; IDAT data split by another chunk would
            // make this 2.
            if (i == 0 || chunks[i - 1].type != "IDAT")
                ++runs;
            stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(c.data),
                          png.begin() + static_cast<std::ptrdiff_t>(c.data + c.length));
        }
    }
    EXPECT_EQ(runs, 1u);
    // A zlib stream has a 2-byte header and a 4-byte Adler-32 trailer around the deflate data.
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[0] & 0x0F, 8) << "deflate";
    // The usual header 0x78 0x9C passes, since 0x789C = 30876 = 31 x 996.
    EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0) << "zlib header check";
    EXPECT_EQ(stream[1] & 0x20, 0) << "no preset dictionary";
}

} // namespace

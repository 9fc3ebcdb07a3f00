// The plug-in's output, bit for bit, against references written by earlier releases: whatever is
// added to the signal path must leave the sound of every voice, cabinet and control move as it
// was while the new controls sit at their defaults.
//
// Each fixture holds, per case, the number of samples and a 64-bit FNV-1a hash of the bits of both
// output channels, written by this test with the environment variable ORX_WRITE_OUTPUT_REFERENCE
// naming the file.
//
// tests/fixtures/output-0.1.2.txt is release 0.1.2's output, which ran on the framework's
// oversamplers and convolution. Its cases at 44.1 and 96 kHz were written again when the cabinets
// were made equally loud at every host rate (release 0.1.2 played them louder the higher the
// rate); at 48 kHz nothing changed. Its samples are kept in tests/fixtures/render-0.1.2/ (each
// case's two channels interleaved, little-endian 32-bit floats), checked against its fingerprint:
// today's output stays within -120 dB of them.
//
// tests/fixtures/output-0.1.3.txt is release 0.1.3's output, on the own oversamplers and
// convolution: within -120 dB of the one before, and now fixed to the bit. It is the output at
// the default quality ("Standard").
#include "ORXProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct ReferenceCase
{
    const char* name;
    double rate;
    int preparedBlock;
    int hostBlock; // may differ from the prepared size, as hosts do
    int program;   // -1: a freshly loaded plug-in
    bool moveControls;
};

// clang-format off
constexpr ReferenceCase referenceCases[] = {
    { "fresh-48k",          48000.0, 128, 128, -1, false },
    { "fresh-44k-odd",      44100.0, 512, 300, -1, false },
    { "fresh-96k",          96000.0,  64,  64, -1, false },
    { "PD001-48k",          48000.0, 256, 256,  0, false },
    { "Lead-44k",           44100.0, 128,  97,  1, false },
    { "Bite-96k",           96000.0, 256, 256,  2, false },
    { "Tight-48k-moving",   48000.0, 128, 128,  3, true  },
};
// clang-format on

struct Fingerprint
{
    std::size_t samples = 0;
    std::uint64_t hash = 0xcbf29ce484222325ull;

    void add(float v)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    }
};

// One second of plucked notes with a few broken samples, and for the moving case the cabinet,
// drive, width and the power switch changing along the way.
Fingerprint render(const ReferenceCase& c, std::vector<float>* samples = nullptr)
{
    ORXProcessor p;
    if (c.program >= 0)
        p.setCurrentProgram(c.program);
    p.prepareToPlay(c.rate, c.preparedBlock);

    std::vector<float> in = orxtest::pluckedString(c.rate, 1.0, 98.0, 0.4, 0.35f);
    orxtest::Lcg random;
    for (int k = 0; k < 6; ++k)
        in[random.next() % in.size()] = k % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 3e6f;

    const auto tenth = static_cast<std::size_t>(c.rate / 10.0);
    juce::AudioBuffer<float> buffer(2, c.hostBlock);
    juce::MidiBuffer midi;
    Fingerprint print;
    for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t>(c.hostBlock))
    {
        if (c.moveControls && start / tenth != (start + static_cast<std::size_t>(c.hostBlock)) / tenth)
        {
            const auto step = static_cast<int>(start / tenth);
            p.set("cab", static_cast<float>((step * 2) % 6));
            p.set("gain", 10.0f + 2.0f * static_cast<float>(step));
            p.set("width", step % 3 == 0 ? 0.0f : 0.7f);
            p.set("power", step == 4 ? 0.0f : 1.0f);
        }
        const int n = static_cast<int>(std::min(in.size() - start, static_cast<std::size_t>(c.hostBlock)));
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        buffer.copyFrom(0, 0, in.data() + start, n);
        p.processBlock(buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            print.add(buffer.getSample(0, i));
            print.add(buffer.getSample(1, i));
            if (samples != nullptr)
            {
                samples->push_back(buffer.getSample(0, i));
                samples->push_back(buffer.getSample(1, i));
            }
        }
        print.samples += static_cast<std::size_t>(n);
    }
    return print;
}

// One case's line of a fingerprint file: its name, number of samples and hash.
struct RecordedCase
{
    std::string name;
    std::size_t samples = 0;
    std::uint64_t hash = 0;
};

bool readCase(std::istream& file, RecordedCase& recorded)
{
    return static_cast<bool>(file >> recorded.name >> recorded.samples >> std::hex >> recorded.hash >> std::dec);
}

void checkFingerprints(const char* fixtureName)
{
    const std::string fixture = std::string(ORX_FIXTURE_DIR) + "/" + fixtureName;
    if (const char* target = std::getenv("ORX_WRITE_OUTPUT_REFERENCE"))
    {
        std::ofstream out(target);
        for (const auto& c : referenceCases)
        {
            const auto print = render(c);
            out << c.name << " " << print.samples << " " << std::hex << print.hash << std::dec << "\n";
        }
        // With ORX_WRITE_OUTPUT_RENDERS naming a folder, each case's output goes there too, both
        // channels interleaved as little-endian 32-bit floats.
        if (const char* folder = std::getenv("ORX_WRITE_OUTPUT_RENDERS"))
            for (const auto& c : referenceCases)
            {
                std::vector<float> samples;
                render(c, &samples);
                std::ofstream raw(std::string(folder) + "/" + c.name + ".f32", std::ios::binary);
                raw.write(reinterpret_cast<const char*>(samples.data()),
                          static_cast<std::streamsize>(samples.size() * sizeof(float)));
            }
        GTEST_SKIP() << "wrote " << target;
    }

    std::ifstream file(fixture);
    ASSERT_TRUE(file.good()) << fixture;
    std::size_t checked = 0;
    for (const auto& c : referenceCases)
    {
        RecordedCase recorded;
        ASSERT_TRUE(readCase(file, recorded)) << c.name;
        ASSERT_EQ(recorded.name, c.name);
        const auto print = render(c);
        EXPECT_EQ(print.samples, recorded.samples) << c.name;
        EXPECT_EQ(print.hash, recorded.hash) << c.name << ": the output changed";
        ++checked;
    }
    EXPECT_EQ(checked, std::size(referenceCases));
}

// The kept renders of release 0.1.2 are what its fingerprints say, and today's output is within
// -120 dB of each (the difference's RMS over the render's).
TEST(DefaultsReference, WithinMinus120DecibelsOfRelease012)
{
    std::ifstream file(std::string(ORX_FIXTURE_DIR) + "/output-0.1.2.txt");
    ASSERT_TRUE(file.good());
    for (const auto& c : referenceCases)
    {
        RecordedCase recorded;
        ASSERT_TRUE(readCase(file, recorded)) << c.name;
        ASSERT_EQ(recorded.name, c.name);
        const auto samples = recorded.samples;
        const auto hash = recorded.hash;

        std::ifstream raw(std::string(ORX_FIXTURE_DIR) + "/render-0.1.2/" + c.name + ".f32", std::ios::binary);
        std::vector<float> kept(2 * samples);
        ASSERT_TRUE(static_cast<bool>(raw.read(reinterpret_cast<char*>(kept.data()),
                                               static_cast<std::streamsize>(kept.size() * sizeof(float)))))
            << c.name;
        Fingerprint print;
        for (const float v : kept)
            print.add(v);
        ASSERT_EQ(print.hash, hash) << c.name << ": the kept render is not release 0.1.2's";

        std::vector<float> today;
        render(c, &today);
        ASSERT_EQ(today.size(), kept.size()) << c.name;
        double difference = 0.0, level = 0.0;
        for (std::size_t i = 0; i < kept.size(); ++i)
        {
            const double d = static_cast<double>(today[i]) - kept[i];
            difference += d * d;
            level += static_cast<double>(kept[i]) * kept[i];
        }
        const double decibels = 10.0 * std::log10(std::max(difference, 1.0e-300) / level);
        EXPECT_LT(decibels, -120.0) << c.name;
        std::printf("%s: %.1f dB against release 0.1.2\n", c.name, decibels);
    }
}

TEST(DefaultsReference, OutputIsBitIdenticalToRelease013)
{
    checkFingerprints("output-0.1.3.txt");
}

} // namespace

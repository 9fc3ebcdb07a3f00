// Saved states and sound files that are not what ORX640 wrote: bytes that a damaged project, a
// truncated download or a hostile file can hold. Malformed text must be refused whole (the
// parameters stay as they were, loadPreset answers false) without the parser reading memory that
// is not its own, and whatever is accepted must save and load back the same; the sanitizer
// builds run these too. The cases come from the state fuzzer (tests/fuzz).
#include "ORXProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// The framework's binary XML chunk around `text`: "VC2!", the length, the text and a NUL.
std::vector<std::uint8_t> chunk(const std::string& text, std::int64_t statedLength = -1)
{
    const auto length = static_cast<std::uint32_t>(statedLength < 0 ? static_cast<std::int64_t>(text.size()) : statedLength);
    std::vector<std::uint8_t> bytes { 'V', 'C', '2', '!' };
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(length >> shift));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::string state(const std::string& gainValue)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORX640 productVersion=\"2\"><PARAM id=\"gain\" value=\"" + gainValue +
           "\"/></ORX640>";
}

TEST(HostileState, MalformedTextIsRefusedWhole)
{
    const struct
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        { "an attribute named twice in one element",
          chunk("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORX640 productVersion=\"2\"><PARAM id=\"cab\" id=\"gain\" "
                "value=\"3\"/></ORX640>") },
        { "a processing instruction before text (the framework's parser would loop forever)",
          chunk("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORX640 productVersion=\"2\"><?x?>A<PARAM id=\"gain\" "
                "value=\"3\"/></ORX640>") },
        { "a document type with an entity",
          chunk("<?xml version=\"1.0\"?><!DOCTYPE ORX640 [<!ENTITY g \"3\">]><ORX640 productVersion=\"2\">"
                "<PARAM id=\"gain\" value=\"&g;\"/></ORX640>") },
        { "a length above the largest int", chunk(state("3"), 0xfffffff0ll) },
        { "a length of zero", chunk(state("3"), 0) },
        { "only the tag", { 'V', 'C', '2', '!' } },
    };
    const juce::File file = juce::File::createTempFile(".orx640");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ORXProcessor p;
        p.set("gain", 11.0f);
        p.setStateInformation(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_FLOAT_EQ(p.value("gain"), 11.0f);
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE(p.loadPreset(file));
        EXPECT_FLOAT_EQ(p.value("gain"), 11.0f);
    }
    file.deleteFile();
}

// Invalid UTF-8 inside an otherwise complete state is read the way the framework reads it. Even
// when the text ends inside a multi-byte sequence and lacks its terminating zero, nothing is read
// beyond the data (the sanitizer builds would report it).
TEST(HostileState, InvalidUtf8IsReadAsTheFrameworkReadsIt)
{
    const auto unterminated = [](std::vector<std::uint8_t> bytes) {
        bytes.pop_back();
        return bytes;
    };
    const struct
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        { "a lead byte that promises seven more", chunk(state("3\xff\xff\xff\xff")) },
        { "a multi-byte sequence cut off by the end of the text", chunk(state("3") + "\xe2\x82") },
        { "the same without the terminating zero", unterminated(chunk(state("3") + "\xe2\x82")) },
        { "a lead byte as the very last byte", unterminated(chunk(state("3") + "\xf0")) },
        { "a continuation byte on its own", chunk(state("3\x80")) },
        { "an overlong encoding of '<'", chunk(state("3\xc0\xbc")) },
        { "a surrogate half", chunk(state("3\xed\xa0\x80")) },
        { "a code point above U+10FFFF", chunk(state("3\xf4\x90\x80\x80")) },
    };
    const juce::File file = juce::File::createTempFile(".orx640");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ORXProcessor p;
        p.set("gain", 11.0f);
        p.setStateInformation(c.bytes.data(), static_cast<int>(c.bytes.size()));
        // Either the framework's parser takes the text (the gain is the number before the odd
        // bytes) or it refuses it and nothing changes; a sound file with the same bytes does the
        // same and says which.
        const bool applied = p.value("gain") == 3.0f;
        EXPECT_TRUE(applied || p.value("gain") == 11.0f) << p.value("gain");
        p.set("gain", 11.0f);
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(p.loadPreset(file), applied);
        EXPECT_FLOAT_EQ(p.value("gain"), applied ? 3.0f : 11.0f);
    }
    file.deleteFile();
}

TEST(HostileState, WellFormedTextStillLoads)
{
    // The checks refuse nothing ORX640 writes: plain ASCII, and text in other scripts where a
    // future version might put it (a name in Greek, an emoji), around a valid gain.
    const juce::File file = juce::File::createTempFile(".orx640");
    for (const std::string& extra : { std::string(), std::string(" name=\"\xce\xb1\xce\xbc\xcf\x80\""),
                                      std::string(" note=\"\xf0\x9f\x8e\xb8\"") })
    {
        SCOPED_TRACE(extra);
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORX640 productVersion=\"2\"" + extra +
                                 "><PARAM id=\"gain\" value=\"30.0\"/></ORX640>";
        const auto bytes = chunk(text);
        ORXProcessor p;
        p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_FLOAT_EQ(p.value("gain"), 30.0f);
        ORXProcessor q;
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        EXPECT_TRUE(q.loadPreset(file));
        EXPECT_FLOAT_EQ(q.value("gain"), 30.0f);
    }
    file.deleteFile();
}

TEST(HostileState, WhatLoadsSavesAndLoadsBackTheSame)
{
    // Odd but well-formed states: repeated parameters, unknown ones, missing ones, extra
    // elements. Whatever they set, saving and loading again gives the same values.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORX640 productVersion=\"2\">";
    const std::string cases[] = {
        head + "<PARAM id=\"cab\" value=\"0\"/><PARAM id=\"cab\" value=\"4\"/></ORX640>",
        head + "<PARAM id=\"volume\" value=\"3\"/><PARAM id=\"gain\" value=\"12\"/></ORX640>",
        head + "<PARAM value=\"7\"/><PARAM id=\"\" value=\"7\"/><EXTRA id=\"gain\" value=\"2\"/></ORX640>",
        head + "<PARAM id=\"voice\" value=\"2\"><PARAM id=\"gain\" value=\"1\"/></PARAM></ORX640>",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE(text);
        const auto bytes = chunk(text);
        ORXProcessor p;
        p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        std::vector<float> loaded;
        for (auto* parameter : p.getParameters())
            loaded.push_back(parameter->getValue());
        juce::MemoryBlock saved;
        p.getStateInformation(saved);
        ORXProcessor q;
        q.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        for (int i = 0; i < orx::numParameters; ++i)
            EXPECT_EQ(q.getParameters()[i]->getValue(), loaded[static_cast<std::size_t>(i)])
                << orx::parameterTable[static_cast<std::size_t>(i)].id;
    }
}

TEST(HostileState, NumbersReadAsWhatTheyMean)
{
    // Exponents of ten digits and more, and the version -2147483648, overflow the framework's
    // number readers; they read as what they mean: infinity (the top of the range), zero, and
    // a version below 2, whose voice numbers are converted. A value that is not a number leaves
    // the parameter at its default.
    const struct
    {
        const char* version;
        const char* gain;
        const char* voice;
        float expectedGain;
        float expectedVoice;
    } cases[] = {
        { "2", "1e3089982118607", "3", 36.0f, 3.0f },
        { "2", "0.01e308998211860", "3", 36.0f, 3.0f },
        { "2", "5e-3089982118607", "3", 0.0f, 3.0f },
        { "2", "-1E+0000000000000000000000002", "3", 0.0f, 3.0f },
        { "2", "2.5e00000000000000000000001", "3", 25.0f, 3.0f },
        { "2", "nan", "3", 24.0f, 3.0f },
        { "2", "-NaN", "nan", 24.0f, 3.0f },
        { "-2147483648", "30", "3", 30.0f, 2.0f },
        { "99999999999999999999", "30", "3", 30.0f, 3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", gain " << c.gain);
        const std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORX640 productVersion=\"") + c.version +
                                 "\"><PARAM id=\"gain\" value=\"" + c.gain + "\"/><PARAM id=\"voice\" value=\"" + c.voice +
                                 "\"/></ORX640>";
        const auto bytes = chunk(text);
        ORXProcessor p;
        p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_FLOAT_EQ(p.value("gain"), c.expectedGain);
        EXPECT_FLOAT_EQ(p.value("voice"), c.expectedVoice);
        // What a host reads back is a number in range, never a NaN.
        for (auto* parameter : p.getParameters())
        {
            const float v = parameter->getValue();
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << parameter->getName(100) << " reads " << v;
        }
    }
}

} // namespace

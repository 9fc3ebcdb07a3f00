/*
 * Tests the processor's saved state and its sound files. A state chunk is a 4-byte magic, a 4-byte
 * little-endian length, UTF-8 XML and a terminating zero. getStateInformation,
 * setStateInformation, savePreset and loadPreset must all round-trip it. The helpers build such
 * chunks by hand around chosen XML, so that old voice numbering, damaged bytes and out-of-range
 * values can be fed in. Each test compares parameters through valuesOf, so a rejected input must
 * leave them exactly as they were before the call.
 */
#include "ORXProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

using orx::Param;

juce::MemoryBlock stateOf(ORXProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// A state chunk in the plug-in's byte format around the given XML text.
juce::MemoryBlock chunkAround(const std::string& xml, int lengthAdjust = 0)
{
    juce::MemoryBlock block;
    // MemoryOutputStream writes integers little-endian, which is the byte order the round-trip
    // test reads back from raw bytes.
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    // The length counts the XML plus its terminating zero, so a 100-byte XML gets 101.
    // lengthAdjust shifts only this field and not the data, which lets a test claim more bytes
    // than actually follow.
    out.writeInt(static_cast<int>(xml.size()) + 1 + lengthAdjust);
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    return block;
}

// A null productVersion leaves the attribute out, and such states get their voice renumbered on
// load. rootTag lets a test name a root element the plug-in must refuse.
std::string stateXml(const char* productVersion, const char* voiceValue, const char* rootTag = "ORX640")
{
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + rootTag;
    if (productVersion != nullptr)
        xml += std::string(" productVersion=\"") + productVersion + "\"";
    xml += "><PARAM id=\"voice\" value=\"" + std::string(voiceValue) +
           "\"/><PARAM id=\"gain\" value=\"30.0\"/><PARAM id=\"master\" value=\"-20.0\"/></" + rootTag + ">";
    return xml;
}

juce::String xmlOf(const juce::MemoryBlock& chunk)
{
    // Fewer than 9 bytes cannot hold the 8-byte header plus the final zero. The XML is everything
    // between them, so its length is the size minus 9.
    if (chunk.getSize() < 9)
        return {};
    return juce::String::fromUTF8(static_cast<const char*>(chunk.getData()) + 8, static_cast<int>(chunk.getSize()) - 9);
}

std::array<float, orx::numParameters> valuesOf(const ORXProcessor& p)
{
    std::array<float, orx::numParameters> v {};
    // Values are read by id in table order, so two arrays compare equal only when every parameter
    // in the table matches.
    for (int i = 0; i < orx::numParameters; ++i)
        v[static_cast<std::size_t>(i)] = p.value(orx::parameterTable[static_cast<std::size_t>(i)].id);
    return v;
}

// Moves fourteen parameters to unusual values, so that a round trip that drops one, or a rejected
// load that still applies something, shows up as a mismatch.
void moveEverything(ORXProcessor& p)
{
    p.set("voice", 1.0f);
    p.set("gain", 31.5f);
    p.set("bass", -4.25f);
    p.set("mid", 2.0f);
    p.set("treble", 11.0f);
    p.set("master", -33.0f);
    p.set("asymmetry", 0.07f);
    p.set("memory", 0.93f);
    p.set("sustain", 0.11f);
    p.set("wall", 0.99f);
    p.set("width", 0.0f);
    p.set("color", 0.33f);
    p.set("cab", 5.0f);
    p.set("power", 0.0f);
}

// Makes a unique temporary directory and deletes it with its contents when the test ends, even
// when an ASSERT returns early.
struct TempFolder
{
    juce::File dir = juce::File::createTempFile("orx640-state");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

TEST(State, RoundTripKeepsAllFourteenValuesAndMarksVersion2)
{
    ORXProcessor a;
    moveEverything(a);
    const auto bytes = stateOf(a);

    // The byte format: magic, length, UTF-8 XML, terminating zero.
    ASSERT_GT(bytes.getSize(), 9u);
    const auto* raw = static_cast<const unsigned char*>(bytes.getData());
    EXPECT_EQ(raw[0], 0x56);
    EXPECT_EQ(raw[1], 0x43);
    EXPECT_EQ(raw[2], 0x32);
    EXPECT_EQ(raw[3], 0x21);
    // The length is read low byte first and excludes the 8 header bytes and the final zero, so it
    // must equal the size minus 9.
    const auto length = static_cast<std::size_t>(raw[4] | raw[5] << 8 | raw[6] << 16 | raw[7] << 24);
    EXPECT_EQ(length, bytes.getSize() - 9);
    EXPECT_EQ(raw[bytes.getSize() - 1], 0);
    const juce::String xml = juce::String::fromUTF8(reinterpret_cast<const char*>(raw + 8), static_cast<int>(length));
    EXPECT_TRUE(xml.contains("productVersion=\"2\""));
    EXPECT_TRUE(xml.startsWith("<?xml"));

    ORXProcessor b;
    b.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    EXPECT_EQ(valuesOf(a), valuesOf(b));
    // Guards against a vacuous pass: the restored values must differ from those of a fresh
    // processor.
    EXPECT_NE(valuesOf(b), valuesOf(ORXProcessor()));
}

TEST(State, Version1VoicesAreConverted)
{
    const struct
    {
        const char* version;
        const char* stored;
        float loaded;
    } cases[] = {
        { nullptr, "3", 2.0f }, // "Bite"
        { nullptr, "7", 3.0f }, { nullptr, "-2", 0.0f }, { nullptr, "0", 0.0f }, { nullptr, "1", 0.0f },
        { nullptr, "2", 1.0f }, { nullptr, "4", 3.0f },  { "1", "2", 1.0f },     { "0", "3", 2.0f },
        { "2", "3", 3.0f },     // already current numbering: "Tight"
        { "5", "1", 1.0f },     // a newer state applied without conversion
    };
    // Without a version attribute, or with one below 2, stored voices are renumbered; for example,
    // a stored 3 loads as 2. At version 2 or above the value is kept as stored, so "3" stays 3,
    // and a version-5 state with "1" loads 1.
    for (const auto& c : cases)
    {
        ORXProcessor p;
        const auto chunk = chunkAround(stateXml(c.version, c.stored));
        p.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        EXPECT_EQ(p.value("voice"), c.loaded) << (c.version ? c.version : "none") << " / " << c.stored;
        EXPECT_EQ(p.value("gain"), 30.0f);
        EXPECT_EQ(p.value("master"), -20.0f);
        // Saved again, it is a version-2 state.
        EXPECT_TRUE(xmlOf(stateOf(p)).contains("productVersion=\"2\"")) << xmlOf(stateOf(p));
    }
}

TEST(State, UnusableBytesChangeNothing)
{
    const auto good = stateXml("2", "1");
    auto wrongMagic = chunkAround(good);
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    auto zeroLength = chunkAround(good);
    // Zeroing the length field leaves the XML intact, so only the declared length makes this chunk
    // unusable.
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    const auto full = chunkAround(good);
    const juce::MemoryBlock truncated(full.getData(), full.getSize() / 2);
    const juce::MemoryBlock eightBytes(full.getData(), 8);
    const juce::MemoryBlock nineBytes(full.getData(), 9);

    const juce::MemoryBlock inputs[] = {
        juce::MemoryBlock(),
        eightBytes,
        nineBytes,
        wrongMagic,
        zeroLength,
        truncated,
        chunkAround("<?xml version=\"1.0\"?>\n<ORX640 productVersion=\"2\"><PARAM id="),
        chunkAround("this is not xml at all"),
        chunkAround(stateXml("2", "1", "SomeOtherPlugin")),
    };
    // Each input goes to a processor whose values were moved first, so any partial apply would
    // show as a change from before.
    for (const auto& bytes : inputs)
    {
        ORXProcessor p;
        moveEverything(p);
        const auto before = valuesOf(p);
        p.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        EXPECT_EQ(valuesOf(p), before) << bytes.getSize() << " bytes";
    }
    ORXProcessor p;
    // A null pointer with a positive size, and a negative size, must both be ignored and leave the
    // defaults.
    p.setStateInformation(nullptr, 100);
    p.setStateInformation(full.getData(), -5);
    EXPECT_EQ(valuesOf(p), valuesOf(ORXProcessor()));
}

TEST(State, WhatTheReaderStillAcceptsStaysInRange)
{
    // A length field larger than the data is read as far as the data goes.
    {
        ORXProcessor p;
        // The length field claims 5000 bytes that are not there. The reader stops at the end of
        // the block and still applies the XML.
        const auto chunk = chunkAround(stateXml("2", "2"), 5000);
        p.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        EXPECT_EQ(p.value("voice"), 2.0f);
        EXPECT_EQ(p.value("gain"), 30.0f);
    }
    // Invalid UTF-8 inside an otherwise complete state, and values far out of range.
    {
        ORXProcessor p;
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ORX640 productVersion=\"2\" note=\"\xff\xfe\xc3\">"
                          "<PARAM id=\"gain\" value=\"1e30\"/><PARAM id=\"master\" value=\"nan\"/>"
                          "<PARAM id=\"cab\" value=\"-7\"/><PARAM id=\"voice\" value=\"99\"/></ORX640>";
        const auto chunk = chunkAround(xml);
        p.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        // Every value that reaches the parameters must be finite and inside its table range, even
        // from "1e30", "nan", -7 or 99.
        for (const auto& info : orx::parameterTable)
        {
            const float v = p.value(info.id);
            EXPECT_TRUE(std::isfinite(v)) << info.id;
            EXPECT_GE(v, info.minimum) << info.id;
            EXPECT_LE(v, info.maximum) << info.id;
        }
        // The record handed to processing is checked as well: after the stored values are clamped,
        // gain must be at most 36 and voice must lie within 4 to 9.
        const auto record = p.parameters();
        EXPECT_LE(record.gain, 36.0f);
        EXPECT_GE(record.voice, 4);
        EXPECT_LE(record.voice, 9);
    }
}

TEST(SoundFiles, SaveWritesTheStateChunkAndLoadRestoresIt)
{
    TempFolder temp;
    ORXProcessor a;
    moveEverything(a);
    const auto file = temp.dir.getChildFile("Clean.orx640");
    ASSERT_TRUE(a.savePreset(file));
    juce::MemoryBlock onDisk;
    ASSERT_TRUE(file.loadFileAsData(onDisk));
    // The file on disk holds exactly the state chunk, byte for byte.
    EXPECT_EQ(onDisk, stateOf(a));

    ORXProcessor b;
    EXPECT_TRUE(b.loadPreset(file));
    EXPECT_EQ(valuesOf(b), valuesOf(a));
}

TEST(SoundFiles, BadFilesReportFalseAndChangeNothing)
{
    TempFolder temp;
    const auto write = [&](const char* name, const juce::MemoryBlock& bytes) {
        auto f = temp.dir.getChildFile(name);
        f.replaceWithData(bytes.getData(), bytes.getSize());
        return f;
    };
    const auto good = chunkAround(stateXml("2", "1"));
    auto wrongMagic = chunkAround(stateXml("2", "1"));
    // Zeroing the last magic byte makes the header unrecognisable while the length and XML stay
    // valid.
    static_cast<char*>(wrongMagic.getData())[3] = 0;
    auto zeroLength = chunkAround(stateXml("2", "1"));
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);

    const juce::File files[] = {
        write("empty.orx640", juce::MemoryBlock()),
        write("eight.orx640", juce::MemoryBlock(good.getData(), 8)),
        write("nine.orx640", juce::MemoryBlock(good.getData(), 9)),
        write("magic.orx640", wrongMagic),
        write("zero.orx640", zeroLength),
        write("truncated.orx640", juce::MemoryBlock(good.getData(), 60)),
        write("malformed.orx640", chunkAround("<ORX640><PARAM")),
        write("other.orx640", chunkAround(stateXml("2", "1", "AnotherProduct"))),
        temp.dir,                                      // a directory
        temp.dir.getChildFile("missing.orx640"),       // a missing file
    };
    // loadPreset must return false for each path, including a directory and a missing file, and
    // must leave the moved values untouched.
    for (const auto& f : files)
    {
        ORXProcessor p;
        moveEverything(p);
        const auto before = valuesOf(p);
        EXPECT_FALSE(p.loadPreset(f)) << f.getFileName();
        EXPECT_EQ(valuesOf(p), before) << f.getFileName();
    }
}

TEST(SoundFiles, UnwritablePlacesReportFalseAndKeepExistingFiles)
{
    TempFolder temp;
    ORXProcessor p;
    // A folder that cannot exist: its parent is a file.
    const auto blocker = temp.dir.getChildFile("not-a-folder");
    // A plain file where the folder should be means the save's parent directory can never be
    // created.
    ASSERT_TRUE(blocker.replaceWithText("x"));
    EXPECT_FALSE(p.savePreset(blocker.getChildFile("Sound.orx640")));
    // A path that is a directory is not overwritten.
    EXPECT_FALSE(p.savePreset(temp.dir));
    EXPECT_TRUE(temp.dir.isDirectory());

    // A read-only folder (skipped when running as root, who may write anywhere).
    const auto locked = temp.dir.getChildFile("locked");
    ASSERT_TRUE(locked.createDirectory());
    const auto existing = locked.getChildFile("Keep.orx640");
    ASSERT_TRUE(p.savePreset(existing));
    juce::MemoryBlock original;
    existing.loadFileAsData(original);
    locked.setReadOnly(true);
    // The assertions run only if setReadOnly actually removed write access.
    if (!locked.hasWriteAccess())
    {
        moveEverything(p);
        // Values are moved first, so a save that wrongly succeeded would change the file's bytes.
        EXPECT_FALSE(p.savePreset(existing));
        juce::MemoryBlock after;
        existing.loadFileAsData(after);
        EXPECT_EQ(after, original);
    }
    // Write access is restored so that TempFolder's destructor can delete the folder.
    locked.setReadOnly(false);
}

TEST(SoundFiles, FixturesWrittenByThisVersionStillLoad)
{
    // Committed when the format was introduced: every later version must restore them.
    const juce::File fixtures(ORX_FIXTURE_DIR);
    const auto chunkFile = fixtures.getChildFile("state-0.1.2.bin");
    const auto soundFile = fixtures.getChildFile("Edge-0.1.2.orx640");
    ASSERT_TRUE(chunkFile.existsAsFile());
    ASSERT_TRUE(soundFile.existsAsFile());

    ORXProcessor fromChunk;
    juce::MemoryBlock chunk;
    ASSERT_TRUE(chunkFile.loadFileAsData(chunk));
    fromChunk.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    ORXProcessor fromFile;
    ASSERT_TRUE(fromFile.loadPreset(soundFile));

    ORXProcessor expected;
    moveEverything(expected);
    // Both fixtures must load to the values moveEverything sets, so changing moveEverything breaks
    // this test unless the fixtures are written again.
    EXPECT_EQ(valuesOf(fromChunk), valuesOf(expected));
    EXPECT_EQ(valuesOf(fromFile), valuesOf(expected));
}

} // namespace

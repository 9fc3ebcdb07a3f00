#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reading and writing audio files, for the renderer and for anything in the plug-in that loads
// a user's file (a cabinet response, for one). Every format goes through Debian's libsndfile;
// the formats ORX640 accepts and every message about a file that cannot be used are kept here,
// once, so all readers accept the same files and refuse them in the same words.
//
// No JUCE: plain C++, so the plug-in's shared code and any tool can link it. Messages are the
// "why" half of a one-line error ("not a WAV or AIFF file, nor ..."); the caller says what.
namespace audiofile
{

// One format ORX640 reads, with the names users know it by.
struct FormatInfo
{
    const char* name;       // "FLAC"
    const char* extensions; // ".flac", or several separated by ';'
    bool compressed;        // stored compressed (FLAC, Ogg Vorbis, Opus, MP3)
};

// Every format read, in the order the help lists them.
const std::vector<FormatInfo>& readableFormats();

// "WAV, AIFF, FLAC, Ogg Vorbis, Opus and MP3".
std::string readableFormatNames();

// The format a file name's extension claims, or nullptr.
const FormatInfo* formatForExtension(const std::string& fileName);

// A whole file in memory: one vector per channel, all the same length.
struct Decoded
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;
    std::string formatName;
};

// Reads a file in blocks, as floats in [-1, 1) for integer formats. A file that cannot be opened
// leaves an error; so does one that ends before its header says its audio does, and one whose
// data cannot be decoded on the way: nothing is ever silently shortened or patched up.
class Reader
{
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens `path`; false with error() set when it is not audio ORX640 reads.
    bool open(const std::string& path);

    const std::string& error() const noexcept { return lastError; }
    int channels() const noexcept { return numChannels; }
    double sampleRate() const noexcept { return rate; }
    std::int64_t frames() const noexcept { return numFrames; }
    const std::string& formatName() const noexcept { return format; }
    int bitsPerSample() const noexcept { return bits; } // 0 for compressed formats
    bool isFloatingPoint() const noexcept { return floatingPoint; }

    // Reads the next `count` frames into `interleaved` (count * channels() floats). False with
    // error() set if the file cannot give them all.
    bool read(float* interleaved, int count);

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
    std::string lastError;
    std::string format;
    int numChannels = 0;
    double rate = 0.0;
    std::int64_t numFrames = 0;
    std::int64_t framesRead = 0;
    int bits = 0;
    bool floatingPoint = false;
};

// Reads a whole file; false with `error` set as Reader does. For loaders of short files such as
// impulse responses, never on an audio thread.
bool readWholeFile(const std::string& path, Decoded& result, std::string& error);

enum class Container
{
    wav,
    flac
};

enum class Encoding
{
    pcm16,
    pcm24,
    float32 // WAV only
};

// Writes a file from float channels. Integer encodings round exactly as the framework's own WAV
// writer does (to 32 bits, then the top bits kept), so a WAV and a FLAC of the same samples hold
// the same integers, and renders keep the values they have always had.
class Writer
{
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // `expectedFrames`, when known, lets a WAV file of 4 GB or more be written as RF64.
    bool open(const std::string& path, Container container, Encoding encoding, double sampleRate,
              int channels, std::int64_t expectedFrames = 0);
    const std::string& error() const noexcept { return lastError; }

    // `channels` holds one pointer per channel, each to `count` samples.
    bool write(const float* const* channels, int count);

    // Finishes the header. False if anything could not be written.
    bool close();

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
    std::string lastError;
    Encoding encoding = Encoding::pcm24;
    int numChannels = 0;
    std::vector<int> integers;
    std::vector<float> floats;
};

// Whether `container` can hold `encoding` (FLAC holds integers only).
bool canWrite(Container container, Encoding encoding);

// The name of a container as users know it ("WAV", "FLAC") and its file extension (".wav").
const char* containerName(Container container);
const char* containerExtension(Container container);

// Whether decoders' own warnings on standard error are sent nowhere while a file is opened, for
// a program that reports files in its own words; off unless a program asks (a plug-in in a host's
// process never should: standard error is the host's).
void keepDecodersQuiet(bool quiet);

} // namespace audiofile

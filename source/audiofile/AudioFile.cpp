#include "AudioFile.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <optional>
#include <sstream>

namespace audiofile
{

namespace
{

// What ORX640 reads: the one table of accepted formats. A row names a format as users know it,
// its file extensions, and the libsndfile container and encoding it is read as (0: any encoding
// of the container); WAV comes in three containers. libsndfile opens a few more (AU, CAF, W64,
// ...), which are refused like any other file: this table is the promise made to users.
struct Row
{
    FormatInfo info;
    int container; // SF_FORMAT_TYPEMASK part
    int encoding;  // SF_FORMAT_SUBMASK part
};

// clang-format off
const Row rows[] = {
    { { "WAV",        ".wav;.wave", false }, SF_FORMAT_WAV,   0 },
    { { "WAV",        ".wav;.wave", false }, SF_FORMAT_WAVEX, 0 },
    { { "WAV",        ".wav;.wave", false }, SF_FORMAT_RF64,  0 },
    { { "AIFF",       ".aiff;.aif", false }, SF_FORMAT_AIFF,  0 },
    { { "FLAC",       ".flac",      true  }, SF_FORMAT_FLAC,  0 },
    { { "Ogg Vorbis", ".ogg;.oga",  true  }, SF_FORMAT_OGG,   SF_FORMAT_VORBIS },
    { { "Opus",       ".opus",      true  }, SF_FORMAT_OGG,   SF_FORMAT_OPUS },
    { { "MP3",        ".mp3",       true  }, SF_FORMAT_MPEG,  SF_FORMAT_MPEG_LAYER_III },
};
// clang-format on

const char* formatNameOf(int sndfileFormat)
{
    const int container = sndfileFormat & SF_FORMAT_TYPEMASK;
    const int encoding = sndfileFormat & SF_FORMAT_SUBMASK;
    for (const auto& row : rows)
        if (row.container == container && (row.encoding == 0 || row.encoding == encoding))
            return row.info.name;
    return nullptr;
}

// "A, B, C and D" / "A, B or C".
std::string listed(const std::vector<std::string>& names, const char* lastSeparator)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            text += (i + 1 == names.size()) ? lastSeparator : ", ";
        text += names[i];
    }
    return text;
}

std::string notAudioMessage()
{
    std::vector<std::string> uncompressed;
    std::vector<std::string> compressed;
    for (const auto& format : readableFormats())
        (format.compressed ? compressed : uncompressed).push_back(format.name);
    return "not a " + listed(uncompressed, " or ") + " file, nor " + listed(compressed, " or ");
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string extensionOf(const std::string& fileName)
{
    const auto slash = fileName.find_last_of('/');
    const auto dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return lowerCase(fileName.substr(dot));
}

std::atomic<bool> decodersQuiet { false };

// The decoders of some formats (MP3's) print warnings about a damaged file on standard error
// themselves. A program that reports a file in one line of its own (the renderer) has their
// output sent nowhere while a file is opened, one opening at a time, as standard error is shared
// by the whole process. Inside a host's process standard error is the host's and is left alone.
class QuietStandardError
{
public:
    QuietStandardError() : lock(mutex)
    {
        if (!decodersQuiet.load())
            return;
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && nowhere >= 0)
            ::dup2(nowhere, STDERR_FILENO);
        if (nowhere >= 0)
            ::close(nowhere);
    }

    ~QuietStandardError()
    {
        if (saved >= 0)
        {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    }

    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    static inline std::mutex mutex;
    std::lock_guard<std::mutex> lock;
    int saved = -1;
};

// libsndfile quietly shortens a WAV or AIFF file whose header announces more audio than the file
// holds, and says so only in its log: "data : 144000 (should be 220)", "*** Chunk size 96008 >
// file length 57652", "Frame count read from 'COMM' chunk (48000) not equal to frame count".
// Such a file was cut short (an interrupted copy or recording) and is refused.
bool logShowsCutShort(SNDFILE* file)
{
    std::vector<char> log(1 << 16, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
    std::istringstream lines(std::string(log.data()));
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.find("> file length") != std::string::npos ||
            line.find("not equal to frame count") != std::string::npos)
            return true;
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        const auto chunk = line.substr(first, 4);
        const auto should = line.find("(should be ");
        const auto colon = line.find(':');
        if ((chunk == "data" || chunk == "SSND") && should != std::string::npos &&
            colon != std::string::npos && colon < should)
        {
            const auto announced = std::strtoll(line.c_str() + colon + 1, nullptr, 10);
            const auto present =
                std::strtoll(line.c_str() + should + std::strlen("(should be "), nullptr, 10);
            if (announced > present)
                return true;
        }
    }
    return false;
}

std::string cutShortMessage(const std::string& format)
{
    return "the " + format + " file is cut short: it ends before the audio its header announces";
}

int bitsOf(int sndfileFormat)
{
    switch (sndfileFormat & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    default:
        return 0;
    }
}

} // namespace

//==============================================================================
const std::vector<FormatInfo>& readableFormats()
{
    static const std::vector<FormatInfo> formats = []
    {
        std::vector<FormatInfo> unique;
        for (const auto& row : rows)
            if (unique.empty() || std::strcmp(unique.back().name, row.info.name) != 0)
                unique.push_back(row.info);
        return unique;
    }();
    return formats;
}

std::string readableFormatNames()
{
    std::vector<std::string> names;
    for (const auto& format : readableFormats())
        names.push_back(format.name);
    return listed(names, " and ");
}

const FormatInfo* formatForExtension(const std::string& fileName)
{
    const auto extension = extensionOf(fileName);
    if (extension.empty())
        return nullptr;
    for (const auto& format : readableFormats())
    {
        std::istringstream list(format.extensions);
        std::string candidate;
        while (std::getline(list, candidate, ';'))
            if (candidate == extension)
                return &format;
    }
    return nullptr;
}

//==============================================================================
struct Reader::Handle
{
    SNDFILE* file = nullptr;
    ~Handle()
    {
        if (file != nullptr)
            sf_close(file);
    }
};

Reader::Reader() = default;
Reader::~Reader() = default;

bool Reader::open(const std::string& path)
{
    handle.reset();
    lastError.clear();
    framesRead = 0;

    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
    {
        lastError = errno == ENOENT ? std::string("no such file")
                                    : "cannot read it (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    if (S_ISDIR(info.st_mode))
    {
        lastError = "is a folder, not an audio file";
        return false;
    }
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0)
    {
        lastError = "cannot read it (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    ::close(probe);

    SF_INFO sfInfo{};
    SNDFILE* file = nullptr;
    {
        QuietStandardError quiet;
        file = sf_open(path.c_str(), SFM_READ, &sfInfo);
    }
    const auto* claimed = formatForExtension(path);
    const auto damaged = [&]
    {
        return std::string("a damaged or incomplete ") + (claimed != nullptr ? claimed->name : "audio") +
               " file";
    };

    if (file == nullptr)
    {
        switch (sf_error(nullptr))
        {
        case SF_ERR_UNRECOGNISED_FORMAT:
            lastError = notAudioMessage();
            break;
        case SF_ERR_UNSUPPORTED_ENCODING:
            lastError = std::string("the ") + (claimed != nullptr ? claimed->name : "sound") +
                        " file's encoding is not one ORX640 reads";
            break;
        default:
            lastError = damaged();
            break;
        }
        return false;
    }
    handle = std::make_unique<Handle>();
    handle->file = file;

    const char* name = formatNameOf(sfInfo.format);
    if (name == nullptr)
    {
        handle.reset();
        lastError = notAudioMessage();
        return false;
    }
    format = name;
    if (logShowsCutShort(file))
    {
        handle.reset();
        lastError = cutShortMessage(format);
        return false;
    }

    // An Ogg stream whose last page is missing has no length libsndfile can find.
    if (sfInfo.frames < 0 || sfInfo.frames == SF_COUNT_MAX)
    {
        handle.reset();
        lastError = damaged();
        return false;
    }

    numChannels = sfInfo.channels;
    rate = static_cast<double>(sfInfo.samplerate);
    numFrames = static_cast<std::int64_t>(sfInfo.frames);
    bits = bitsOf(sfInfo.format);
    const int encoding = sfInfo.format & SF_FORMAT_SUBMASK;
    floatingPoint = encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
    return true;
}

bool Reader::read(float* interleaved, int count)
{
    if (handle == nullptr)
    {
        lastError = "not open";
        return false;
    }
    sf_count_t done = 0;
    // MP3's decoder reports what it skips on standard error itself (see QuietStandardError).
    std::optional<QuietStandardError> quiet;
    if (format == "MP3")
        quiet.emplace();
    while (done < count)
    {
        const auto got = sf_readf_float(handle->file, interleaved + done * numChannels, count - done);
        if (got <= 0)
            break;
        done += got;
    }
    framesRead += done;
    if (done == count)
        return true;
    if (sf_error(handle->file) != SF_ERR_NO_ERROR)
    {
        // libsndfile's words, without its "Error : " and final full stop.
        std::string detail = sf_strerror(handle->file);
        if (const auto colon = detail.find(" : "); colon != std::string::npos && colon < 8)
            detail.erase(0, colon + 3);
        while (!detail.empty() && (detail.back() == '.' || detail.back() == ' '))
            detail.pop_back();
        lastError = "the " + format + " file is damaged (" + lowerCase(detail) + ")";
    }
    else
        lastError = cutShortMessage(format);
    return false;
}

bool readWholeFile(const std::string& path, Decoded& result, std::string& error)
{
    Reader reader;
    if (!reader.open(path))
    {
        error = reader.error();
        return false;
    }
    if (reader.channels() < 1 || reader.frames() <= 0)
    {
        error = "holds no audio";
        return false;
    }
    constexpr std::int64_t blockFrames = 4096;
    const auto channels = static_cast<std::size_t>(reader.channels());
    result = Decoded{};
    result.sampleRate = reader.sampleRate();
    result.formatName = reader.formatName();
    result.channels.assign(channels, std::vector<float>(static_cast<std::size_t>(reader.frames())));
    std::vector<float> block(static_cast<std::size_t>(blockFrames) * channels);
    for (std::int64_t position = 0; position < reader.frames(); position += blockFrames)
    {
        const auto n = static_cast<int>(std::min(blockFrames, reader.frames() - position));
        if (!reader.read(block.data(), n))
        {
            error = reader.error();
            return false;
        }
        for (std::size_t c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                result.channels[c][static_cast<std::size_t>(position + i)] =
                    block[static_cast<std::size_t>(i) * channels + c];
    }
    return true;
}

//==============================================================================
struct Writer::Handle
{
    SNDFILE* file = nullptr;
    ~Handle()
    {
        if (file != nullptr)
            sf_close(file);
    }
};

Writer::Writer() = default;
Writer::~Writer() = default;

bool canWrite(Container container, Encoding encoding)
{
    return !(container == Container::flac && encoding == Encoding::float32);
}

const char* containerName(Container container)
{
    return container == Container::flac ? "FLAC" : "WAV";
}

const char* containerExtension(Container container)
{
    return container == Container::flac ? ".flac" : ".wav";
}

bool Writer::open(const std::string& path, Container container, Encoding newEncoding, double sampleRate,
                  int channels, std::int64_t expectedFrames)
{
    handle.reset();
    lastError.clear();
    if (!canWrite(container, newEncoding))
    {
        lastError = std::string(containerName(container)) + " cannot hold 32-bit floating point samples";
        return false;
    }
    encoding = newEncoding;
    numChannels = channels;

    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = channels;
    const int subFormat = encoding == Encoding::pcm16   ? SF_FORMAT_PCM_16
                          : encoding == Encoding::pcm24 ? SF_FORMAT_PCM_24
                                                        : SF_FORMAT_FLOAT;
    // A WAV file's sizes are 32-bit: audio of 4 GB or more (hours at high rates) is written as
    // RF64, WAV's 64-bit form; everything smaller as plain WAV, which every program reads.
    const int bytesPerSample = encoding == Encoding::pcm16 ? 2 : encoding == Encoding::pcm24 ? 3 : 4;
    constexpr double largestWavBytes = 4294967295.0 - 4096.0; // room for the header
    const bool large = static_cast<double>(expectedFrames) * channels * bytesPerSample > largestWavBytes;
    const int wavFormat = large ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
    info.format = (container == Container::flac ? SF_FORMAT_FLAC : wavFormat) | subFormat;
    if (!sf_format_check(&info))
    {
        lastError = std::string("cannot write a ") + containerName(container) + " file at this rate";
        return false;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
    {
        lastError = sf_strerror(nullptr);
        return false;
    }
    handle = std::make_unique<Handle>();
    handle->file = file;
    // A float file gets no PEAK chunk: the header stays what other WAV writers make.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

bool Writer::write(const float* const* channels, int count)
{
    if (handle == nullptr)
        return false;
    const auto width = static_cast<std::size_t>(numChannels);
    const auto total = static_cast<std::size_t>(count) * width;
    sf_count_t written = 0;
    if (encoding == Encoding::float32)
    {
        floats.resize(total);
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
                floats[i * width + c] = channels[c][i];
        written = sf_writef_float(handle->file, floats.data(), count);
    }
    else
    {
        // Full-scale 32-bit integers, rounded to nearest (ties to even); libsndfile keeps the top
        // 16 or 24 bits. Values at or beyond full scale clip.
        integers.resize(total);
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
            {
                const double sample = channels[c][i];
                int value = 0;
                if (sample <= -1.0)
                    value = INT_MIN;
                else if (sample >= 1.0)
                    value = INT_MAX;
                else if (sample == sample)
                    value = static_cast<int>(std::lrint(static_cast<double>(INT_MAX) * sample));
                integers[i * width + c] = value;
            }
        written = sf_writef_int(handle->file, integers.data(), count);
    }
    if (written != count)
    {
        lastError = sf_strerror(handle->file);
        return false;
    }
    return true;
}

bool Writer::close()
{
    if (handle == nullptr)
        return false;
    const bool ok = sf_error(handle->file) == SF_ERR_NO_ERROR;
    const int status = sf_close(handle->file);
    handle->file = nullptr;
    handle.reset();
    return ok && status == 0;
}

void keepDecodersQuiet(bool quiet)
{
    decodersQuiet.store(quiet);
}

} // namespace audiofile

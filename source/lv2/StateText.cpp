#include "StateText.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace orx::lv2
{

namespace
{
constexpr const char* base64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
// The count is an int on the way to the plug-in.
constexpr std::uint64_t largestCount = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
constexpr std::size_t longestCount = 10; // digits of the largest count
// The framework's binary form of an XML state: this tag and the text's length, 32 bits each.
constexpr std::uint64_t stateTag = 0x21324356;
constexpr std::uint64_t headerBytes = 8;
} // namespace

std::string checkStateText(const char* text, std::size_t size)
{
    if (text == nullptr || size == 0)
        return "the state is empty";
    // The framework reads the string up to its first zero.
    const auto* end = static_cast<const char*>(std::memchr(text, '\0', size));
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - text) : size;
    if (length == 0)
        return "the state is empty";

    const auto* dot = static_cast<const char*>(std::memchr(text, '.', length));
    if (dot == nullptr)
        return "the state has no byte count";
    const auto digits = static_cast<std::size_t>(dot - text);
    if (digits == 0 || digits > longestCount)
        return "the state's byte count is out of range";
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < digits; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return "the state's byte count is not a number";
        count = count * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (count == 0)
        return "the state is empty";
    if (count > largestCount)
        return "the state's byte count is out of range";

    const std::size_t characters = length - digits - 1;
    const std::uint64_t needed = (count * 8 + 5) / 6;
    if (characters < needed)
        return "the state is cut short";
    if (characters > needed)
        return "the state holds more than its byte count";
    for (std::size_t i = digits + 1; i < length; ++i)
        if (text[i] == '\0' || std::strchr(base64Alphabet, text[i]) == nullptr)
            return "the state holds characters that are not base 64";

    // The bytes are ORX640's state: a tag, the length of the text that follows, the text. A state
    // cut short and given a matching count is still cut short.
    if (count < headerBytes)
        return "the state is cut short";
    std::uint64_t header = 0; // the first eight bytes, little-endian, six bits a character
    for (std::size_t i = 0; i * 6 < headerBytes * 8; ++i)
    {
        const auto sixBits = static_cast<std::uint64_t>(std::strchr(base64Alphabet, text[digits + 1 + i]) - base64Alphabet);
        for (std::size_t bit = 0; bit < 6 && i * 6 + bit < 64; ++bit)
            header |= ((sixBits >> bit) & 1u) << (i * 6 + bit);
    }
    if ((header & 0xffffffffu) != stateTag)
        return "the state is not an ORX640 state";
    if (headerBytes + (header >> 32) > count)
        return "the state is cut short";
    return {};
}

} // namespace orx::lv2

#include "SavedState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace orx::savedstate
{
namespace
{
// The framework reads numbers from state text with int arithmetic that overflows (undefined
// behaviour) on an exponent of ten or more digits, or on the integer -2147483648. The state's
// numbers are therefore made safe before it reads them: exponent digits beyond six are cut to
// 999999, which reads as infinity or zero exactly as the longer exponent would, and the version
// is read here with saturation.
juce::String withSafeExponents(const juce::String& text)
{
    auto s = text.toStdString();
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] != 'e' && s[i] != 'E')
            continue;
        std::size_t digits = i + 1;
        if (digits < s.size() && (s[digits] == '+' || s[digits] == '-'))
            ++digits;
        std::size_t first = digits;
        while (first < s.size() && s[first] == '0')
            ++first;
        std::size_t end = first;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            ++end;
        if (end - first > 6)
            s.replace(first, end - first, "999999");
    }
    return juce::String(s);
}

int readVersion(const juce::var& value)
{
    if (!value.isString())
        return static_cast<int>(juce::jlimit(-1.0e9, 1.0e9, static_cast<double>(value)));
    const auto text = value.toString().trimStart();
    const bool negative = text.startsWithChar('-');
    long long magnitude = 0;
    for (auto p = text.getCharPointer() + (negative ? 1 : 0); p.isDigit(); ++p)
        magnitude = std::min(magnitude * 10 + static_cast<long long>(*p - '0'), 1000000000ll);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// XML allows an attribute name only once in an element. The framework's parser accepts a repeat
// and keeps both; its value tree then takes the last, the parameter tree the first, and the state
// no longer loads back the way it saves: such text is malformed and refused like any other.
bool repeatsAnAttribute(const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add(element.getAttributeName(i));
    names.sort(false);
    for (int i = 1; i < names.size(); ++i)
        if (names[i] == names[i - 1])
            return true;
    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute(*child))
            return true;
    return false;
}

// Markup that ORX640 never writes and the framework's parser mishandles: a processing instruction
// after the XML declaration, followed by text, makes it loop forever ("<0><??>A" hangs it), and a
// document type declaration brings entity expansion. Such text is refused like malformed text;
// the declaration itself, when it comes first, is the one "<?" allowed.
bool hasForeignMarkup(const unsigned char* text, std::size_t length) noexcept
{
    const auto* begin = reinterpret_cast<const char*>(text);
    const std::string_view whole(begin, length);
    std::size_t start = whole.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    if (whole.compare(start, 5, "<?xml") == 0)
    {
        const auto end = whole.find("?>", start + 5);
        if (end == std::string_view::npos)
            return true;
        start = end + 2;
    }
    return whole.find("<?", start) != std::string_view::npos || whole.find("<!", start) != std::string_view::npos;
}

// Replaces, byte by byte, whatever is not well-formed UTF-8 (RFC 3629: stray continuation
// bytes, overlong forms, surrogates, code points above U+10FFFF, sequences cut short) with '_',
// which can start no markup.
// The framework's UTF-8 reader skips as many bytes as a lead byte announces without looking at
// them, so such a byte near the end of the text made its XML parser read past the end of its own
// copy of the text. A number that runs into such a byte reads as before: the reader stops there.
void repairUtf8(std::string& text) noexcept
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned codePoint = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1, codePoint = lead & 0x1fu;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2, codePoint = lead & 0x0fu;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3, codePoint = lead & 0x07u;
        bool valid = extra > 0 && text.size() - i > extra;
        for (std::size_t k = 1; valid && k <= extra; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        valid = valid && !(extra == 2 && (codePoint < 0x800 || (codePoint >= 0xd800 && codePoint <= 0xdfff)))
                && !(extra == 3 && (codePoint < 0x10000 || codePoint > 0x10ffff));
        if (valid)
            i += extra + 1;
        else
            text[i++] = '_';
    }
}

// Voice numbering of version-1 states.
int convertVersion1Voice(int stored) noexcept
{
    if (stored <= 1)
        return 0;
    if (stored == 2)
        return 1;
    if (stored == 3)
        return 2;
    return 3;
}
} // namespace

// The framework's binary XML chunk: the tag "VC2!", the text's length as a 32-bit little-endian
// number, then the text, read as far as the data goes. The text is repaired into well-formed
// UTF-8 (see repairUtf8) and handed to the framework in a chunk of its own that ends in a zero
// byte, as the framework's reader needs.
std::unique_ptr<juce::XmlElement> parse(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 binaryXmlTag = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != binaryXmlTag)
        return nullptr;
    const auto stated = static_cast<std::size_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
    const auto length = std::min(stated, static_cast<std::size_t>(sizeInBytes - 8));
    if (length == 0 || stated > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    std::string text(reinterpret_cast<const char*>(bytes + 8), length);
    repairUtf8(text);
    if (hasForeignMarkup(reinterpret_cast<const unsigned char*>(text.data()), text.size()))
        return nullptr;
    juce::MemoryBlock terminated(8 + length + 1, true); // zero-filled: the last byte ends the text
    terminated.copyFrom(bytes, 0, 8);
    terminated.copyFrom(text.data(), 8, length);
    auto xml = juce::AudioProcessor::getXmlFromBinary(terminated.getData(), static_cast<int>(8 + length));
    if (xml != nullptr && repeatsAnAttribute(*xml))
        return nullptr;
    return xml;
}

juce::ValueTree readParameters(const juce::XmlElement& xml, const juce::Identifier& type)
{
    if (!xml.hasTagName(type.toString()))
        return {};
    auto tree = juce::ValueTree::fromXml(xml);
    if (!tree.isValid())
        return {};

    // A value that reads as not-a-number is dropped, so the parameter takes its default like a
    // missing one; a host would otherwise read a NaN back from the parameter.
    for (auto child : tree)
    {
        if (child.hasProperty("value") && child["value"].isString())
            child.setProperty("value", withSafeExponents(child["value"].toString()), nullptr);
        if (child.hasProperty("value") && std::isnan(static_cast<double>(child["value"])))
            child.removeProperty("value", nullptr);
    }

    const int version = tree.hasProperty(productVersionId) ? readVersion(tree[productVersionId]) : 1;
    if (version <= 1)
    {
        for (auto child : tree)
        {
            if (child["id"].toString() == "voice")
            {
                const double stored = static_cast<double>(child["value"]);
                const int truncated = std::isfinite(stored) && std::fabs(stored) < 1.0e9
                                          ? static_cast<int>(stored)
                                          : (stored > 0.0 ? 4 : 0);
                child.setProperty("value", convertVersion1Voice(truncated), nullptr);
            }
        }
    }
    tree.setProperty(productVersionId, currentVersion, nullptr);
    return tree;
}

} // namespace orx::savedstate

/*
 * Rewrites the number after each "rdf:value " in a description so that a stepped parameter's scale
 * points lie on its plain range. withPlainScalePoints cuts the text at blank lines into subjects
 * and passes each one to withPlainValues. That function reads lv2:minimum and lv2:maximum, rounds
 * each value's proportion to the nearest step and writes the plain number back in its place. A
 * subject with no scale point, no range or fewer than two values comes back unchanged.
 */
#include "ScalePoints.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orx::lv2
{

namespace
{

// The number after `key` in `block`; false when the key is missing.
bool numberAfter(const std::string& block, const char* key, double& value)
{
    const auto at = block.find(key);
    if (at == std::string::npos)
        return false;
    const char* start = block.c_str() + at + std::char_traits<char>::length(key);
    char* end = nullptr;
    value = std::strtod(start, &end);
    // This is false also when the key is present but no number follows it.
    return end != start;
}

std::string withPlainValues(const std::string& block)
{
    static constexpr const char* valueKey = "rdf:value ";
    double minimum = 0.0, maximum = 0.0;
    if (block.find("lv2:scalePoint") == std::string::npos || !numberAfter(block, "lv2:minimum ", minimum)
        || !numberAfter(block, "lv2:maximum ", maximum))
        return block;

    std::vector<std::size_t> positions;
    for (auto at = block.find(valueKey); at != std::string::npos; at = block.find(valueKey, at + 1))
        positions.push_back(at + std::char_traits<char>::length(valueKey));
    if (positions.size() < 2)
        return block;
    // Every "rdf:value " in the subject counts as a step, including one whose text does not parse
    // as a number.
    const double lastStep = static_cast<double>(positions.size() - 1);

    std::string result;
    std::size_t copied = 0;
    for (const auto position : positions)
    {
        char* end = nullptr;
        const double proportion = std::strtod(block.c_str() + position, &end);
        const auto length = static_cast<std::size_t>(end - (block.c_str() + position));
        // A value that is not a number stays as written.
        if (length == 0)
            continue;
        // Example: with four values 0, 0.333, 0.667 and 1, lastStep is 3. Then 0.333 × 3 rounds to
        // 1, and with a minimum of 0 and a maximum of 3 that value becomes "1".
        const double step = std::round(proportion * lastStep);
        char plain[32];
        std::snprintf(plain, sizeof plain, "%.6g", minimum + step * (maximum - minimum) / lastStep);
        result.append(block, copied, position - copied);
        result.append(plain);
        copied = position + length;
    }
    result.append(block, copied, std::string::npos);
    return result;
}

} // namespace

std::string withPlainScalePoints(const std::string& description)
{
    // The description is a list of subjects separated by empty lines.
    std::string result;
    std::size_t start = 0;
    while (start < description.size())
    {
        auto end = description.find("\n\n", start);
        // Each piece keeps its trailing blank line, so joining the pieces rebuilds the text.
        end = end == std::string::npos ? description.size() : end + 2;
        result += withPlainValues(description.substr(start, end - start));
        start = end;
    }
    return result;
}

} // namespace orx::lv2

#pragma once

#include <cstddef>
#include <string>

namespace orx::lv2
{

// The LV2 state holds the plug-in's state as one string: the byte count, a dot, and the bytes in
// the framework's base 64 (six bits a character, from ".ABC...Zabc...z0123456789+"). The framework
// decodes it trusting the count: it allocates whatever the count says before reading a character,
// so a count damaged on disk (-1, 4294967295, twenty nines) throws out of the plug-in and takes the
// host down. This checks the text first: a count of 1 to 2147483647 bytes written in plain digits,
// exactly as many characters as that count needs, all of them base 64, and bytes that start as
// ORX640's state does and hold all the text they announce. Returns why the text cannot be a state,
// or an empty string when it can. `size` may include the string's terminating zero.
std::string checkStateText(const char* text, std::size_t size);

} // namespace orx::lv2

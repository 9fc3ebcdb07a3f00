#pragma once

#include "ParameterTable.h"

#include <array>
#include <cstdint>
#include <string>

namespace orx::lv2
{

// Every parameter is an LV2 control input port, in the order of the parameter table, after the
// framework's own ports (the guitar, the two outputs, the atom ports in and out, latency,
// freeWheeling, enabled), which keep their indices. A port's symbol is the parameter's ID; its
// value is in the units the editor shows: decibels, hertz, the steps of a choice or a switch, and
// percent for the knobs that run from 0 to 1. The quality, which no host should automate (a change
// fades the sound out and in and changes the latency), says so.
inline constexpr std::uint32_t firstControlPort = 8;
inline constexpr int numControlPorts = numParameters;

// The parameter behind control port `port` (counted from 0 among the control ports).
Param controlPortParameter(int port) noexcept;
// Whether the parameter's port is in percent of its 0 to 1 range.
bool isPercent(Param p) noexcept;
// A port's value as the parameter's plain value, and back.
float plainFromPort(Param p, float portValue) noexcept;
float portFromPlain(Param p, float plainValue) noexcept;

// The description (dsp.ttl) the framework wrote, with the control ports added after its own ports,
// the parameters no longer listed as patch properties (a host would show them twice), and
// the features the framework requires made optional: the plug-in supplies what a host does not.
std::string withControlPorts(const std::string& description);
// The presets the framework lists (manifest.ttl) for the plug-in `pluginUri`: each factory voice
// also sets the ports it changes, as pset:value per port.
std::string withPresetPortValues(const std::string& manifest, const std::string& pluginUri);

} // namespace orx::lv2

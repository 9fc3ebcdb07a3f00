#pragma once

#include <array>
#include <cstddef>

// The parameters: IDs, names, ranges and defaults in one place. The host sees them in this order:
// the fourteen of the amplifier, then the four of the live rig (input level, noise gate, tuner),
// the user cabinet's switch and the quality, which came later and are only ever appended to. The
// processor, the editor, the renderer and the tests read this table instead of repeating strings.
namespace orx
{

enum class Param : int
{
    voice,
    gain,
    bass,
    mid,
    treble,
    master,
    asymmetry,
    memory,
    sustain,
    wall,
    width,
    color,
    cab,
    power,
    // The live rig: what a guitarist sets for a guitar and a stage, not part of a voice.
    input,
    gate,
    tunerMute,
    tunerRef,
    // The user cabinet's switch: on, a loaded impulse response plays instead of "cab".
    usercab,
    // How far the amplifier is oversampled: "Eco", "Standard" or "High". Not automatable: a
    // switch fades the output out and back in, and changes the latency.
    quality
};

inline constexpr int numParameters = 20;
// The first of the live-rig parameters; factory programs never write it or any after it.
inline constexpr int firstLiveRigParameter = 14;

constexpr int index(Param p) noexcept
{
    return static_cast<int>(p);
}

enum class ParamKind
{
    choice,
    floating,
    toggle
};

struct ParameterInfo
{
    const char* id;
    const char* name;
    ParamKind kind;
    float minimum; // plain range (a choice's item indices, a switch's 0 and 1)
    float maximum;
    float defaultValue;
    bool decibels; // converted with 10^(value / 20) on the way to the engine
    const char* unit; // shown after a value: "dB", "dBFS", "Hz", or "" for none
    bool offAtMinimum; // the lowest value switches the stage out and reads "Off"
};

// Float parameters snap to hundredths.
inline constexpr float floatInterval = 0.01f;

// clang-format off
inline constexpr std::array<ParameterInfo, numParameters> parameterTable { {
    //  id           name shown to the host    kind                  min      max     default  dB     unit    off
    { "voice",     "Voice",                 ParamKind::choice,     0.0f,    3.0f,    3.0f,   false, "",     false },
    { "gain",      "Gain",                  ParamKind::floating,   0.0f,   36.0f,   24.0f,   true,  "dB",   false },
    { "bass",      "Bass",                  ParamKind::floating, -12.0f,   12.0f,    6.93f,  true,  "dB",   false },
    { "mid",       "Middle",                ParamKind::floating, -12.0f,   12.0f,    7.8f,   true,  "dB",   false },
    { "treble",    "Treble",                ParamKind::floating, -12.0f,   12.0f,    0.0f,   true,  "dB",   false },
    { "master",    "Master",                ParamKind::floating, -60.0f,    0.0f,  -13.05f,  true,  "dB",   false },
    { "asymmetry", "Harmonic balance",      ParamKind::floating,   0.0f,    1.0f,    0.41f,  false, "",     false },
    { "memory",    "Memory",                ParamKind::floating,   0.0f,    1.0f,    0.49f,  false, "",     false },
    { "sustain",   "Sustain",               ParamKind::floating,   0.0f,    1.0f,    0.75f,  false, "",     false },
    { "wall",      "Wall",                  ParamKind::floating,   0.0f,    1.0f,    0.52f,  false, "",     false },
    { "width",     "Width",                 ParamKind::floating,   0.0f,    1.0f,    0.51f,  false, "",     false },
    { "color",     "Stereo color",          ParamKind::floating,   0.0f,    1.0f,    0.8f,   false, "",     false },
    { "cab",       "Cabinet",               ParamKind::choice,     0.0f,    5.0f,    3.0f,   false, "",     false },
    { "power",     "Power",                 ParamKind::toggle,     0.0f,    1.0f,    1.0f,   false, "",     false },
    { "input",     "Input level",           ParamKind::floating, -24.0f,   24.0f,    0.0f,   true,  "dB",   false },
    { "gate",      "Noise gate",            ParamKind::floating,-100.0f,  -20.0f, -100.0f,   true,  "dBFS", true  },
    { "tunerMute", "Mute while tuning",     ParamKind::toggle,     0.0f,    1.0f,    0.0f,   false, "",     false },
    { "tunerRef",  "Tuner reference",       ParamKind::floating, 430.0f,  450.0f,  440.0f,   false, "Hz",   false },
    { "usercab",   "User cabinet",          ParamKind::toggle,     0.0f,    1.0f,    0.0f,   false, "",     false },
    { "quality",   "Quality",               ParamKind::choice,     0.0f,    2.0f,    1.0f,   false, "",     false },
} };
// clang-format on

inline constexpr std::array<const char*, 4> voiceNames { "PD001", "Lead", "Bite", "Tight" };

// The engine keys its voices by these codes.
inline constexpr std::array<int, 4> voiceCodes { 4, 7, 8, 9 };

inline constexpr std::array<const char*, 6> cabinetNames { "Original filter",  "V30 / SM57",
                                                           "DV-77 / SM57",     "Greenback / SM57",
                                                           "Greenback / e606", "Cabinet off" };

inline constexpr std::array<const char*, 3> qualityNames { "Eco", "Standard", "High" };

// Every parameter but the quality can be automated by a host.
constexpr bool isAutomatable(Param p) noexcept
{
    return p != Param::quality;
}

// The parameters of the first release come first; states saved by it hold only these.
inline constexpr int firstReleaseParameters = 14;

inline constexpr int originalFilterChoice = 0;
inline constexpr int cabinetOffChoice = 5;

constexpr const ParameterInfo& info(Param p) noexcept
{
    return parameterTable[static_cast<std::size_t>(p)];
}

} // namespace orx

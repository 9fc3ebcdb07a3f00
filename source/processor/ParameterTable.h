#pragma once

#include <array>
#include <cstddef>

// The automatable parameters: IDs, names, ranges and defaults in one place. The host
// sees them in this order. The processor, the editor, the renderer and the tests read this table
// instead of repeating strings.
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
    usercab
};

inline constexpr int numParameters = 15;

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
};

// Float parameters snap to hundredths.
inline constexpr float floatInterval = 0.01f;

// clang-format off
inline constexpr std::array<ParameterInfo, numParameters> parameterTable { {
    //  id           name shown to the host    kind                  min      max     default  dB
    { "voice",     "Voice",                 ParamKind::choice,     0.0f,    3.0f,    3.0f,   false },
    { "gain",      "Gain",                  ParamKind::floating,   0.0f,   36.0f,   24.0f,   true  },
    { "bass",      "Bass",                  ParamKind::floating, -12.0f,   12.0f,    6.93f,  true  },
    { "mid",       "Middle",                ParamKind::floating, -12.0f,   12.0f,    7.8f,   true  },
    { "treble",    "Treble",                ParamKind::floating, -12.0f,   12.0f,    0.0f,   true  },
    { "master",    "Master",                ParamKind::floating, -60.0f,    0.0f,  -13.05f,  true  },
    { "asymmetry", "Harmonic balance",      ParamKind::floating,   0.0f,    1.0f,    0.41f,  false },
    { "memory",    "Memory",                ParamKind::floating,   0.0f,    1.0f,    0.49f,  false },
    { "sustain",   "Sustain",               ParamKind::floating,   0.0f,    1.0f,    0.75f,  false },
    { "wall",      "Wall",                  ParamKind::floating,   0.0f,    1.0f,    0.52f,  false },
    { "width",     "Width",                 ParamKind::floating,   0.0f,    1.0f,    0.51f,  false },
    { "color",     "Stereo color",          ParamKind::floating,   0.0f,    1.0f,    0.8f,   false },
    { "cab",       "Cabinet",               ParamKind::choice,     0.0f,    5.0f,    3.0f,   false },
    { "power",     "Power",                 ParamKind::toggle,     0.0f,    1.0f,    1.0f,   false },
    // Added after the first release; states saved before it load these at their defaults.
    { "usercab",   "User cabinet",          ParamKind::toggle,     0.0f,    1.0f,    0.0f,   false },
} };
// clang-format on

inline constexpr std::array<const char*, 4> voiceNames { "PD001", "Lead", "Bite", "Tight" };

// The engine keys its voices by these codes.
inline constexpr std::array<int, 4> voiceCodes { 4, 7, 8, 9 };

inline constexpr std::array<const char*, 6> cabinetNames { "Original filter",  "V30 / SM57",
                                                           "DV-77 / SM57",     "Greenback / SM57",
                                                           "Greenback / e606", "Cabinet off" };

// The parameters of the first release come first; states saved by it hold only these.
inline constexpr int firstReleaseParameters = 14;

inline constexpr int originalFilterChoice = 0;
inline constexpr int cabinetOffChoice = 5;

constexpr const ParameterInfo& info(Param p) noexcept
{
    return parameterTable[static_cast<std::size_t>(p)];
}

} // namespace orx

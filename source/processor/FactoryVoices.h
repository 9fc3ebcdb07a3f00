#pragma once

#include "ParameterTable.h"

#include <array>

namespace orx
{

// Programs: what selecting each factory voice writes, in writing order, besides the voice itself.
// "power" is never part of a program, and neither is the live rig (input level, noise gate,
// tuner): a program is a voice, while the live rig belongs to the guitar and the stage, and stays
// as the guitarist set it.
struct FactoryValue
{
    Param param;
    std::array<float, 4> values; // PD001, Lead, Bite, Tight
};

// clang-format off
inline constexpr std::array<FactoryValue, 12> factoryVoices { {
    //  parameter           PD001    Lead     Bite     Tight
    { Param::gain,       { 24.0f,   24.0f,   24.0f,   24.0f  } },
    { Param::bass,       {  5.7f,    5.7f,    5.7f,    5.7f  } },
    { Param::mid,        {  5.8f,    5.8f,    5.8f,    5.8f  } },
    { Param::treble,     {  0.0f,    0.0f,    0.0f,    0.0f  } },
    { Param::master,     { -11.7f,  -16.8f,  -16.8f,  -16.8f } },
    { Param::asymmetry,  {  1.0f,    0.41f,   0.41f,   0.41f } },
    { Param::memory,     {  0.49f,   0.49f,   0.49f,   0.49f } },
    { Param::sustain,    {  0.83f,   0.75f,   0.75f,   0.75f } },
    { Param::wall,       {  0.62f,   0.52f,   0.52f,   0.52f } },
    { Param::width,      {  0.58f,   0.08f,   0.08f,   0.08f } },
    { Param::color,      {  0.85f,   0.80f,   0.80f,   0.80f } },
    { Param::cab,        {  1.0f,    1.0f,    1.0f,    1.0f  } },
} };
// clang-format on

} // namespace orx

#pragma once

#include "VectorMath.h"

#include <cmath>

namespace amp
{

// First-order antiderivative-antialiased tanh.
//
// Runs at the engine rate. Instead of tanh(u[n]) it returns the mean of tanh over the straight
// segment from u[n-1] to u[n], and the same for tanh^2 and tanh^3, from one shared state:
//   o1 = mean of tanh, o2 = mean of tanh^2, o3 = mean of tanh^3.
// When the segment is too short for the quotient to be accurate (|d| <= 0.001, or d is NaN) it
// falls back to the function values at the segment's midpoint.
//
// Everything inside is double precision; callers narrow the outputs they use. The state always
// advances with all four values, whichever outputs the caller reads.
struct AdaaTanh
{
    struct Outputs
    {
        double o1;
        double o2;
        double o3;
    };

    // Antiderivatives at 0: ln cosh 0 = 0, 0 - tanh 0 = 0, (1 - 0) / 2 + 0 = 0.5.
    double previousInput = 0.0;
    double a1 = 0.0; // ln cosh(u[n-1]), antiderivative of tanh
    double a2 = 0.0; // u[n-1] - tanh(u[n-1]), antiderivative of tanh^2
    double a3 = 0.5; // (1 - tanh^2(u[n-1])) / 2 + ln cosh(u[n-1]), antiderivative of tanh^3

    void reset() noexcept
    {
        previousInput = 0.0;
        a1 = 0.0;
        a2 = 0.0;
        a3 = 0.5;
    }

    Outputs process(float x) noexcept
    {
        constexpr double minusLn2 = -0.6931471805599453;
        constexpr double shortestSegment = 0.001;

        const double u = static_cast<double>(x);
        const double t = std::tanh(u);
        const double a = std::fabs(u);
        // ln cosh u = |u| + ln(1 + e^(-2|u|)) - ln 2: never evaluates cosh, so it cannot overflow.
        const double na1 = (std::log1p(std::exp(-2.0 * a)) + a) + minusLn2;
        const double na2 = u - t;
        const double na3 = (1.0 - t * t) * 0.5 + na1;
        const double d = u - previousInput;

        Outputs out;
        if (std::fabs(d) > shortestSegment)
        {
            out.o1 = (na1 - a1) / d;
            out.o2 = (na2 - a2) / d;
            out.o3 = (na3 - a3) / d;
        }
        else
        {
            const double m = std::tanh((previousInput + u) * 0.5);
            out.o1 = m;
            out.o2 = m * m;
            out.o3 = (m * m) * m;
        }

        previousInput = u;
        a1 = na1;
        a2 = na2;
        a3 = na3;
        return out;
    }

    // n steps at once: the same as n calls of process, with the inputs' tanh, exp and log1p
    // evaluated together in vector code (see VectorMath.h). o1, o2, o3 receive the outputs
    // narrowed to single precision; pass null for an output that is not used.
    void processBlock(const float* in, int n, float* o1, float* o2, float* o3) noexcept
    {
        double state[4] = { previousInput, a1, a2, a3 };
        vectormath::processShaper(state, in, n, o1, o2, o3);
        previousInput = state[0];
        a1 = state[1];
        a2 = state[2];
        a3 = state[3];
    }

    // Sets the state to what stepping with `input` leaves behind (the state after a step depends
    // on that step's input alone), without computing any output: one step of processBlock.
    void settle(float input) noexcept { processBlock(&input, 1, nullptr, nullptr, nullptr); }
};

} // namespace amp

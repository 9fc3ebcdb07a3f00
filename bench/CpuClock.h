#pragma once

#include <ctime>

// The CPU time the calling thread has used, in seconds: what the benchmarks time, so that other
// programs on the machine and the thread waiting count for nothing.
inline double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1.0e-9 * static_cast<double>(ts.tv_nsec);
}

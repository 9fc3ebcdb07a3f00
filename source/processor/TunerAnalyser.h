#pragma once

#include "amp/PitchDetector.h"
#include "amp/SampleRing.h"
#include "amp/TunerReading.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// The tuner behind the editor's tuner display, owned by the processor.
//
// The audio thread only copies the guitar (after the input level, before the gate) into a
// lock-free ring, and only while someone watches the tuner; otherwise `write` returns at once.
// A thread of the analyser's own drains the ring and analyses the latest samples every 25 ms,
// while someone watches; while no one does, it sleeps, and it is started only when someone first
// watches. The reading is published in an atomic, so the editor's timer reads it on the message
// thread without waiting for the analysis.
//
// Threads: `write` on the audio thread; `prepare` on the host's thread while audio is stopped;
// everything else on any thread but the audio thread (in practice the message thread).
class TunerAnalyser
{
public:
    // 1.4 s at 48 kHz, 0.34 s at 192 kHz: many times what arrives between two analyses.
    static constexpr std::size_t ringCapacity = std::size_t{ 1 } << 16;
    static constexpr int intervalMilliseconds = 25;

    TunerAnalyser();
    ~TunerAnalyser();

    // Prepares the analysis for a host rate and forgets what it has heard.
    void prepare(double hostRate);

    // Audio thread: copies n host-rate samples into the ring while the tuner is watched.
    void write(const float* samples, int n) noexcept;

    // The tuner is shown / hidden. Calls are counted: the analysis runs while more have started
    // than stopped. Each start begins with a fresh analysis, showing no note until one is heard.
    void startWatching();
    void stopWatching();
    bool isWatched() const noexcept { return watched.load(std::memory_order_acquire); }

    // The latest reading for a reference pitch (limited to 430..450 Hz); no note while unwatched.
    amp::TunerReading getReading(double referenceHz) const noexcept;
    // The latest fundamental in Hz, 0 for none.
    double getFrequency() const noexcept { return frequency.load(std::memory_order_acquire); }
    // How many analyses have run since the analyser was made (for tests and the benchmark).
    long getAnalysisCount() const noexcept { return analyses.load(std::memory_order_acquire); }

private:
    void run();

    amp::SampleRing ring{ ringCapacity };
    amp::PitchDetector detector; // guarded by `lock`
    std::mutex lock;
    std::condition_variable wake;
    std::thread worker;
    int watchers = 0;      // guarded by `lock`
    bool quitting = false; // guarded by `lock`
    std::atomic<bool> watched{ false };
    std::atomic<double> frequency{ 0.0 };
    std::atomic<long> analyses{ 0 };
};

/*
 * Runs the tuner's analysis on a worker thread of its own. The audio thread writes into the ring
 * only while the tuner is watched. The worker, holding the lock, drains the ring into the
 * detector, analyses, and publishes the frequency atomically, then sleeps for the interval. The
 * watcher count starts and stops both sides, and the worker is made on the first start.
 */
#include "TunerAnalyser.h"

#include <chrono>
#include <vector>

TunerAnalyser::TunerAnalyser()
{
    // A default rate, so the detector is prepared even before the host calls prepare.
    detector.prepare(48000.0);
}

TunerAnalyser::~TunerAnalyser()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, so the worker, which tests it under the same lock, cannot miss the
        // notify between its test and its wait.
        quitting = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void TunerAnalyser::prepare(double hostRate)
{
    const std::lock_guard<std::mutex> guard(lock);
    detector.prepare(hostRate);
    ring.discard();
    frequency.store(0.0, std::memory_order_release);
}

void TunerAnalyser::write(const float* samples, int n) noexcept
{
    if (n <= 0 || !watched.load(std::memory_order_acquire))
        return;
    ring.write(samples, static_cast<std::size_t>(n));
}

void TunerAnalyser::startWatching()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Only the first of overlapping starts resets the ring, the detector and the reading;
        // nested starts only add to the count.
        if (watchers++ == 0)
        {
            // Whatever the ring still holds is from an earlier look, perhaps long ago.
            ring.discard();
            detector.reset();
            frequency.store(0.0, std::memory_order_release);
            watched.store(true, std::memory_order_release);
        }
        // The worker lives until destruction once made; later starts only wake it from its idle
        // wait.
        if (!worker.joinable())
            worker = std::thread([this] { run(); });
    }
    wake.notify_all();
}

void TunerAnalyser::stopWatching()
{
    const std::lock_guard<std::mutex> guard(lock);
    // Stops beyond the starts are ignored, so the count never falls below zero.
    if (watchers > 0 && --watchers == 0)
    {
        watched.store(false, std::memory_order_release);
        frequency.store(0.0, std::memory_order_release);
    }
}

amp::TunerReading TunerAnalyser::getReading(double referenceHz) const noexcept
{
    return amp::readingFor(frequency.load(std::memory_order_acquire), referenceHz);
}

void TunerAnalyser::run()
{
    std::vector<float> chunk(4096);
    std::unique_lock<std::mutex> guard(lock);
    while (!quitting)
    {
        if (watchers == 0)
        {
            wake.wait(guard, [this] { return quitting || watchers > 0; });
            continue;
        }
        for (;;)
        {
            // Reads in chunks of at most 4096 until the ring is empty, so each analysis includes
            // everything that arrived since the last.
            const auto n = ring.read(chunk.data(), chunk.size());
            if (n == 0)
                break;
            detector.push(chunk.data(), static_cast<int>(n));
        }
        const auto estimate = detector.analyse();
        if (watchers > 0)
            frequency.store(estimate.pitched ? estimate.frequency : 0.0, std::memory_order_release);
        analyses.fetch_add(1, std::memory_order_acq_rel);
        // The predicate holds only on quitting, so a notify from a start does not cut the 25 ms
        // short; only destruction does.
        wake.wait_for(guard, std::chrono::milliseconds(intervalMilliseconds), [this] { return quitting; });
    }
}

#pragma once

#include <vector>

// The tuner's pitch analysis: the fundamental of a held guitar note, from F#1 (46.2 Hz, the low
// string of an eight-string guitar) to E6 (1318.5 Hz, the 24th fret of the high E string), to
// well within a cent, at any host rate. It runs away from the audio thread (the processor feeds
// it from a lock-free ring); `prepare` allocates, nothing else does.
//
// `push` takes the guitar at the host rate, low-passes it (fourth-order Butterworth at 30 % of
// the analysis rate, in double precision) and keeps every D-th sample, D the largest whole factor
// that leaves at least 11025 Hz, so the analysis runs at 11025 to 22050 Hz whatever the host rate
// (at the host rate itself below 11025 Hz).
//
// `analyse` looks at the latest samples in two steps:
//  1. Which note: the YIN difference function (de Cheveigne and Kawahara, 2002) over lags for
//     40 to 1500 Hz on the latest 2 x 25 ms, the first dip of its cumulative mean normalised form
//     below the threshold, refined by a parabola. Good to a few cents, free of octave errors on a
//     guitar's spectrum.
//  2. Where the fundamental is: the phase of the fundamental in two Blackman-Harris windows of five
//     periods (at least 40 ms), one period or a quarter window apart; the phase advance between
//     them over that distance is the frequency of the fundamental partial itself. Higher partials
//     lie five bins or more away, under the window's -92 dB side lobes, so a string's stretched
//     (inharmonic) partials do not pull the reading as they pull any period-based estimate.
// At the lowest note the two windows span six periods, 130 ms: three answers from after the pluck
// are in by 200 ms.
//
// The reading is the mean of the last three answers while they lie within 3 cents of each other,
// which steadies it against hiss; any larger move shows at once.
//
// A note is reported only while the signal is loud enough and periodic enough, with hysteresis:
// it appears at -60 dBFS and a normalised dip below 0.15, and stays down to -66 dBFS and 0.3, so
// silence and noise show no note and a decaying note does not flicker.
namespace amp
{

class PitchDetector
{
public:
    static constexpr double lowestHz = 40.0;
    static constexpr double highestHz = 1500.0;
    static constexpr double lowestAnalysisRate = 11025.0;

    struct Estimate
    {
        bool pitched = false;    // a note is present
        double frequency = 0;    // Hz, when pitched
        double level = 0;        // RMS of the analysed stretch, full scale 1
        double aperiodicity = 1; // YIN's normalised dip, 0 for a perfectly periodic signal
    };

    // Allocates the history and the scratch for a host rate; forgets everything heard.
    void prepare(double hostRate);
    void reset() noexcept;

    // Host-rate samples, oldest first.
    void push(const float* samples, int n) noexcept;

    // The note in the latest samples.
    Estimate analyse() noexcept;

    double getAnalysisRate() const noexcept { return analysisRate; }
    int getDecimation() const noexcept { return decimation; }

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double s1 = 0, s2 = 0;
        double process(double x) noexcept;
    };

    // Copies the latest n analysis-rate samples into `latest`, oldest first.
    void copyLatest(int n) noexcept;
    double coarsePeriod(int maxLag, int minLag, int span, double& aperiodicity) noexcept;
    double fundamentalFrequency(double coarseHz) noexcept;

    double analysisRate = lowestAnalysisRate;
    int decimation = 1;
    int phaseOfDecimation = 0;
    Biquad lowPass1, lowPass2;
    std::vector<double> history; // analysis-rate samples, circular
    std::size_t historyMask = 0;
    std::size_t written = 0;
    std::vector<double> latest;
    std::vector<double> difference;
    std::vector<double> window;
    int windowLength = 0;
    bool pitched = false;
    double recent[3] = {}; // the last answers, newest first; 0 where there is none
};

} // namespace amp

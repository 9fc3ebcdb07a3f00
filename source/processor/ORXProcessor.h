#pragma once

#include "CabinetStage.h"
#include "ParameterTable.h"
#include "amp/Engine.h"
#include "amp/Parameters.h"
#include "amp/StereoEnergy.h"
#include "amp/StereoOutputStage.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <mutex>

// The ORX640 plug-in: a mono guitar in, a stereo amplifier out.
//
// Owns the parameters and every signal-processing stage, and drives them from the host's block
// callback: each host block is cut into chunks of at most the prepared block size; each chunk is
// oversampled eight times around the mono amplifier engine and the stereo energy stage, brought
// back to the host rate, passed through the cabinet and the stereo output stage, faded for
// cabinet changes and the power switch, and written to the host. Along the way it publishes the
// input and output peaks and a decimated copy of the output for the editor's meters and scope.
class ORXProcessor : public juce::AudioProcessor
{
public:
    static constexpr int scopeSize = 512;
    // Output samples per scope value.
    static constexpr int scopeDecimationFactor = 16;
    // The running scope count wraps here, a multiple of the ring size, so that it can run for
    // years without overflowing while count modulo 512 still names the next slot.
    static constexpr int scopeCountWrap = scopeSize * (1 << 21);

    // The four cabinet responses in slot order, by original file name.
    static constexpr const std::array<const char*, 4>& files = CabinetStage::files;

    ORXProcessor();
    ~ORXProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Parameters and voices.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();
    // Current plain value of a parameter by ID; an unknown ID reads 0, a non-finite value reads
    // 0 (-18 for "master").
    float value(const char* id) const noexcept;
    // Writes one parameter as a user gesture, notifying the host.
    void set(const char* id, float plainValue);
    // All parameters as the engine's sanitised record.
    amp::Parameters parameters() const noexcept;
    static const char* voiceName(int index) noexcept;

    // Sound files: the same bytes as the host's state chunk.
    bool savePreset(const juce::File& file);
    bool loadPreset(const juce::File& file);

    // The user cabinet, on the message thread. Loading a response turns "User cabinet" on; a file
    // that cannot be a cabinet changes nothing and gives the reason in one line.
    bool loadUserCabinet(const juce::File& file, juce::String& error);
    void loadUserCabinet(orx::UserImpulse impulse);
    // Forgets the user response and turns "User cabinet" off.
    void clearUserCabinet();
    // A response is made ready to play in the background (the cabinet before it plays on
    // meanwhile): waits until it is, for offline rendering; false after the timeout.
    bool waitForUserCabinet(int timeoutMilliseconds = 30000);
    // The loaded user response's file name; empty when none is loaded.
    juce::String getUserCabinetName() const;
    // What the cabinet area shows: the user response's name while it plays (or is about to),
    // else the "cab" choice's name.
    juce::String getCabinetDisplayName() const;
    // Why the user cabinet saved with the last restored state could not be used; empty when it
    // could, or when the state had none.
    juce::String getUserCabinetProblem() const;

    // Read-only views of the driver's state, for the tests and the renderer.
    int getChunkSize() const noexcept { return chunkSize; }
    double getHostRate() const noexcept { return hostRate; }
    int getActiveCab() const noexcept { return cabinet.getActive(); }
    float getCabFade() const noexcept { return cabinet.getFade(); }
    float getPowerFade() const noexcept { return powerFade; }
    float getWidthFade() const noexcept { return widthFade; }
    int getScopeWriteCount() const noexcept { return scopeWriteCount; }
    const amp::Engine& getEngine() const noexcept { return engine; }
    const std::array<juce::dsp::Convolution, 4>& getCabinets() const noexcept { return cabinet.getBuiltIns(); }
    const CabinetStage& getCabinetStage() const noexcept { return cabinet; }
    // The latency this processor reports for a host rate and block size.
    int computeLatency() const noexcept;
    // Level trim of a cabinet slot after convolution, as a linear factor.
    static float cabinetTrim(int slot) noexcept;

    // Starts the scope count elsewhere, to exercise its wrap-around.
    void setScopeWriteCountForTesting(int count) noexcept;

    juce::AudioProcessorValueTreeState parameterTree;
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::array<std::atomic<float>, scopeSize> scope;
    std::atomic<int> scopePosition { 0 };

private:
    float valueAt(orx::Param p) const noexcept;
    int requestedCabinet() const noexcept;
    void writeIntoEngine(const amp::Parameters& p) noexcept;
    void announceParameters();
    void setUserCabinetSwitch(bool on);

    std::array<std::atomic<float>*, orx::numParameters> rawParameters {};
    amp::Engine engine;
    amp::StereoEnergy stereoEnergy;
    amp::StereoOutputStage outputStage;
    juce::dsp::Oversampling<float> oversampler;
    CabinetStage cabinet;
    mutable std::mutex problemLock;
    juce::String userCabinetProblem;
    juce::AudioBuffer<float> workBuffer;
    double hostRate = 48000.0;
    int chunkSize = 128;
    int scopeDecimation = 0;
    float powerFade = 1.0f;
    float widthFade = 0.0f;
    int scopeWriteCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ORXProcessor)
};

#pragma once

#include "CabinetStage.h"
#include "ControlThread.h"
#include "HostControllerLink.h"
#include "HostValueEcho.h"
#include "MidiControl.h"
#include "SoundList.h"
#include "SoundSettings.h"
#include "SoundSwitch.h"
#include "ParameterTable.h"
#include "TunerAnalyser.h"
#include "amp/Engine.h"
#include "amp/InputLevel.h"
#include "amp/NoiseGate.h"
#include "amp/OversampledAmp.h"
#include "amp/Parameters.h"
#include "amp/Quality.h"
#include "amp/StereoOutputStage.h"
#include "amp/TunerReading.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

// The ORX640 plug-in: a mono guitar in, a stereo amplifier out.
//
// Owns the parameters and every signal-processing stage, and drives them from the host's block
// callback: each host block is cut into chunks of at most the prepared block size; each chunk
// passes the live rig at the host rate (input level, a copy to the tuner, noise gate), goes
// through the amplifier (oversampled four, eight or sixteen times as "Quality" says, around the
// mono engine and the stereo energy stage) back to the host rate, through the cabinet and the
// stereo output stage, is faded for cabinet and quality changes, the power switch and muting
// while tuning, and written to the host. Along the
// way it publishes the input and output peaks, the gate's gain reduction and a decimated copy of
// the output for the editor's meters and scope.
//
// With the live rig at its defaults (input 0 dB, gate "Off", no muting) its stages are switched
// out and the output is bit for bit what it was before they existed.
class ORXProcessor : public juce::AudioProcessor,
                     private juce::AudioProcessorValueTreeState::Listener,
                     private juce::AsyncUpdater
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
    // The framework's VST3 controller registers here; it is linked so that the plug-in can tell it
    // of values on a host's thread (HostControllerLink).
    void addListener(juce::AudioProcessorListener* listener) override;
    void removeListener(juce::AudioProcessorListener* listener) override;

    // Parameters and voices.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();
    // Current plain value of a parameter by ID; an unknown ID reads 0, a non-finite value reads
    // 0 (-18 for "master"; a live-rig parameter reads its default).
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

    // The sound list and MIDI control. A program change n plays entry n of the list; selectSound
    // does the same from the editor. A sound file is read and its cabinet made ready on the
    // plug-in's control thread while the sound before it plays on; then the output fades out, the
    // new sound takes over and the output fades back in, as for a cabinet switch. An index past
    // the end of the list changes nothing. Any thread but the audio thread.
    SoundList& getSoundList() noexcept { return soundList; }
    MidiControl& getMidiControl() noexcept { return midiControl; }
    void selectSound(int index);
    // The list entry that plays (or is about to), or -1 when the sound that plays was not chosen
    // from the list (a restored state, knobs moved since do not count).
    int getCurrentSound() const noexcept { return currentSound.load(); }
    // The name of the sound that plays: the list entry's, else the sound file's loaded last, else
    // empty.
    juce::String getCurrentSoundName() const;
    // Why the sound chosen last from the list could not be loaded; empty when it could.
    juce::String getSoundProblem() const;

    // What the sound bar names: the entry the sound that plays came from (a factory voice, a file
    // of the sound list or a sound file loaded from elsewhere), and whether anything a sound holds
    // differs from it now; "Unsaved sound" when it came from no entry (a restored state that
    // matches none). The parameters a sound does not hold (the tuner's, the quality) and the MIDI
    // rig never make it edited. A sound that has become exactly a factory voice (a host's preset,
    // knobs turned onto it) is named after it from then on. Any thread but the audio thread.
    struct SoundName
    {
        juce::String name;
        bool edited = false;
        bool known = false;
    };
    static constexpr const char* unsavedSoundName = "Unsaved sound";
    SoundName getSoundName();
    // The sound that plays, with its user response and origin. Any thread but the audio thread.
    orx::SoundSettings getSoundSettings() const;
    // Takes the parts of `settings` that `parts` marks (parameters, user response, origin): what
    // the editor's history steps back and forth with. Values that already hold are not written
    // again. Message thread.
    void applySoundSettings(const orx::SoundSettings& settings, const orx::SoundParts& parts);
    // True while the processor writes parameters itself on the calling thread (a program, a
    // controller, a step of the editor's history, the user cabinet's switch): the gestures these
    // writes make are not a user's.
    static bool isWritingItself() noexcept;
    // True while a sound or an A/B switch that was asked for has not taken over yet.
    bool isSoundPending() const noexcept;

    // A/B: two whole sounds, one playing, the other kept aside. switchCompare plays the other one,
    // with the fade of a sound switch (the first switch finds a copy of the one that plays);
    // copyCompare ("A -> B") makes the other side a copy of the one that plays. Both sides travel
    // in the host's state, never in a sound file. Any thread but the audio thread.
    int getCompareSlot() const noexcept { return compareSlot.load(); }
    void switchCompare();
    void copyCompare();
    std::optional<orx::SoundSettings> getCompareOther() const;
    void setCompareOther(std::optional<orx::SoundSettings> other);
    // Waits until every sound asked for plays (offline rendering, tests); false after the timeout.
    // While the plug-in is not prepared a sound chosen loads at once, without a fade.
    bool waitForSound(int timeoutMilliseconds = 30000);
    // How often the control thread was woken, for the tests: the audio thread wakes it at most once
    // a block, and only for a block that left it work.
    std::uint64_t getControlWakeCount() const noexcept { return controlThread.wakeCount(); }
    float getSoundFade() const noexcept { return soundSwitch.getFade(); }

    // The tuner. The editor calls getTuner().startWatching() when it shows the tuner and
    // stopWatching() when it hides it (or closes), and reads getTunerReading() from its timer on
    // the message thread; the analysis runs only while watched. With "Mute while tuning" on, the
    // output fades out while the tuner is watched and back in when it is hidden.
    TunerAnalyser& getTuner() noexcept { return tuner; }
    // The latest reading at the "Tuner reference" pitch; not valid while no note is heard or no one
    // watches. Any thread but the audio thread.
    amp::TunerReading getTunerReading() const noexcept;
    // True while the output is muted (or fading) for tuning; any thread.
    bool isMutedForTuning() const noexcept { return mutedForTuning.load(std::memory_order_relaxed); }

    // Read-only views of the driver's state, for the tests and the renderer.
    int getChunkSize() const noexcept { return chunkSize; }
    double getHostRate() const noexcept { return hostRate; }
    int getActiveCab() const noexcept { return cabinet.getActive(); }
    float getCabFade() const noexcept { return cabinet.getFade(); }
    float getPowerFade() const noexcept { return powerFade; }
    float getWidthFade() const noexcept { return widthFade; }
    float getMuteFade() const noexcept { return muteFade; }
    const amp::InputLevel& getInputLevel() const noexcept { return inputLevel; }
    const amp::NoiseGate& getNoiseGate() const noexcept { return noiseGate; }
    int getScopeWriteCount() const noexcept { return scopeWriteCount; }
    // The engine of the quality that plays.
    const amp::Engine& getEngine() const noexcept { return amps[static_cast<std::size_t>(activeQuality)].getEngine(); }
    const amp::StereoEnergy& getStereoEnergy() const noexcept
    {
        return amps[static_cast<std::size_t>(activeQuality)].getStereoEnergy();
    }
    // The quality the "Quality" parameter asks for, and the one that plays (they differ while a
    // switch fades); the fade of a quality switch.
    amp::Quality getRequestedQuality() const noexcept;
    amp::Quality getPlayingQuality() const noexcept { return static_cast<amp::Quality>(playingQuality.load()); }
    float getQualityFade() const noexcept { return qualityFade; }
    // The length of a built-in cabinet's response at the prepared rate (slot 0 to 3); 0 when it did
    // not load.
    int getBuiltInCabinetLength(int slot) const noexcept { return cabinet.builtInLength(slot); }
    // The latency this processor reports at the prepared host rate, for the requested quality or
    // for a given one.
    int computeLatency() const noexcept;
    int computeLatency(amp::Quality quality) const noexcept;
    // Level trim of a cabinet slot after convolution, as a linear factor.
    static float cabinetTrim(int slot) noexcept;

    // Starts the scope count elsewhere, to exercise its wrap-around.
    void setScopeWriteCountForTesting(int count) noexcept;

    juce::AudioProcessorValueTreeState parameterTree;
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    // How far the noise gate turned the guitar down in the last host block, in dB: 0 while open
    // (or "Off"), 100 when shut; the deepest point of the block.
    std::atomic<float> gateReduction { 0.0f };
    std::array<std::atomic<float>, scopeSize> scope;
    std::atomic<int> scopePosition { 0 };

private:
    // A state read and checked, ready to take over.
    struct ParsedState
    {
        juce::ValueTree parameters;
        std::optional<orx::UserImpulse> impulse;
        juce::String impulseProblem;
        std::unique_ptr<juce::XmlElement> midi;
        std::unique_ptr<juce::XmlElement> compare;
    };
    bool parseState(const void* data, int sizeInBytes, ParsedState& result) const;
    void keepQuality(ParsedState& state) const;
    // The parameters (and the reason a user cabinet could not be used) of a parsed state.
    void takeParameters(ParsedState& state);
    // The state's bytes; a sound file leaves out A/B.
    void writeState(juce::MemoryBlock& destData, bool withCompare);

    // Sound settings and origins.
    orx::ParameterValues currentValues() const noexcept;
    // What the parameters hold after taking `value` (hundredths, steps).
    float settled(int index, float value) const;
    orx::ParameterValues valuesOf(const juce::ValueTree& parameters) const;
    juce::ValueTree treeOf(const orx::ParameterValues& values) const;
    orx::SoundOrigin factoryOrigin(int voice) const;
    // The sound in `file` as it reads from there, and the sound that plays now as that file's.
    std::optional<orx::SoundOrigin> fileOrigin(const juce::File& file, int listIndex, const juce::String& name) const;
    orx::SoundOrigin fileOriginNow(const juce::File& file, int listIndex, const juce::String& name,
                                   std::shared_ptr<const orx::UserImpulse> impulse) const;
    std::optional<orx::SoundOrigin> matchingFactoryVoice(const orx::ParameterValues& values,
                                                         const orx::UserImpulse* impulse) const;
    // The list entry that holds exactly this sound, or an unknown origin.
    orx::SoundOrigin findOrigin(const orx::ParameterValues& values,
                                const std::shared_ptr<const orx::UserImpulse>& impulse) const;
    void setOrigin(orx::SoundOrigin newOrigin);
    void writeParameters(const orx::ParameterValues& values, const std::array<bool, orx::numParameters>& which);
    void takeCompare(const juce::XmlElement* element);
    void carryOutCompareSwitch();
    void wakeControlThread() noexcept;

    // The control thread's work: controller values, sounds asked for, the host's hearing of the
    // MIDI rig and the latency, the sound folder. Returns how long the thread may rest unless woken.
    int controlTick();
    void applyControllerValues();
    void loadSound(int index);

    float valueAt(orx::Param p) const noexcept;
    int requestedCabinet() const noexcept;

    // What the signal path is set up for: the amplifier's record, the cabinet, the quality, the
    // power switch, the input level and muting for the tuner (what glides or fades toward a value).
    struct Setup
    {
        amp::Parameters amplifier;
        int cabinet = 0;
        int quality = 0;
        bool power = true;
        float input = 0.0f;
        bool muted = false;
    };
    // Whether "Mute while tuning" silences the output now.
    bool mutedNow() const noexcept;
    Setup setupNow() const noexcept;
    static bool sameSetup(const Setup& a, const Setup& b) noexcept;
    // The first block after a preparation: whatever was written since (a host's controls, a
    // restored state, a program, a user cabinet built meanwhile) plays from the first sample, every
    // stage set up for it as the preparation would have, without gliding or fading to it. With
    // nothing new since, nothing changes. Audio thread; allocates nothing.
    void startFromTheValuesNow() noexcept;
    // The quality change reaches the host from the message thread.
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;
    void announceParameters();
    void setUserCabinetSwitch(bool on);
    // The host's controller when the calling thread is a host's own (not the plug-in's message
    // thread, its control thread or a thread inside a block) and the controller can be told there;
    // empty otherwise.
    std::shared_ptr<HostController> controllerOnHostThread() const;
    // The program change told to the host's controller inside the host's call.
    void setProgramTellingHost(int index, HostController& controller);
    // The same for the host echo's answers, never on the thread that played the last block: a
    // host's automation reaches the parameters there before the block starts.
    std::shared_ptr<HostController> controllerForAnswers() const;
    // At the end of an LV2 block: the framework's buffer back at the prepared length, so that a
    // longer block never makes it reallocate.
    void keepPreparedLength(juce::AudioBuffer<float>& buffer) const noexcept;
    // What selecting factory voice `index` writes, told to the host as the framework tells it.
    void writeProgram(int index);

    std::array<std::atomic<float>*, orx::numParameters> rawParameters {};
    // The amplifier at each quality, all prepared, so that a switch allocates nothing: the audio
    // thread runs the one at `activeQuality` (its own), fades out when another is asked for,
    // clears that one and fades it in.
    std::array<amp::OversampledAmp, amp::numQualities> amps { amp::OversampledAmp(amp::Quality::eco),
                                                              amp::OversampledAmp(amp::Quality::standard),
                                                              amp::OversampledAmp(amp::Quality::high) };
    int activeQuality = static_cast<int>(amp::Quality::standard);
    float qualityFade = 1.0f;
    std::atomic<int> playingQuality { static_cast<int>(amp::Quality::standard) };
    // The quality whose latency the host was last told, and the thread that played the last block.
    std::atomic<int> latencyQuality { static_cast<int>(amp::Quality::standard) };
    std::atomic<std::thread::id> audioThread {};
    // Between prepareToPlay and releaseResources: blocks may come on any thread.
    std::atomic<bool> prepared { false };
    // The audio thread's own: the quality it last woke the control thread for, until the latency
    // follows it (-1 then), so that a new quality wakes it once.
    int qualityWokenFor = -1;
    amp::StereoOutputStage outputStage;
    CabinetStage cabinet;
    mutable std::mutex problemLock;
    juce::String userCabinetProblem;
    juce::AudioBuffer<float> workBuffer;
    amp::InputLevel inputLevel;
    amp::NoiseGate noiseGate;
    TunerAnalyser tuner;
    double hostRate = 48000.0;
    int chunkSize = 128;
    int scopeDecimation = 0;
    float powerFade = 1.0f;
    float widthFade = 0.0f;
    float muteFade = 1.0f;
    std::atomic<bool> mutedForTuning { false };
    // What the last preparation set up, and whether a block has played since.
    Setup preparedSetup;
    bool firstBlockPending = false;
    int scopeWriteCount = 0;

    // Sounds and MIDI.
    SoundList soundList;
    MidiControl midiControl { [this] { wakeControlThread(); } };
    std::atomic<int> requestedSound { -1 };
    std::atomic<bool> loadingSound { false };
    std::atomic<int> currentSound { -1 };
    orx::SoundOrigin origin;       // guarded by problemLock
    juce::String soundProblem;     // guarded by problemLock
    SoundSwitch soundSwitch;
    // A/B: the side that plays and the other side's sound (guarded by compareLock).
    std::atomic<int> compareSlot { 0 };
    std::atomic<bool> compareRequested { false };
    mutable std::mutex compareLock;
    std::optional<orx::SoundSettings> compareOther;
    juce::uint32 lastFolderRefresh = 0;
    // The MIDI rig as the host last heard of it: a binding learnt or a channel chosen since makes
    // the host's project changed. A restore is what the host itself asked for.
    std::atomic<int> midiVersionHeard { 0 };
    std::atomic<bool> restoringMidi { false };
    // Sounds chosen while the plug-in is not prepared load on the caller's thread, one at a time.
    std::mutex restingLoadLock;
    // The framework's VST3 controller, when one has registered.
    HostControllerLink controllerLink { *this };
    // After the parameters: tells the host, with the next block, what a parameter took when it wrote
    // something else.
    HostValueEcho hostValueEcho { *this, [this] { return controllerForAnswers(); } };
    // Last: started once everything it works on exists, stopped before any of it goes.
    ControlThread controlThread { [this] { return controlTick(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ORXProcessor)
};

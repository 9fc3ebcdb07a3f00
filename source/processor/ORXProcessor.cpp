#include "ORXProcessor.h"

#include "CompareState.h"
#include "FactoryVoices.h"
#include "HostParameters.h"
#include "SavedState.h"

#include "amp/InputLimit.h"
#include "amp/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace
{

using orx::factoryVoices;
using orx::Param;

constexpr double fadeSeconds = 0.01; // power, cabinet, quality and width fades

// The plug-in's control thread, and a thread inside a block.
thread_local bool onControlThread = false;
thread_local bool inBlock = false;

// A thread the host has created, prepared, released, saved or restored the plug-in from: its own
// thread for setting plug-ins up, never the one that plays (a host that keeps to its format's
// threads makes those calls on its user-interface thread, where it also talks to the controller).
thread_local bool hostSetsUpHere = false;

// Writes the processor makes itself, on this thread (see isWritingItself).
thread_local int ownWrites = 0;
struct OwnWrites
{
    OwnWrites() noexcept { ++ownWrites; }
    ~OwnWrites() { --ownWrites; }
    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;
};

int clampInt(int v, int low, int high) noexcept
{
    return v < low ? low : (v > high ? high : v);
}

// Truncation toward zero of a parameter value, without undefined behaviour for values that do
// not fit an int.
int truncateToInt(float v) noexcept
{
    if (!(v > -1.0e6f && v < 1.0e6f))
        return v > 0.0f ? 1000000 : (v < 0.0f ? -1000000 : 0);
    return static_cast<int>(v);
}


} // namespace

//==============================================================================
ORXProcessor::ORXProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Guitar", juce::AudioChannelSet::mono(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree(*this, nullptr, juce::Identifier("ORX640"), layout())
{
    hostSetsUpHere = true;
    for (int i = 0; i < orx::numParameters; ++i)
        rawParameters[static_cast<std::size_t>(i)] =
            parameterTree.getRawParameterValue(orx::parameterTable[static_cast<std::size_t>(i)].id);

    for (auto& slot : scope)
        slot.store(0.0f);

    // Hosts read the latency before they prepare the plug-in; report the one for the default
    // rate and block size now so that the first reading is already right.
    outputStage.prepare(hostRate, chunkSize);
    latencyQuality.store(static_cast<int>(getRequestedQuality()));
    setLatencySamples(computeLatency());
    parameterTree.addParameterListener(orx::info(Param::quality).id, this);
}

ORXProcessor::~ORXProcessor()
{
    parameterTree.removeParameterListener(orx::info(Param::quality).id, this);
    cancelPendingUpdate();
}

//==============================================================================
namespace
{
// The live rig's parameters show their unit to the host, and the gate's lowest value reads "Off".
// The amplifier's parameters keep the plain numbers they have always shown.
juce::AudioParameterFloatAttributes liveRigAttributes(const orx::ParameterInfo& p)
{
    const float offValue = p.minimum;
    const bool hasOff = p.offAtMinimum;
    return juce::AudioParameterFloatAttributes()
        .withLabel(p.unit)
        .withStringFromValueFunction([offValue, hasOff](float value, int) {
            if (hasOff && value <= offValue)
                return juce::String("Off");
            return juce::String(value, 2);
        })
        .withValueFromStringFunction([offValue, hasOff](const juce::String& text) {
            if (hasOff && text.trim().equalsIgnoreCase("Off"))
                return offValue;
            return text.getFloatValue();
        });
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ORXProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    int position = 0;
    for (const auto& p : orx::parameterTable)
    {
        const bool liveRig = position++ >= orx::firstLiveRigParameter;
        const juce::ParameterID id { p.id, 1 };
        switch (p.kind)
        {
        case orx::ParamKind::choice:
        {
            juce::StringArray items;
            if (std::strcmp(p.id, "voice") == 0)
                for (auto* name : orx::voiceNames)
                    items.add(name);
            else if (std::strcmp(p.id, "quality") == 0)
                for (auto* name : orx::qualityNames)
                    items.add(name);
            else
                for (auto* name : orx::cabinetNames)
                    items.add(name);
            const bool automatable = orx::isAutomatable(static_cast<Param>(position - 1));
            result.add(std::make_unique<ChoiceParameter>(
                id, p.name, items, static_cast<int>(p.defaultValue),
                juce::AudioParameterChoiceAttributes().withAutomatable(automatable)));
            break;
        }
        case orx::ParamKind::floating:
            if (liveRig)
                result.add(std::make_unique<FloatParameter>(id, p.name, p.minimum, p.maximum, orx::floatInterval,
                                                            p.defaultValue, liveRigAttributes(p)));
            else
                result.add(std::make_unique<FloatParameter>(id, p.name, p.minimum, p.maximum, orx::floatInterval,
                                                            p.defaultValue));
            break;
        case orx::ParamKind::toggle:
            result.add(std::make_unique<OnOffParameter>(id, p.name, p.defaultValue > 0.5f));
            break;
        }
    }
    return result;
}

float ORXProcessor::valueAt(orx::Param p) const noexcept
{
    const auto* raw = rawParameters[static_cast<std::size_t>(orx::index(p))];
    const float v = raw != nullptr ? raw->load() : 0.0f;
    if (!std::isfinite(v))
    {
        if (orx::index(p) >= orx::firstLiveRigParameter)
            return orx::info(p).defaultValue;
        return p == Param::master ? -18.0f : 0.0f;
    }
    return v;
}

float ORXProcessor::value(const char* id) const noexcept
{
    if (id == nullptr)
        return 0.0f;
    for (int i = 0; i < orx::numParameters; ++i)
        if (std::strcmp(id, orx::parameterTable[static_cast<std::size_t>(i)].id) == 0)
            return valueAt(static_cast<Param>(i));
    return 0.0f;
}

void ORXProcessor::set(const char* id, float plainValue)
{
    // Only the table's IDs name a parameter; anything else is ignored rather than dereferenced.
    auto* parameter = id != nullptr ? parameterTree.getParameter(id) : nullptr;
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
    parameter->endChangeGesture();
}

amp::Parameters ORXProcessor::parameters() const noexcept
{
    // Read in the order voice, gain, bass, mid, treble, master, asymmetry, memory, sustain, wall,
    // width, color, cab; by position, so the audio thread never compares strings.
    const float voice = valueAt(Param::voice);
    amp::Parameters p;
    p.gain = valueAt(Param::gain);
    p.bass = valueAt(Param::bass);
    p.mid = valueAt(Param::mid);
    p.treble = valueAt(Param::treble);
    p.master = valueAt(Param::master);
    p.asymmetry = valueAt(Param::asymmetry);
    p.memory = valueAt(Param::memory);
    p.sustain = valueAt(Param::sustain);
    p.wall = valueAt(Param::wall);
    p.width = valueAt(Param::width);
    p.color = valueAt(Param::color);
    const int voiceIndex = clampInt(truncateToInt(voice), 0, 3);
    p.voice = orx::voiceCodes[static_cast<std::size_t>(voiceIndex)];
    p.builtInFilter = truncateToInt(valueAt(Param::cab)) == orx::originalFilterChoice;
    return amp::sanitize(p);
}

amp::TunerReading ORXProcessor::getTunerReading() const noexcept
{
    return tuner.getReading(static_cast<double>(valueAt(Param::tunerRef)));
}

const char* ORXProcessor::voiceName(int index) noexcept
{
    return orx::voiceNames[static_cast<std::size_t>(clampInt(index, 0, 3))];
}

//==============================================================================
const juce::String ORXProcessor::getName() const
{
    return "ORX640";
}

double ORXProcessor::getTailLengthSeconds() const
{
    return 1.0;
}

bool ORXProcessor::acceptsMidi() const
{
    return true;
}

bool ORXProcessor::producesMidi() const
{
    return false;
}

bool ORXProcessor::hasEditor() const
{
    return true;
}

int ORXProcessor::getNumPrograms()
{
    return static_cast<int>(orx::voiceNames.size());
}

int ORXProcessor::getCurrentProgram()
{
    return truncateToInt(value("voice"));
}

bool ORXProcessor::isWritingItself() noexcept
{
    return ownWrites > 0;
}

void ORXProcessor::addListener(juce::AudioProcessorListener* listener)
{
    juce::AudioProcessor::addListener(controllerLink.adopt(listener));
}

void ORXProcessor::removeListener(juce::AudioProcessorListener* listener)
{
    juce::AudioProcessor::removeListener(controllerLink.release(listener));
}

std::shared_ptr<HostController> ORXProcessor::controllerOnHostThread() const
{
    if (inBlock || onControlThread || juce::MessageManager::existsAndIsCurrentThread())
        return nullptr;
    return controllerLink.controller();
}

std::shared_ptr<HostController> ORXProcessor::controllerForAnswers() const
{
    // A host's automation reaches the parameters on the thread that plays before its block
    // starts, and that thread is known only from its first block on. So once the plug-in may play,
    // the controller is touched only on a thread the host has set the plug-in up from, the one it
    // also talks to the controller on (in a host that keeps to its format's threads, never the
    // one that plays).
    if (prepared.load(std::memory_order_relaxed) && !hostSetsUpHere)
        return nullptr;
    return controllerOnHostThread();
}

void ORXProcessor::setCurrentProgram(int index)
{
    if (auto controller = controllerOnHostThread())
        setProgramTellingHost(index, *controller);
    else
        writeProgram(index);
}

// On a host's thread the framework's wrapper would keep every value the program sets for the next
// block's output, where the host takes them over anything it writes meanwhile, and would tell it
// the program again from there. Instead the controller hears nothing of the writes, and each
// value the program changed is told to it and the host here, inside the host's call, as the
// wrapper does on its message thread.
void ORXProcessor::setProgramTellingHost(int index, HostController& controller)
{
    const auto& all = getParameters();
    std::array<float, orx::numParameters> before {};
    for (int i = 0; i < orx::numParameters; ++i)
        before[static_cast<std::size_t>(i)] = all[i]->getValue();
    {
        const HostControllerLink::Quiet quiet;
        writeProgram(index);
    }
    // Each value is read as it is told: a state the host restores from inside one of these edits
    // is what the rest tell.
    for (int i = 0; i < orx::numParameters; ++i)
    {
        const float now = all[i]->getValue();
        if (now != before[static_cast<std::size_t>(i)])
            controller.tellEdit(i, now);
    }
    controller.showProgram(getCurrentProgram());
}

void ORXProcessor::writeProgram(int index)
{
    const OwnWrites own;
    const int k = clampInt(index, 0, 3);
    set("voice", static_cast<float>(k));
    for (const auto& row : factoryVoices)
        set(orx::info(row.param).id, row.values[static_cast<std::size_t>(k)]);
    setOrigin(factoryOrigin(k));
    // Hosts refresh their copies of the parameter values only when told a program changed.
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

const juce::String ORXProcessor::getProgramName(int index)
{
    return voiceName(index);
}

void ORXProcessor::changeProgramName(int, const juce::String&)
{
}

bool ORXProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [](const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    return monoOrStereo(in) && monoOrStereo(out);
}

//==============================================================================
float ORXProcessor::cabinetTrim(int slot) noexcept
{
    return CabinetStage::trim(slot);
}

int ORXProcessor::requestedCabinet() const noexcept
{
    if (valueAt(Param::usercab) > 0.5f && cabinet.hasUserImpulse())
        return CabinetStage::userCabinet;
    return clampInt(truncateToInt(valueAt(Param::cab)), 0, 5);
}

amp::Quality ORXProcessor::getRequestedQuality() const noexcept
{
    return static_cast<amp::Quality>(clampInt(truncateToInt(valueAt(Param::quality)), 0, amp::numQualities - 1));
}

int ORXProcessor::computeLatency() const noexcept
{
    return computeLatency(getRequestedQuality());
}

int ORXProcessor::computeLatency(amp::Quality quality) const noexcept
{
    const auto& amplifier = amps[static_cast<std::size_t>(quality)];
    const double total = static_cast<double>(amplifier.getLatencyInSamples()) +
                         static_cast<double>(outputStage.getOversamplerLatency()) +
                         static_cast<double>(outputStage.getLookAheadLength()) / 4.0;
    return static_cast<int>(std::ceil(total));
}

// The thread a quality arrives on decides where the latency is set:
// - the thread that played the last block (an LV2 host's patch:Set comes with it) or the control
//   thread (a MIDI controller): the control thread notices the change (the next block wakes it for
//   it, or it made the change itself; else its look once a second) and asks the message thread to
//   set it;
// - the message thread (the editor; a host whose thread it is): once the call that chose it has
//   returned;
// - any other thread, a host's own (its controller or a restore, where the framework runs a
//   message thread of its own): there and then, since the host reads the latency on that thread;
//   the framework tells the host of the change later, from its message thread.
void ORXProcessor::parameterChanged(const juce::String&, float)
{
    if (onControlThread || std::this_thread::get_id() == audioThread.load(std::memory_order_relaxed))
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
    else
        handleAsyncUpdate();
}

void ORXProcessor::handleAsyncUpdate()
{
    latencyQuality.store(static_cast<int>(getRequestedQuality()));
    setLatencySamples(computeLatency());
}

// Tells everyone listening to the parameters (the host's side of the plug-in, the editor) every
// parameter's current value, changed or not. The framework's LV2 side passes a value on to the host
// only when it hears of it, and the framework's restore writes only the parameters whose value
// changed, so without this a host would keep whatever it believed before for the rest.
void ORXProcessor::announceParameters()
{
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

void ORXProcessor::setScopeWriteCountForTesting(int count) noexcept
{
    scopeWriteCount = count;
}

//==============================================================================
void ORXProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hostSetsUpHere = true;
    // Read before any stage is set up: a value written while preparing differs from it, and the
    // first block sets the stages up for it.
    preparedSetup = setupNow();
    firstBlockPending = true;
    prepared.store(true);

    chunkSize = std::max(1, maximumExpectedSamplesPerBlock);
    hostRate = sampleRate;

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != chunkSize)
        workBuffer.setSize(2, chunkSize);

    cabinet.prepare(sampleRate, chunkSize, requestedCabinet());

    // Every quality is prepared, so that a switch while playing allocates nothing; the one asked
    // for plays from the start, with the built-in filter as the cabinet that plays has it.
    auto record = parameters();
    record.builtInFilter = cabinet.getActive() == orx::originalFilterChoice;
    for (auto& amplifier : amps)
    {
        amplifier.setParameters(record);
        amplifier.prepare(sampleRate, chunkSize);
    }
    activeQuality = static_cast<int>(getRequestedQuality());
    playingQuality.store(activeQuality);
    qualityFade = 1.0f;

    outputStage.prepare(sampleRate, chunkSize);

    powerFade = valueAt(Param::power) > 0.5f ? 1.0f : 0.0f;
    widthFade = 0.0f;

    inputLevel.setDecibels(valueAt(Param::input));
    inputLevel.prepare(sampleRate);
    noiseGate.prepare(sampleRate);
    noiseGate.setThreshold(valueAt(Param::gate));
    tuner.prepare(sampleRate);
    muteFade = mutedNow() ? 0.0f : 1.0f;
    mutedForTuning.store(muteFade < 1.0f);
    gateReduction.store(0.0f);
    soundSwitch.prepare(sampleRate, chunkSize);

    latencyQuality.store(activeQuality);
    setLatencySamples(computeLatency(static_cast<amp::Quality>(activeQuality)));

    // Sounds asked for and controllers moved are taken from now on.
    controlThread.resume();

    // An LV2 host knows nothing of the values a new instance starts with (the framework's LV2 side
    // neither answers a host's request for them nor announces them): announce them once, so the
    // host hears them with the first block it runs.
    if (wrapperType == wrapperType_LV2)
        announceParameters();
}

ORXProcessor::Setup ORXProcessor::setupNow() const noexcept
{
    Setup setup;
    setup.amplifier = parameters();
    setup.cabinet = requestedCabinet();
    setup.quality = static_cast<int>(getRequestedQuality());
    setup.power = valueAt(Param::power) > 0.5f;
    setup.input = valueAt(Param::input);
    setup.muted = mutedNow();
    return setup;
}

bool ORXProcessor::mutedNow() const noexcept
{
    return valueAt(Param::tunerMute) > 0.5f && tuner.isWatched();
}

bool ORXProcessor::sameSetup(const Setup& a, const Setup& b) noexcept
{
    using amp::onepole::sameBits;
    const auto& x = a.amplifier;
    const auto& y = b.amplifier;
    return sameBits(x.gain, y.gain) && sameBits(x.asymmetry, y.asymmetry) && sameBits(x.memory, y.memory) &&
           sameBits(x.bass, y.bass) && sameBits(x.mid, y.mid) && sameBits(x.treble, y.treble) &&
           sameBits(x.master, y.master) && sameBits(x.sustain, y.sustain) && sameBits(x.wall, y.wall) &&
           sameBits(x.width, y.width) && sameBits(x.color, y.color) && x.voice == y.voice &&
           x.builtInFilter == y.builtInFilter && a.cabinet == b.cabinet && a.quality == b.quality &&
           a.power == b.power && sameBits(a.input, b.input) && a.muted == b.muted;
}

void ORXProcessor::startFromTheValuesNow() noexcept
{
    // A cabinet chosen meanwhile, or a user response built meanwhile: the preparation already made
    // every built-in response ready, and a user response is built off this thread, so taking it is
    // a pointer's exchange.
    cabinet.jumpTo(requestedCabinet());
    if (sameSetup(setupNow(), preparedSetup))
        return;

    activeQuality = static_cast<int>(getRequestedQuality());
    playingQuality.store(activeQuality);
    qualityFade = 1.0f;
    auto record = parameters();
    record.builtInFilter = cabinet.getActive() == orx::originalFilterChoice;
    auto& amplifier = amps[static_cast<std::size_t>(activeQuality)];
    amplifier.setParameters(record);
    amplifier.settle();
    powerFade = valueAt(Param::power) > 0.5f ? 1.0f : 0.0f;
    widthFade = record.width > 0.0f ? 1.0f : 0.0f;
    inputLevel.setDecibels(valueAt(Param::input));
    inputLevel.reset();
    // The tuner opened meanwhile with "Mute while tuning" on: silent from the start.
    muteFade = mutedNow() ? 0.0f : 1.0f;
}

void ORXProcessor::releaseResources()
{
    hostSetsUpHere = true;
    // A released plug-in may lose its host's listeners at any moment: the control thread, which
    // tells them of sounds and controllers, rests until the next preparation.
    controlThread.pause();
    prepared.store(false);
    // What no block answered goes out from the message thread.
    hostValueEcho.processingStopped();
}

void ORXProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    inBlock = true;
    const struct BlockEnd
    {
        ~BlockEnd() { inBlock = false; }
    } blockEnd;

    // Program changes and controllers are left for the control thread; nothing goes out.
    bool controlWork = midiControl.readBlock(midi);
    midi.clear();
    // A quality chosen on this thread (an LV2 host's patch:Set) reaches the host's latency through
    // the control thread: woken once for each new choice.
    const int askedQuality = static_cast<int>(getRequestedQuality());
    if (askedQuality == latencyQuality.load(std::memory_order_relaxed))
        qualityWokenFor = -1;
    else if (askedQuality != qualityWokenFor)
    {
        qualityWokenFor = askedQuality;
        controlWork = true;
    }
    // One wake for the block, without a lock.
    if (controlWork)
        controlThread.wake();

    // A host that wrote a value the plug-in reads otherwise hears what it took, with this block.
    hostValueEcho.announce();

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples <= 0 || numChannels <= 0 || workBuffer.getNumSamples() < chunkSize)
    {
        // Nothing to do for an empty block; an unprepared processor answers with silence.
        if (numSamples > 0)
            buffer.clear();
        inputPeak.store(0.0f);
        outputPeak.store(0.0f);
        gateReduction.store(0.0f);
        return;
    }

    // Values written since the preparation play from this block's first sample.
    if (firstBlockPending)
    {
        firstBlockPending = false;
        startFromTheValuesNow();
    }

    const float powerTarget = valueAt(Param::power) > 0.5f ? 1.0f : 0.0f;
    const int totalOutputs = getTotalNumOutputChannels();
    // With the input bus disabled the buffer's first channel is not guitar signal.
    const bool hasInput = getTotalNumInputChannels() > 0;
    const float step = static_cast<float>(1.0 / (fadeSeconds * hostRate));
    float inPeak = 0.0f;
    float outPeak = 0.0f;

    // The live rig: read once per host block, by position.
    inputLevel.setDecibels(valueAt(Param::input));
    noiseGate.setThreshold(valueAt(Param::gate));
    const float muteTarget = mutedNow() ? 0.0f : 1.0f;
    const int wantedQuality = static_cast<int>(getRequestedQuality());
    float lowestGateGain = 1.0f;
    soundSwitch.beginBlock();

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min(numSamples - start, chunkSize);

        workBuffer.clear();
        float* work0 = workBuffer.getWritePointer(0);
        float* work1 = workBuffer.getWritePointer(1);
        if (hasInput)
        {
            const float* in = buffer.getReadPointer(0, start);
            for (int i = 0; i < n; ++i)
            {
                const float x = in[i];
                work0[i] = amp::admittedInput(x);
            }
        }

        // Input level (nothing at 0 dB), then the meter, the tuner's copy and the gate (nothing
        // while "Off").
        inputLevel.process(work0, n);
        for (int i = 0; i < n; ++i)
            inPeak = std::max(inPeak, std::fabs(work0[i]));
        tuner.write(work0, n);
        lowestGateGain = std::min(lowestGateGain, noiseGate.process(work0, n));

        // Cabinet switch: only once the previous cabinet has faded out completely.
        const float cabTarget = cabinet.beginChunk(requestedCabinet());

        auto p = parameters();
        p.builtInFilter = cabinet.getActive() == orx::originalFilterChoice;

        // Quality switch: once the output has faded out completely, the amplifier of the new
        // quality takes over from silence, and the cabinet and the output stage start afresh.
        if (wantedQuality != activeQuality && qualityFade == 0.0f)
        {
            activeQuality = wantedQuality;
            auto& next = amps[static_cast<std::size_t>(activeQuality)];
            next.setParameters(p);
            next.reset();
            cabinet.resetActive();
            outputStage.reset();
            playingQuality.store(activeQuality);
        }
        const float qualityTarget = wantedQuality == activeQuality ? 1.0f : 0.0f;

        auto& amplifier = amps[static_cast<std::size_t>(activeQuality)];
        amplifier.setParameters(p);
        amplifier.process(work0, work0, work1, n);

        juce::dsp::AudioBlock<float> block(workBuffer.getArrayOfWritePointers(), 2,
                                           static_cast<std::size_t>(n));
        cabinet.process(block);

        // A sound switch fades out, and back in only once the new sound's cabinet plays.
        const float soundTarget = soundSwitch.target(cabTarget);

        const float widthTarget = p.width > 0.0f ? 1.0f : 0.0f;
        for (int i = 0; i < n; ++i)
        {
            widthFade = amp::onepole::rampToward(widthFade, widthTarget, step);
            work1[i] = widthFade == 0.0f ? 0.0f : widthFade * work1[i];
        }

        outputStage.process(work0, work1, n);

        float* out0 = buffer.getWritePointer(0, start);
        float* out1 = numChannels >= 2 ? buffer.getWritePointer(1, start) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            const float cabFade = cabinet.advanceFade(cabTarget, step);
            powerFade = amp::onepole::rampToward(powerFade, powerTarget, step);
            muteFade = amp::onepole::rampToward(muteFade, muteTarget, step);
            const float soundFade = soundSwitch.advance(soundTarget, step);
            qualityFade = amp::onepole::rampToward(qualityFade, qualityTarget, step);
            // Unmuted and between sound and quality switches, the last factors are exactly 1: the
            // samples are those without muting and switching.
            const float l = work0[i] * cabFade * powerFade * muteFade * soundFade * qualityFade;
            const float r = work1[i] * cabFade * powerFade * muteFade * soundFade * qualityFade;
            out0[i] = totalOutputs == 1 ? (l + r) * 0.5f : l;
            if (out1 != nullptr)
                out1[i] = totalOutputs >= 2 ? r : 0.0f;
            outPeak = std::max(outPeak, std::max(std::fabs(l), std::fabs(r)));

            if (++scopeDecimation >= scopeDecimationFactor)
            {
                scopeDecimation = 0;
                scope[static_cast<std::size_t>(scopeWriteCount % scopeSize)].store((l + r) * 0.5f);
                scopeWriteCount = scopeWriteCount + 1 >= scopeCountWrap ? 0 : scopeWriteCount + 1;
                scopePosition.store(scopeWriteCount);
            }
        }
    }

    inputPeak.store(inPeak);
    outputPeak.store(outPeak);
    constexpr float shutReduction = 100.0f; // dB, what a shut gate reports
    gateReduction.store(lowestGateGain >= 1.0f
                            ? 0.0f
                            : std::min(shutReduction, -20.0f * std::log10(std::max(lowestGateGain, 1.0e-5f))));
    mutedForTuning.store(muteFade < 1.0f || muteTarget < 1.0f);
    soundSwitch.endBlock();
    if (wrapperType == wrapperType_LV2)
        keepPreparedLength(buffer);
}

// The framework's LV2 side sets its buffer to each block's length keeping its content, which
// reallocates on the audio thread whenever a block is longer than the one before (a host whose
// blocks vary, as hosts that split their cycles at automation points do). The buffer's channels
// were laid out for the prepared length, and shortening never moves them: set back to that
// length, the channels stay where they are, nothing is allocated, and no later block needs more
// room. Only when the layout is the one expected.
void ORXProcessor::keepPreparedLength(juce::AudioBuffer<float>& buffer) const noexcept
{
    const int channels = buffer.getNumChannels();
    if (buffer.getNumSamples() >= chunkSize || channels < 1)
        return;
    const auto stride = static_cast<std::ptrdiff_t>((static_cast<std::size_t>(chunkSize) + 3) & ~std::size_t { 3 });
    for (int c = 1; c < channels; ++c)
        if (buffer.getReadPointer(c) - buffer.getReadPointer(0) != stride * c)
            return;
    buffer.setSize(channels, chunkSize, false, false, true);
}

//==============================================================================
// The state is the parameter tree with a format version; a sound file holds the same bytes. The
// MIDI bindings and channel travel with it, but belong to the rig: only a host's restore takes
// them, loading a sound keeps the ones that are set.
void ORXProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    hostSetsUpHere = true;
    writeState(destData, true);
}

void ORXProcessor::writeState(juce::MemoryBlock& destData, bool withCompare)
{
    auto state = parameterTree.copyState();
    state.setProperty(orx::savedstate::productVersionId, orx::savedstate::currentVersion, nullptr);
    if (auto xml = state.createXml())
    {
        // A user cabinet travels inside the state, samples and all, as an element of its own.
        if (const auto impulse = cabinet.getUserImpulse())
            xml->addChildElement(impulse->toXml().release());
        xml->addChildElement(midiControl.toXml().release());
        // A/B only once it has been used: until then a state is what it always was.
        if (withCompare)
        {
            const std::lock_guard<std::mutex> guard(compareLock);
            if (compareOther)
                xml->addChildElement(orx::comparestate::toXml(compareSlot.load(), treeOf(compareOther->values),
                                                              compareOther->impulse.get())
                                         .release());
        }
        copyXmlToBinary(*xml, destData);
    }
}

bool ORXProcessor::parseState(const void* data, int sizeInBytes, ParsedState& result) const
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;
    const auto xml = orx::savedstate::parse(data, sizeInBytes);
    if (xml == nullptr)
        return false;

    if (const auto* element = xml->getChildByName(orx::UserImpulse::elementType))
        result.impulse = orx::UserImpulse::fromXml(*element, result.impulseProblem);
    xml->deleteAllChildElementsWithTagName(orx::UserImpulse::elementType);
    if (const auto* element = xml->getChildByName(MidiControl::elementType))
        result.midi = std::make_unique<juce::XmlElement>(*element);
    xml->deleteAllChildElementsWithTagName(MidiControl::elementType);
    if (const auto* element = xml->getChildByName(orx::comparestate::elementType))
        result.compare = std::make_unique<juce::XmlElement>(*element);
    xml->deleteAllChildElementsWithTagName(orx::comparestate::elementType);

    auto tree = orx::savedstate::readParameters(*xml, parameterTree.state.getType());
    if (!tree.isValid())
        return false;

    // Parameters added after the first release (the live rig, the user cabinet's switch) are
    // missing from the states it saved, and a state is a whole sound: they load at their
    // defaults, whatever they were set to before. The framework's parameter tree happens to do the
    // same for a missing entry (it adds one without a value and then reads the default through its
    // own listener); the entries are written here so that the promise does not rest on that.
    for (int i = orx::firstReleaseParameters; i < orx::numParameters; ++i)
    {
        const auto& info = orx::parameterTable[static_cast<std::size_t>(i)];
        if (!tree.getChildWithProperty("id", info.id).isValid())
        {
            juce::ValueTree child("PARAM");
            child.setProperty("id", info.id, nullptr);
            child.setProperty("value", info.defaultValue, nullptr);
            tree.appendChild(child, nullptr);
        }
    }
    // The quality holds only its three steps: any other value (from a damaged or a hand-written
    // state, or a later version's step) plays Standard.
    auto quality = tree.getChildWithProperty("id", orx::info(Param::quality).id);
    const auto savedText = quality["value"].toString().trim();
    const double savedQuality = savedText.getDoubleValue();
    const double step = std::round(savedQuality);
    if (!(savedText.isNotEmpty() && savedText.containsOnly("0123456789+-.eE") && std::isfinite(savedQuality) &&
          std::abs(savedQuality - step) <= 1.0e-3 && step >= 0.0 && step < amp::numQualities))
        quality.setProperty("value", orx::info(Param::quality).defaultValue, nullptr);
    result.parameters = tree;
    return true;
}

// A sound is the amplifier, not the machine it plays on: loading one keeps the quality chosen.
void ORXProcessor::keepQuality(ParsedState& state) const
{
    state.parameters.getChildWithProperty("id", orx::info(Param::quality).id)
        .setProperty("value", static_cast<float>(getRequestedQuality()), nullptr);
}

void ORXProcessor::takeParameters(ParsedState& state)
{
    // A user cabinet that cannot be read leaves the built-in cabinet the state names playing, and
    // the editor says why.
    {
        const std::lock_guard<std::mutex> guard(problemLock);
        const auto cab = static_cast<float>(state.parameters.getChildWithProperty("id", "cab")["value"]);
        userCabinetProblem = state.impulseProblem.isEmpty()
                                 ? juce::String()
                                 : state.impulseProblem + "; playing \"" +
                                       juce::String(orx::cabinetNames[static_cast<std::size_t>(clampInt(truncateToInt(cab), 0, 5))]) +
                                       "\" instead";
    }

    // No answer to a host's write goes out while the values are replaced.
    const HostValueEcho::Restoring restoring(hostValueEcho);
    parameterTree.replaceState(state.parameters);
    // The framework writes only the parameters whose value changed; a host must hear all of them
    // to read back exactly what the state holds.
    announceParameters();
}

void ORXProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    hostSetsUpHere = true;
    ParsedState state;
    if (!parseState(data, sizeInBytes, state))
        return;

    // The state's own user cabinet, or none.
    if (state.impulse)
        cabinet.setUserImpulse(std::make_shared<const orx::UserImpulse>(std::move(*state.impulse)));
    else
        cabinet.clearUserImpulse();
    // A state saved before MIDI control has no bindings and listens on every channel.
    restoringMidi.store(true);
    midiControl.restore(state.midi.get());
    midiVersionHeard.store(midiControl.getBindingsVersion());
    restoringMidi.store(false);
    takeParameters(state);
    takeCompare(state.compare.get());
    // A state names no entry: it is the entry whose sound it holds, if any.
    soundList.refresh();
    const auto values = currentValues();
    setOrigin(findOrigin(values, cabinet.getUserImpulse()));
}

bool ORXProcessor::savePreset(const juce::File& file)
{
    juce::MemoryBlock bytes;
    writeState(bytes, false);
    if (!file.replaceWithData(bytes.getData(), bytes.getSize()))
        return false;
    // The sound now is that file's, unedited; a file of the sound folder joins the list at once.
    soundList.refresh();
    setOrigin(fileOriginNow(file, soundList.indexOf(file), file.getFileNameWithoutExtension(),
                            cabinet.getUserImpulse()));
    return true;
}

bool ORXProcessor::loadPreset(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData(bytes))
        return false;
    if (bytes.getSize() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    ParsedState state;
    if (!parseState(bytes.getData(), static_cast<int>(bytes.getSize()), state))
        return false;
    // A sound: the MIDI bindings and channel that are set stay, and so does the quality.
    keepQuality(state);
    std::shared_ptr<const orx::UserImpulse> impulse;
    if (state.impulse)
        impulse = std::make_shared<const orx::UserImpulse>(std::move(*state.impulse));
    if (impulse)
        cabinet.setUserImpulse(impulse);
    else
        cabinet.clearUserImpulse();
    takeParameters(state);
    setOrigin(fileOriginNow(file, soundList.indexOf(file), file.getFileNameWithoutExtension(), std::move(impulse)));
    return true;
}

//==============================================================================
juce::String ORXProcessor::getCurrentSoundName() const
{
    const std::lock_guard<std::mutex> guard(problemLock);
    return origin.name;
}

juce::String ORXProcessor::getSoundProblem() const
{
    const std::lock_guard<std::mutex> guard(problemLock);
    return soundProblem;
}

void ORXProcessor::selectSound(int index)
{
    if (index < 0)
        return;
    if (!controlThread.isPaused())
    {
        requestedSound.store(index);
        wakeControlThread();
        return;
    }
    // Not playing: nothing to fade, and the control thread rests; the sound loads at once.
    const std::lock_guard<std::mutex> guard(restingLoadLock);
    loadSound(index);
}

bool ORXProcessor::waitForSound(int timeoutMilliseconds)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(std::max(0, timeoutMilliseconds));
    const auto left = [until] { return static_cast<int>(until - std::min(until, juce::Time::getMillisecondCounter())); };
    // A control tick that starts after this call takes every sound asked for before it (chosen
    // here, by a program change in a block already played, or an A/B switch) and has it playing
    // by the time it ends.
    for (;;)
    {
        if (!controlThread.waitForTick(left()))
            return false;
        if (requestedSound.load() < 0 && !compareRequested.load())
            return cabinet.waitForUserImpulse(left());
        // Asked for again since, or paused with a request that waits for the next preparation.
        if (left() == 0)
            return false;
        if (controlThread.isPaused())
            juce::Thread::sleep(1);
    }
}

int ORXProcessor::controlTick()
{
    onControlThread = true;
    if (midiControl.takeValuesWaiting())
        applyControllerValues();

    const int program = midiControl.takeProgram();
    if (program != MidiControl::nothing)
        requestedSound.store(program);

    loadingSound.store(true);
    const int index = requestedSound.exchange(-1);
    if (index >= 0)
        loadSound(index);
    if (compareRequested.exchange(false))
        carryOutCompareSwitch();
    loadingSound.store(false);

    // A binding learnt or forgotten, or another channel: the host's project has changed.
    const int midiVersion = midiControl.getBindingsVersion();
    if (!restoringMidi.load() && midiVersionHeard.exchange(midiVersion) != midiVersion)
        updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));

    // A quality asked for from another thread than the message thread: the host hears of the
    // new latency from there.
    if (static_cast<int>(getRequestedQuality()) != latencyQuality.load())
        triggerAsyncUpdate();

    // The list follows the sound folder about once a second: the thread rests until then, unless
    // woken for something else before.
    constexpr juce::uint32 folderLook = 1000;
    const auto now = juce::Time::getMillisecondCounter();
    if (now - lastFolderRefresh >= folderLook)
    {
        lastFolderRefresh = now;
        soundList.refresh();
    }
    return static_cast<int>(folderLook - std::min(folderLook, juce::Time::getMillisecondCounter() - lastFolderRefresh));
}

void ORXProcessor::applyControllerValues()
{
    const OwnWrites own;
    const auto& all = getParameters();
    for (int i = 0; i < orx::numParameters && i < all.size(); ++i)
    {
        const int value = midiControl.takeValue(i);
        if (value == MidiControl::nothing)
            continue;
        const auto& info = orx::parameterTable[static_cast<std::size_t>(i)];
        const int steps = static_cast<int>(info.maximum - info.minimum) + 1;
        auto* parameter = all[i];
        // The host records the move as automation, like a knob turned on screen.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(MidiControl::normalisedValue(info.kind, steps, value));
        parameter->endChangeGesture();
    }
}

void ORXProcessor::loadSound(int index)
{
    SoundList::Entry entry;
    if (!soundList.entry(index, entry) && index >= SoundList::numFactoryVoices)
        soundList.refresh(); // files saved since the last look at the folder count too
    if (!soundList.entry(index, entry))
        return; // past the end of the list: nothing changes

    if (entry.factoryVoice >= 0)
    {
        soundSwitch.fadeOut(!controlThread.isPaused());
        setCurrentProgram(entry.factoryVoice);
        {
            const std::lock_guard<std::mutex> guard(problemLock);
            soundProblem = {};
        }
        soundSwitch.fadeIn();
        return;
    }

    // The sound that plays goes on while the file is read and its cabinet made ready.
    juce::MemoryBlock bytes;
    juce::String why;
    ParsedState state;
    bool ok = entry.file.loadFileAsData(bytes) && SoundList::isSound(bytes, why);
    if (ok)
        ok = parseState(bytes.getData(), static_cast<int>(bytes.getSize()), state);
    if (!ok)
    {
        const std::lock_guard<std::mutex> guard(problemLock);
        soundProblem = "Skipped \"" + entry.file.getFileName() + "\": " + (why.isNotEmpty() ? why : "the file cannot be read");
        return;
    }

    std::shared_ptr<const orx::UserImpulse> impulse;
    if (state.impulse)
    {
        impulse = std::make_shared<const orx::UserImpulse>(std::move(*state.impulse));
        cabinet.holdUserImpulse(true);
        cabinet.setUserImpulse(impulse);
        // A response of the longest length allowed is ready within a second or two.
        cabinet.waitForUserImpulse(5000);
    }
    soundSwitch.fadeOut(!controlThread.isPaused());
    if (!impulse)
        cabinet.clearUserImpulse();
    keepQuality(state);
    takeParameters(state);
    cabinet.holdUserImpulse(false);
    {
        const std::lock_guard<std::mutex> guard(problemLock);
        soundProblem = {};
    }
    setOrigin(fileOriginNow(entry.file, index, entry.name, std::move(impulse)));
    soundSwitch.fadeIn();
}

//==============================================================================
// Sounds as a guitarist keeps them: what plays, where it came from, and A/B.
orx::ParameterValues ORXProcessor::currentValues() const noexcept
{
    orx::ParameterValues values {};
    for (int i = 0; i < orx::numParameters; ++i)
        values[static_cast<std::size_t>(i)] = valueAt(static_cast<Param>(i));
    return values;
}

float ORXProcessor::settled(int index, float value) const
{
    const auto& all = getParameters();
    if (index < 0 || index >= all.size())
        return value;
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(all[index]);
    if (parameter == nullptr)
        return value;
    return parameter->convertFrom0to1(parameter->convertTo0to1(value));
}

orx::ParameterValues ORXProcessor::valuesOf(const juce::ValueTree& parameters) const
{
    orx::ParameterValues values {};
    for (int i = 0; i < orx::numParameters; ++i)
    {
        const auto& info = orx::parameterTable[static_cast<std::size_t>(i)];
        const auto child = parameters.getChildWithProperty("id", info.id);
        const float v = child.isValid() && child.hasProperty("value") ? static_cast<float>(child["value"])
                                                                      : info.defaultValue;
        values[static_cast<std::size_t>(i)] = settled(i, std::isfinite(v) ? v : info.defaultValue);
    }
    return values;
}

juce::ValueTree ORXProcessor::treeOf(const orx::ParameterValues& values) const
{
    juce::ValueTree tree(parameterTree.state.getType());
    for (int i = 0; i < orx::numParameters; ++i)
    {
        juce::ValueTree child("PARAM");
        child.setProperty("id", orx::parameterTable[static_cast<std::size_t>(i)].id, nullptr);
        child.setProperty("value", values[static_cast<std::size_t>(i)], nullptr);
        tree.appendChild(child, nullptr);
    }
    return tree;
}

orx::SoundOrigin ORXProcessor::factoryOrigin(int voice) const
{
    const int k = clampInt(voice, 0, 3);
    orx::SoundOrigin result;
    result.name = voiceName(k);
    result.factoryVoice = k;
    result.listIndex = k;
    result.values = currentValues();
    result.values[static_cast<std::size_t>(orx::index(Param::voice))] = settled(orx::index(Param::voice), static_cast<float>(k));
    for (const auto& row : factoryVoices)
        result.values[static_cast<std::size_t>(orx::index(row.param))] =
            settled(orx::index(row.param), row.values[static_cast<std::size_t>(k)]);
    return result;
}

std::optional<orx::SoundOrigin> ORXProcessor::fileOrigin(const juce::File& file, int listIndex,
                                                        const juce::String& name) const
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    ParsedState state;
    if (!parseState(bytes.getData(), static_cast<int>(bytes.getSize()), state))
        return std::nullopt;
    orx::SoundOrigin result;
    result.name = name;
    result.file = file;
    result.listIndex = listIndex;
    result.values = valuesOf(state.parameters);
    if (state.impulse)
        result.impulse = std::make_shared<const orx::UserImpulse>(std::move(*state.impulse));
    return result;
}

orx::SoundOrigin ORXProcessor::fileOriginNow(const juce::File& file, int listIndex, const juce::String& name,
                                             std::shared_ptr<const orx::UserImpulse> impulse) const
{
    orx::SoundOrigin result;
    result.name = name;
    result.file = file;
    result.listIndex = listIndex;
    result.values = currentValues();
    result.impulse = std::move(impulse);
    return result;
}

std::optional<orx::SoundOrigin> ORXProcessor::matchingFactoryVoice(const orx::ParameterValues& values,
                                                                  const orx::UserImpulse* impulse) const
{
    for (int k = 0; k < SoundList::numFactoryVoices; ++k)
        if (auto voice = factoryOrigin(k); orx::matchesOrigin(voice, values, impulse))
            return voice;
    return std::nullopt;
}

orx::SoundOrigin ORXProcessor::findOrigin(const orx::ParameterValues& values,
                                          const std::shared_ptr<const orx::UserImpulse>& impulse) const
{
    if (auto voice = matchingFactoryVoice(values, impulse.get()))
        return *voice;
    const auto entries = soundList.entries();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
    {
        const auto& entry = entries[static_cast<std::size_t>(i)];
        if (entry.factoryVoice >= 0)
            continue;
        if (auto candidate = fileOrigin(entry.file, i, entry.name);
            candidate && orx::matchesOrigin(*candidate, values, impulse.get()))
        {
            // The same response: keep the one that plays, so that telling an edit is a comparison of
            // pointers rather than of samples.
            candidate->impulse = impulse;
            return *candidate;
        }
    }
    return {};
}

void ORXProcessor::setOrigin(orx::SoundOrigin newOrigin)
{
    const std::lock_guard<std::mutex> guard(problemLock);
    currentSound.store(newOrigin.listIndex);
    origin = std::move(newOrigin);
}

ORXProcessor::SoundName ORXProcessor::getSoundName()
{
    const auto values = currentValues();
    const auto impulse = cabinet.getUserImpulse();
    // A sound that has become a factory voice exactly (a host's preset, or knobs turned onto it) is
    // that voice.
    bool matchesOwn = false;
    {
        const std::lock_guard<std::mutex> guard(problemLock);
        matchesOwn = orx::matchesOrigin(origin, values, impulse.get());
    }
    if (!matchesOwn)
        if (auto voice = matchingFactoryVoice(values, impulse.get()))
            setOrigin(std::move(*voice));

    const std::lock_guard<std::mutex> guard(problemLock);
    SoundName result;
    result.known = origin.isKnown();
    result.name = result.known ? origin.name : juce::String(unsavedSoundName);
    // Against the origin as it stands now: the control thread may have loaded a sound meanwhile.
    result.edited = result.known && !orx::matchesOrigin(origin, values, impulse.get());
    return result;
}

orx::SoundSettings ORXProcessor::getSoundSettings() const
{
    orx::SoundSettings result;
    result.values = currentValues();
    result.impulse = cabinet.getUserImpulse();
    const std::lock_guard<std::mutex> guard(problemLock);
    result.origin = origin;
    return result;
}

void ORXProcessor::writeParameters(const orx::ParameterValues& values, const std::array<bool, orx::numParameters>& which)
{
    const OwnWrites own;
    const auto& all = getParameters();
    for (int i = 0; i < orx::numParameters && i < all.size(); ++i)
    {
        const auto p = static_cast<Param>(i);
        const float target = values[static_cast<std::size_t>(i)];
        if (!which[static_cast<std::size_t>(i)] || orx::sameValue(p, valueAt(p), target) || !std::isfinite(target))
            continue;
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(all[i]);
        if (parameter == nullptr)
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(parameter->convertTo0to1(target));
        parameter->endChangeGesture();
    }
}

void ORXProcessor::applySoundSettings(const orx::SoundSettings& settings, const orx::SoundParts& parts)
{
    if (parts.impulse && cabinet.getUserImpulse() != settings.impulse)
    {
        if (settings.impulse != nullptr)
            cabinet.setUserImpulse(settings.impulse);
        else
            cabinet.clearUserImpulse();
    }
    writeParameters(settings.values, parts.values);
    if (parts.origin)
        setOrigin(settings.origin);
}

bool ORXProcessor::isSoundPending() const noexcept
{
    return requestedSound.load() >= 0 || loadingSound.load() || compareRequested.load();
}

void ORXProcessor::wakeControlThread() noexcept
{
    controlThread.wake();
}

void ORXProcessor::switchCompare()
{
    if (!controlThread.isPaused())
    {
        compareRequested.store(true);
        wakeControlThread();
        return;
    }
    const std::lock_guard<std::mutex> guard(restingLoadLock);
    carryOutCompareSwitch();
}

void ORXProcessor::carryOutCompareSwitch()
{
    auto now = getSoundSettings();
    std::optional<orx::SoundSettings> other;
    {
        const std::lock_guard<std::mutex> guard(compareLock);
        other = std::move(compareOther);
        compareOther.reset();
    }
    if (other)
    {
        // As a sound switch: the other side's cabinet is made ready while this one plays on.
        if (other->impulse != nullptr && other->impulse != now.impulse)
        {
            cabinet.holdUserImpulse(true);
            cabinet.setUserImpulse(other->impulse);
            cabinet.waitForUserImpulse(5000);
        }
        soundSwitch.fadeOut(!controlThread.isPaused());
        if (other->impulse == nullptr)
            cabinet.clearUserImpulse();
        std::array<bool, orx::numParameters> sound {};
        for (int i = 0; i < orx::numParameters; ++i)
            sound[static_cast<std::size_t>(i)] = orx::isSoundParameter(static_cast<Param>(i));
        writeParameters(other->values, sound);
        cabinet.holdUserImpulse(false);
        setOrigin(other->origin);
        soundSwitch.fadeIn();
    }
    // The first switch finds a copy of the side that plays.
    {
        const std::lock_guard<std::mutex> guard(compareLock);
        compareOther = std::move(now);
        compareSlot.store(1 - compareSlot.load());
    }
    updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
}

void ORXProcessor::copyCompare()
{
    auto now = getSoundSettings();
    const std::lock_guard<std::mutex> guard(compareLock);
    compareOther = std::move(now);
}

std::optional<orx::SoundSettings> ORXProcessor::getCompareOther() const
{
    const std::lock_guard<std::mutex> guard(compareLock);
    return compareOther;
}

void ORXProcessor::setCompareOther(std::optional<orx::SoundSettings> other)
{
    const std::lock_guard<std::mutex> guard(compareLock);
    compareOther = std::move(other);
}

void ORXProcessor::takeCompare(const juce::XmlElement* element)
{
    std::optional<orx::SoundSettings> other;
    int slot = 0;
    if (element != nullptr)
        if (auto read = orx::comparestate::fromXml(*element, parameterTree.state.getType()))
        {
            orx::SoundSettings side;
            side.values = valuesOf(read->parameters);
            side.impulse = read->impulse;
            side.origin = findOrigin(side.values, side.impulse);
            other = std::move(side);
            slot = read->activeSlot;
        }
    const std::lock_guard<std::mutex> guard(compareLock);
    compareOther = std::move(other);
    compareSlot.store(slot);
}

//==============================================================================
void ORXProcessor::setUserCabinetSwitch(bool on)
{
    const OwnWrites own;
    if (auto* parameter = parameterTree.getParameter(orx::info(Param::usercab).id))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(on ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    }
}

bool ORXProcessor::loadUserCabinet(const juce::File& file, juce::String& error)
{
    auto impulse = orx::UserImpulse::fromFile(file, error);
    if (!impulse)
        return false;
    loadUserCabinet(std::move(*impulse));
    return true;
}

void ORXProcessor::loadUserCabinet(orx::UserImpulse impulse)
{
    cabinet.setUserImpulse(std::make_shared<const orx::UserImpulse>(std::move(impulse)));
    {
        const std::lock_guard<std::mutex> guard(problemLock);
        userCabinetProblem = {};
    }
    setUserCabinetSwitch(true);
}

void ORXProcessor::clearUserCabinet()
{
    cabinet.clearUserImpulse();
    setUserCabinetSwitch(false);
}

bool ORXProcessor::waitForUserCabinet(int timeoutMilliseconds)
{
    return cabinet.waitForUserImpulse(timeoutMilliseconds);
}

juce::String ORXProcessor::getUserCabinetName() const
{
    const auto impulse = cabinet.getUserImpulse();
    return impulse != nullptr ? impulse->name : juce::String();
}

juce::String ORXProcessor::getCabinetDisplayName() const
{
    const auto userName = getUserCabinetName();
    if (valueAt(Param::usercab) > 0.5f && userName.isNotEmpty())
        return userName;
    return orx::cabinetNames[static_cast<std::size_t>(clampInt(truncateToInt(valueAt(Param::cab)), 0, 5))];
}

juce::String ORXProcessor::getUserCabinetProblem() const
{
    const std::lock_guard<std::mutex> guard(problemLock);
    return userCabinetProblem;
}

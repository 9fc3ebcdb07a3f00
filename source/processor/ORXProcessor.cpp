#include "ORXProcessor.h"

#include "ORXEditor.h"

#include "CabinetIRs.h"
#include "amp/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

using orx::Param;

// Programs: what selecting each factory voice writes, in writing order. "power" is never part of
// a program, and neither is the live rig (input level, noise gate, tuner): a program is a voice,
// while the live rig belongs to the guitar and the stage, and stays as the guitarist set it.
struct FactoryValue
{
    Param param;
    std::array<float, 4> values; // PD001, Lead, Bite, Tight
};

// clang-format off
constexpr std::array<FactoryValue, 12> factoryVoices { {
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

// Level after convolution, per response file: the convolution normalises every response to the
// same energy, so each cabinet gets its own make-up gain.
struct CabinetTrim
{
    const char* file;
    float decibels;
};
constexpr std::array<CabinetTrim, 4> cabinetTrims { {
    { "V30-SM57.wav",        10.5f },
    { "DV77-SM57.wav",        8.6f },
    { "Greenback-SM57.wav",  10.9f },
    { "Greenback-e606.wav",   8.9f },
} };
// clang-format on

constexpr int engineOversamplingLog2 = 3; // eight times the host rate
constexpr int engineOversamplingFactor = 1 << engineOversamplingLog2;
constexpr double fadeSeconds = 0.01; // power, cabinet and width fades
constexpr std::size_t upsampledPiece = 256; // engine-rate samples per block call (1 KB of stack)

// Input samples beyond +-10^6 (120 dB over full scale) are broken, like non-finite ones, and
// become 0: the largest finite floats would overflow the oversampling filters, whose state would
// then stay not-a-number and silence the amp until the next preparation. The engine draws the
// line at the same level.
constexpr float largestInput = 1.0e6f;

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
      parameterTree(*this, nullptr, juce::Identifier("ORX640"), layout()),
      oversampler(2, engineOversamplingLog2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true,
                  true)
{
    for (int i = 0; i < orx::numParameters; ++i)
        rawParameters[static_cast<std::size_t>(i)] =
            parameterTree.getRawParameterValue(orx::parameterTable[static_cast<std::size_t>(i)].id);

    for (auto& slot : scope)
        slot.store(0.0f);

    for (std::size_t slot = 0; slot < cabinetGains.size(); ++slot)
        cabinetGains[slot] = cabinetTrim(static_cast<int>(slot));

    loadCabinets();

    // Hosts read the latency before they prepare the plug-in; report the one for the default
    // rate and block size now so that the first reading is already right.
    oversampler.initProcessing(static_cast<std::size_t>(chunkSize));
    outputStage.prepare(hostRate, chunkSize);
    setLatencySamples(computeLatency());
}

ORXProcessor::~ORXProcessor() = default;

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
            else
                for (auto* name : orx::cabinetNames)
                    items.add(name);
            result.add(std::make_unique<juce::AudioParameterChoice>(id, p.name, items,
                                                                    static_cast<int>(p.defaultValue)));
            break;
        }
        case orx::ParamKind::floating:
            if (liveRig)
                result.add(std::make_unique<juce::AudioParameterFloat>(
                    id, p.name, juce::NormalisableRange<float>(p.minimum, p.maximum, orx::floatInterval),
                    p.defaultValue, liveRigAttributes(p)));
            else
                result.add(std::make_unique<juce::AudioParameterFloat>(
                    id, p.name, juce::NormalisableRange<float>(p.minimum, p.maximum, orx::floatInterval),
                    p.defaultValue));
            break;
        case orx::ParamKind::toggle:
            result.add(std::make_unique<juce::AudioParameterBool>(id, p.name, p.defaultValue > 0.5f));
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
    return false;
}

bool ORXProcessor::producesMidi() const
{
    return false;
}

bool ORXProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* ORXProcessor::createEditor()
{
    return new ORXEditor(*this);
}

int ORXProcessor::getNumPrograms()
{
    return static_cast<int>(orx::voiceNames.size());
}

int ORXProcessor::getCurrentProgram()
{
    return truncateToInt(value("voice"));
}

void ORXProcessor::setCurrentProgram(int index)
{
    const int k = clampInt(index, 0, 3);
    set("voice", static_cast<float>(k));
    for (const auto& row : factoryVoices)
        set(orx::info(row.param).id, row.values[static_cast<std::size_t>(k)]);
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
    if (slot < 0 || slot >= static_cast<int>(files.size()))
        return 1.0f;
    for (const auto& trim : cabinetTrims)
        if (std::strcmp(trim.file, files[static_cast<std::size_t>(slot)]) == 0)
            return amp::decibelsToGain(trim.decibels);
    return 1.0f;
}

void ORXProcessor::loadCabinets()
{
    for (std::size_t slot = 0; slot < cabinets.size(); ++slot)
    {
        for (int k = 0; k < CabinetIRs::namedResourceListSize; ++k)
        {
            if (std::strcmp(CabinetIRs::originalFilenames[k], files[slot]) != 0)
                continue;
            int size = 0;
            const char* data = CabinetIRs::getNamedResource(CabinetIRs::namedResourceList[k], size);
            if (data != nullptr && size > 0)
                cabinets[slot].loadImpulseResponse(data, static_cast<std::size_t>(size),
                                                   juce::dsp::Convolution::Stereo::no,
                                                   juce::dsp::Convolution::Trim::yes, 0,
                                                   juce::dsp::Convolution::Normalise::yes);
        }
    }
}

int ORXProcessor::requestedCabinet() const noexcept
{
    return clampInt(truncateToInt(valueAt(Param::cab)), 0, 5);
}

void ORXProcessor::writeIntoEngine(const amp::Parameters& record) noexcept
{
    const auto p = amp::sanitize(record);
    engine.params = p;
    engine.gainTarget = amp::decibelsToGain(p.gain);
    engine.asymmetryTarget = p.asymmetry;
    engine.masterTarget = amp::decibelsToGain(p.master);
    engine.bassTarget = amp::decibelsToGain(p.bass);
    engine.midTarget = amp::decibelsToGain(p.mid);
    engine.trebleTarget = amp::decibelsToGain(p.treble);
}

int ORXProcessor::computeLatency() const noexcept
{
    const double total = static_cast<double>(oversampler.getLatencyInSamples()) +
                         static_cast<double>(outputStage.getOversamplerLatency()) +
                         static_cast<double>(outputStage.getLookAheadLength()) / 4.0;
    return static_cast<int>(std::ceil(total));
}

void ORXProcessor::setScopeWriteCountForTesting(int count) noexcept
{
    scopeWriteCount = count;
}

//==============================================================================
void ORXProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    chunkSize = std::max(1, maximumExpectedSamplesPerBlock);
    hostRate = sampleRate;

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != chunkSize)
        workBuffer.setSize(2, chunkSize);

    writeIntoEngine(parameters());
    engine.prepare(engineOversamplingFactor * sampleRate);
    stereoEnergy.prepare(engineOversamplingFactor * sampleRate);

    oversampler.initProcessing(static_cast<std::size_t>(chunkSize));
    oversampler.reset();

    outputStage.prepare(sampleRate, chunkSize);

    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32>(chunkSize), 2 };
    for (auto& cabinet : cabinets)
        cabinet.prepare(spec);

    activeCab = requestedCabinet();
    cabFade = 1.0f;
    powerFade = valueAt(Param::power) > 0.5f ? 1.0f : 0.0f;
    widthFade = 0.0f;

    inputLevel.setDecibels(valueAt(Param::input));
    inputLevel.prepare(sampleRate);
    noiseGate.prepare(sampleRate);
    noiseGate.setThreshold(valueAt(Param::gate));
    tuner.prepare(sampleRate);
    muteFade = valueAt(Param::tunerMute) > 0.5f && tuner.isWatched() ? 0.0f : 1.0f;
    mutedForTuning.store(muteFade < 1.0f);
    gateReduction.store(0.0f);

    setLatencySamples(computeLatency());
}

void ORXProcessor::releaseResources()
{
}

void ORXProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const float powerTarget = valueAt(Param::power) > 0.5f ? 1.0f : 0.0f;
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

    const int totalOutputs = getTotalNumOutputChannels();
    // With the input bus disabled the buffer's first channel is not guitar signal.
    const bool hasInput = getTotalNumInputChannels() > 0;
    const float step = static_cast<float>(1.0 / (fadeSeconds * hostRate));
    float inPeak = 0.0f;
    float outPeak = 0.0f;

    // The live rig: read once per host block, by position.
    inputLevel.setDecibels(valueAt(Param::input));
    noiseGate.setThreshold(valueAt(Param::gate));
    const float muteTarget = valueAt(Param::tunerMute) > 0.5f && tuner.isWatched() ? 0.0f : 1.0f;
    float lowestGateGain = 1.0f;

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
                work0[i] = std::fabs(x) <= largestInput ? x : 0.0f; // NaN fails too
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
        const int requested = requestedCabinet();
        if (requested != activeCab && cabFade == 0.0f)
        {
            activeCab = requested;
            if (activeCab >= 1 && activeCab <= 4)
                cabinets[static_cast<std::size_t>(activeCab - 1)].reset();
        }

        auto p = parameters();
        p.builtInFilter = activeCab == orx::originalFilterChoice;
        writeIntoEngine(p);

        juce::dsp::AudioBlock<float> block(workBuffer.getArrayOfWritePointers(), 2,
                                           static_cast<std::size_t>(n));
        auto up = oversampler.processSamplesUp(block);
        float* up0 = up.getChannelPointer(0);
        float* up1 = up.getChannelPointer(1);
        const auto numUp = up.getNumSamples();
        // The engine and the stereo stage read the same up-sampled input: each piece of it is
        // copied once, then each stage runs over the whole piece, its shapers in vector code.
        for (std::size_t j = 0; j < numUp; j += upsampledPiece)
        {
            const auto length = std::min(upsampledPiece, numUp - j);
            float input[upsampledPiece];
            std::copy(up0 + j, up0 + j + length, input);
            engine.processBlock(input, up0 + j, static_cast<int>(length));
            stereoEnergy.processBlock(input, up1 + j, static_cast<int>(length), p);
        }
        oversampler.processSamplesDown(block);

        if (activeCab >= 1 && activeCab <= 4)
        {
            const auto slot = static_cast<std::size_t>(activeCab - 1);
            juce::dsp::ProcessContextReplacing<float> context(block);
            cabinets[slot].process(context);
            block.multiplyBy(cabinetGains[slot]);
        }

        const float widthTarget = p.width > 0.0f ? 1.0f : 0.0f;
        for (int i = 0; i < n; ++i)
        {
            widthFade = amp::onepole::rampToward(widthFade, widthTarget, step);
            work1[i] = widthFade == 0.0f ? 0.0f : widthFade * work1[i];
        }

        outputStage.process(block);

        const float cabTarget = activeCab == requested ? 1.0f : 0.0f;
        float* out0 = buffer.getWritePointer(0, start);
        float* out1 = numChannels >= 2 ? buffer.getWritePointer(1, start) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            cabFade = amp::onepole::rampToward(cabFade, cabTarget, step);
            powerFade = amp::onepole::rampToward(powerFade, powerTarget, step);
            muteFade = amp::onepole::rampToward(muteFade, muteTarget, step);
            // Unmuted, the last factor is exactly 1: the samples are those without muting.
            const float l = work0[i] * cabFade * powerFade * muteFade;
            const float r = work1[i] * cabFade * powerFade * muteFade;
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
}

//==============================================================================
// The state is the parameter tree with a format version; a sound file holds the same bytes.
namespace
{
const juce::Identifier productVersionId { "productVersion" };

// The framework reads numbers from state text with int arithmetic that overflows (undefined
// behaviour) on an exponent of ten or more digits, or on the integer -2147483648. The state's
// numbers are therefore made safe before it reads them: exponent digits beyond six are cut to
// 999999, which reads as infinity or zero exactly as the longer exponent would, and the version
// is read here with saturation.
juce::String withSafeExponents(const juce::String& text)
{
    auto s = text.toStdString();
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] != 'e' && s[i] != 'E')
            continue;
        std::size_t digits = i + 1;
        if (digits < s.size() && (s[digits] == '+' || s[digits] == '-'))
            ++digits;
        std::size_t first = digits;
        while (first < s.size() && s[first] == '0')
            ++first;
        std::size_t end = first;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            ++end;
        if (end - first > 6)
            s.replace(first, end - first, "999999");
    }
    return juce::String(s);
}

int readVersion(const juce::var& value)
{
    if (!value.isString())
        return static_cast<int>(juce::jlimit(-1.0e9, 1.0e9, static_cast<double>(value)));
    const auto text = value.toString().trimStart();
    const bool negative = text.startsWithChar('-');
    long long magnitude = 0;
    for (auto p = text.getCharPointer() + (negative ? 1 : 0); p.isDigit(); ++p)
        magnitude = std::min(magnitude * 10 + static_cast<long long>(*p - '0'), 1000000000ll);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// XML allows an attribute name only once in an element. The framework's parser accepts a repeat
// and keeps both; its value tree then takes the last, the parameter tree the first, and the state
// no longer loads back the way it saves: such text is malformed and refused like any other.
bool repeatsAnAttribute(const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add(element.getAttributeName(i));
    names.sort(false);
    for (int i = 1; i < names.size(); ++i)
        if (names[i] == names[i - 1])
            return true;
    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute(*child))
            return true;
    return false;
}

// Markup that ORX640 never writes and the framework's parser mishandles: a processing instruction
// after the XML declaration, followed by text, makes it loop forever ("<0><??>A" hangs it), and a
// document type declaration brings entity expansion. Such text is refused like malformed text;
// the declaration itself, when it comes first, is the one "<?" allowed.
bool hasForeignMarkup(const unsigned char* text, std::size_t length) noexcept
{
    const auto* begin = reinterpret_cast<const char*>(text);
    const std::string_view whole(begin, length);
    std::size_t start = whole.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    if (whole.compare(start, 5, "<?xml") == 0)
    {
        const auto end = whole.find("?>", start + 5);
        if (end == std::string_view::npos)
            return true;
        start = end + 2;
    }
    return whole.find("<?", start) != std::string_view::npos || whole.find("<!", start) != std::string_view::npos;
}

// Replaces, byte by byte, whatever is not well-formed UTF-8 (RFC 3629: stray continuation
// bytes, overlong forms, surrogates, code points above U+10FFFF, sequences cut short) with '_',
// which can start no markup.
// The framework's UTF-8 reader skips as many bytes as a lead byte announces without looking at
// them, so such a byte near the end of the text made its XML parser read past the end of its own
// copy of the text. A number that runs into such a byte reads as before: the reader stops there.
void repairUtf8(std::string& text) noexcept
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned codePoint = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1, codePoint = lead & 0x1fu;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2, codePoint = lead & 0x0fu;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3, codePoint = lead & 0x07u;
        bool valid = extra > 0 && text.size() - i > extra;
        for (std::size_t k = 1; valid && k <= extra; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        valid = valid && !(extra == 2 && (codePoint < 0x800 || (codePoint >= 0xd800 && codePoint <= 0xdfff)))
                && !(extra == 3 && (codePoint < 0x10000 || codePoint > 0x10ffff));
        if (valid)
            i += extra + 1;
        else
            text[i++] = '_';
    }
}

// The framework's binary XML chunk: the tag "VC2!", the text's length as a 32-bit little-endian
// number, then the text, read as far as the data goes. The text is repaired into well-formed
// UTF-8 (see repairUtf8) and handed to the framework in a chunk of its own that ends in a zero
// byte, as the framework's reader needs.
std::unique_ptr<juce::XmlElement> parseState(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 binaryXmlTag = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != binaryXmlTag)
        return nullptr;
    const auto stated = static_cast<std::size_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
    const auto length = std::min(stated, static_cast<std::size_t>(sizeInBytes - 8));
    if (length == 0 || stated > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    std::string text(reinterpret_cast<const char*>(bytes + 8), length);
    repairUtf8(text);
    if (hasForeignMarkup(reinterpret_cast<const unsigned char*>(text.data()), text.size()))
        return nullptr;
    juce::MemoryBlock terminated(8 + length + 1, true); // zero-filled: the last byte ends the text
    terminated.copyFrom(bytes, 0, 8);
    terminated.copyFrom(text.data(), 8, length);
    auto xml = juce::AudioProcessor::getXmlFromBinary(terminated.getData(), static_cast<int>(8 + length));
    if (xml != nullptr && repeatsAnAttribute(*xml))
        return nullptr;
    return xml;
}
constexpr int currentStateVersion = 2;

// Voice numbering of version-1 states.
int convertVersion1Voice(int stored) noexcept
{
    if (stored <= 1)
        return 0;
    if (stored == 2)
        return 1;
    if (stored == 3)
        return 2;
    return 3;
}
} // namespace

void ORXProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameterTree.copyState();
    state.setProperty(productVersionId, currentStateVersion, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void ORXProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto xml = parseState(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(parameterTree.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return;

    // A value that reads as not-a-number is dropped, so the parameter takes its default like a
    // missing one; a host would otherwise read a NaN back from the parameter.
    for (auto child : tree)
    {
        if (child.hasProperty("value") && child["value"].isString())
            child.setProperty("value", withSafeExponents(child["value"].toString()), nullptr);
        if (child.hasProperty("value") && std::isnan(static_cast<double>(child["value"])))
            child.removeProperty("value", nullptr);
    }

    const int version = tree.hasProperty(productVersionId) ? readVersion(tree[productVersionId]) : 1;
    if (version <= 1)
    {
        for (auto child : tree)
        {
            if (child["id"].toString() == "voice")
            {
                const double stored = static_cast<double>(child["value"]);
                const int truncated = std::isfinite(stored) && std::fabs(stored) < 1.0e9
                                          ? static_cast<int>(stored)
                                          : (stored > 0.0 ? 4 : 0);
                child.setProperty("value", convertVersion1Voice(truncated), nullptr);
            }
        }
    }
    tree.setProperty(productVersionId, currentStateVersion, nullptr);
    restoreMissingLiveRig(tree);
    parameterTree.replaceState(tree);
}

void ORXProcessor::restoreMissingLiveRig(juce::ValueTree& tree) const
{
    // States saved before the live rig existed have no entry for its parameters, and a state is a
    // whole sound: they load at their defaults, whatever they were set to before. The framework's
    // parameter tree happens to do the same for a missing entry (it adds one without a value and
    // then reads the default through its own listener); the entries are written here so that the
    // promise does not rest on that detail.
    for (int i = orx::firstLiveRigParameter; i < orx::numParameters; ++i)
    {
        const auto& info = orx::parameterTable[static_cast<std::size_t>(i)];
        if (tree.getChildWithProperty("id", info.id).isValid())
            continue;
        juce::ValueTree child("PARAM");
        child.setProperty("id", info.id, nullptr);
        child.setProperty("value", info.defaultValue, nullptr);
        tree.appendChild(child, nullptr);
    }
}

bool ORXProcessor::savePreset(const juce::File& file)
{
    juce::MemoryBlock bytes;
    getStateInformation(bytes);
    return file.replaceWithData(bytes.getData(), bytes.getSize());
}

bool ORXProcessor::loadPreset(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData(bytes))
        return false;
    if (bytes.getSize() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    const auto xml = parseState(bytes.getData(), static_cast<int>(bytes.getSize()));
    if (xml == nullptr || !xml->hasTagName(parameterTree.state.getType()))
        return false;
    setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ORXProcessor();
}

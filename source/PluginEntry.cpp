// What every plug-in format and the standalone app start from: the processor, and its editor when
// a host opens one. The only file that names both, so that the processor never knows its screen.
#include "ORXEditor.h"
#include "ORXProcessor.h"

juce::AudioProcessorEditor* ORXProcessor::createEditor()
{
    return new ORXEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ORXProcessor();
}

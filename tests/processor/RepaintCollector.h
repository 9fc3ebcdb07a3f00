#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Stands in for a window's screen: collects the areas its components ask to have repainted
// instead of painting them, so that a test or benchmark can paint exactly those areas itself
// (or only count them).
class RepaintCollector : public juce::CachedComponentImage
{
public:
    explicit RepaintCollector(juce::RectangleList<int>& areasToCollect) : areas(areasToCollect) {}

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add({ 0, 0, 1 << 16, 1 << 16 });
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.add(area);
        return false;
    }
    void releaseResources() override {}

private:
    juce::RectangleList<int>& areas;
};

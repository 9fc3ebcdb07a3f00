// What the sound bar names (the entry a sound came from, edited or not), the editor's undo and
// redo, and A/B: two sounds a click switches between, which travel in the host's state.
#include "ORXEditor.h"
#include "ORXProcessor.h"
#include "SoundFollower.h"
#include "UserImpulse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{

using orx::Param;

orx::UserImpulse impulse(const juce::String& name, int frames = 300)
{
    juce::AudioBuffer<float> samples(1, frames);
    for (int i = 0; i < frames; ++i)
        samples.setSample(0, i, 0.9f * std::exp(-static_cast<float>(i) / 40.0f) * (i % 3 == 0 ? 1.0f : -0.5f));
    juce::String error;
    auto result = orx::UserImpulse::make(name, 48000.0, samples, error);
    if (!result)
        throw std::runtime_error(error.toStdString());
    return *result;
}

juce::File writeImpulseFile(const juce::File& file)
{
    file.deleteFile();
    const auto response = impulse(file.getFileName());
    auto out = std::make_unique<juce::FileOutputStream>(file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), 48000.0, 1, 24, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error("no WAV writer");
    out.release();
    writer->writeFromAudioSampleBuffer(response.samples, 0, response.samples.getNumSamples());
    return file;
}

juce::KeyPress ctrl(char key, bool shift = false)
{
    return juce::KeyPress(key, juce::ModifierKeys(juce::ModifierKeys::commandModifier |
                                                  (shift ? juce::ModifierKeys::shiftModifier : 0)),
                          0);
}

class SoundsTest : public testing::Test
{
public:
    void SetUp() override
    {
        folder = juce::File::createTempFile("orx-sounds-test");
        ASSERT_TRUE(folder.createDirectory());
        processor = std::make_unique<ORXProcessor>();
        processor->getSoundList().setFolder(folder);
        editor = std::make_unique<ORXEditor>(*processor);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        folder.deleteRecursively();
    }

    float value(Param p) const { return processor->value(orx::info(p).id); }
    void set(Param p, float v) { processor->set(orx::info(p).id, v); }
    // A host's automation: the value written from outside, without a gesture.
    void automate(Param p, float v)
    {
        auto* parameter = processor->parameterTree.getParameter(orx::info(p).id);
        parameter->setValue(parameter->convertTo0to1(v));
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
    }

    juce::String shown()
    {
        editor->timerCallback();
        return editor->getSoundBar().getShownName();
    }

    juce::MemoryBlock state() const
    {
        juce::MemoryBlock bytes;
        processor->getStateInformation(bytes);
        return bytes;
    }

    void restore(const juce::MemoryBlock& bytes)
    {
        processor->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    }

    // A knob turned on screen as a user turns it: pressed, moved through values, released.
    void turn(const juce::String& name, std::initializer_list<double> values)
    {
        juce::Slider* knob = nullptr;
        std::function<void(juce::Component&)> search = [&](juce::Component& c)
        {
            if (auto* s = dynamic_cast<juce::Slider*>(&c); s != nullptr && s->getName() == name)
                knob = s;
            for (auto* child : c.getChildren())
                search(*child);
        };
        search(*editor);
        ASSERT_NE(knob, nullptr) << name.toStdString();
        const juce::Slider::ScopedDragNotification drag(*knob);
        for (double v : values)
            knob->setValue(v, juce::sendNotificationSync);
    }

    juce::File folder;
    std::unique_ptr<ORXProcessor> processor;
    std::unique_ptr<ORXEditor> editor;
};

//==============================================================================
TEST_F(SoundsTest, EveryChangeToWhatASoundHoldsMarksItEditedAndNothingElseDoes)
{
    // A file of the sound folder, with a user cabinet; and factory Tight.
    processor->loadUserCabinet(impulse("Room.wav"));
    set(Param::gain, 20.0f);
    ASSERT_TRUE(processor->savePreset(folder.getChildFile("Room.orx640")));
    processor->clearUserCabinet();
    const int roomEntry = 4;

    struct Case
    {
        const char* what;
        std::function<void(SoundsTest&)> change;
        bool marksFactory; // Tight: only what a factory voice holds counts
        bool marksFile;
    };
    const Case cases[] = {
        { "a knob", [](SoundsTest& t) { t.set(Param::bass, 1.5f); }, true, true },
        { "the voice", [](SoundsTest& t) { t.set(Param::voice, 0.0f); }, true, true },
        { "the cabinet", [](SoundsTest& t) { t.set(Param::cab, 4.0f); }, true, true },
        { "another user cabinet", [](SoundsTest& t) { t.processor->loadUserCabinet(impulse("Hall.wav", 200)); },
          true, true },
        { "the user cabinet's switch", [](SoundsTest& t) { t.set(Param::usercab, 1.0f - t.value(Param::usercab)); },
          false, true },
        { "power", [](SoundsTest& t) { t.set(Param::power, 0.0f); }, false, true },
        { "input level", [](SoundsTest& t) { t.set(Param::input, 3.0f); }, false, true },
        { "noise gate", [](SoundsTest& t) { t.set(Param::gate, -50.0f); }, false, true },
        { "tuner mute", [](SoundsTest& t) { t.set(Param::tunerMute, 1.0f); }, false, false },
        { "tuner reference", [](SoundsTest& t) { t.set(Param::tunerRef, 442.0f); }, false, false },
        { "quality", [](SoundsTest& t) { t.set(Param::quality, 2.0f); }, false, false },
        { "MIDI channel", [](SoundsTest& t) { t.processor->getMidiControl().setChannel(5); }, false, false },
    };
    for (const auto& c : cases)
        for (const bool file : { false, true })
        {
            SCOPED_TRACE(testing::Message() << c.what << (file ? " on Room" : " on Tight"));
            processor->selectSound(file ? roomEntry : 3); // not playing: loads at once
            if (!file)
                processor->clearUserCabinet(); // a voice selected leaves the user cabinet as it is
            set(Param::tunerMute, 0.0f);
            set(Param::tunerRef, 440.0f);
            set(Param::quality, 1.0f);
            processor->getMidiControl().setChannel(0);
            const juce::String name = file ? "Room" : "Tight";
            ASSERT_EQ(shown(), name);
            if (file)
            {
                ASSERT_EQ(processor->getUserCabinetName(), "Room.wav");
            }
            editor->timerCallback();

            c.change(*this);
            const bool marked = file ? c.marksFile : c.marksFactory;
            EXPECT_EQ(processor->getSoundName().edited, marked);
            EXPECT_EQ(shown(), marked ? name + " *" : name);
            if (marked)
            {
                EXPECT_EQ(editor->getStatus(), name + ": edited");
            }
        }
}

TEST_F(SoundsTest, AChangeUndoneOrSavedClearsTheMark)
{
    processor->selectSound(1);
    turn("GAIN", { 30.0 });
    EXPECT_EQ(shown(), "Lead *");
    turn("GAIN", { 24.0 }); // back where Lead has it
    EXPECT_EQ(shown(), "Lead");

    turn("GAIN", { 12.0 });
    ASSERT_EQ(shown(), "Lead *");
    editor->saveChosen(folder.getChildFile("Low gain"));
    EXPECT_EQ(shown(), "Low gain");
    turn("WALL", { 0.1 });
    EXPECT_EQ(shown(), "Low gain *");
    editor->saveChosen(folder.getChildFile("Low gain.orx640")); // saved over
    EXPECT_EQ(shown(), "Low gain");
    EXPECT_EQ(processor->getCurrentSound(), 4);
}

TEST_F(SoundsTest, ARestoredStateIsNamedByTheEntryItHolds)
{
    // The first start plays the defaults, which no entry holds.
    EXPECT_EQ(shown(), "Unsaved sound");

    set(Param::master, -20.0f);
    ASSERT_TRUE(processor->savePreset(folder.getChildFile("Quiet.orx640")));
    const auto quiet = state();
    processor->selectSound(2);
    const auto bite = state();
    set(Param::sustain, 0.11f);
    const auto edited = state();

    const struct
    {
        const juce::MemoryBlock* bytes;
        const char* name;
        int entry;
    } cases[] = { { &quiet, "Quiet", 4 }, { &bite, "Bite", 2 }, { &edited, "Unsaved sound", -1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        processor->selectSound(0);
        restore(*c.bytes);
        EXPECT_EQ(shown(), c.name);
        EXPECT_EQ(processor->getCurrentSound(), c.entry);
    }

    // From an unsaved sound, next plays the first entry and previous the last.
    editor->getSoundBar().next();
    EXPECT_EQ(shown(), "PD001");
    restore(edited);
    editor->getSoundBar().previous();
    EXPECT_EQ(shown(), "Quiet");
    // Next and previous step from the entry shown, edited or not.
    set(Param::bass, -3.0f);
    ASSERT_EQ(shown(), "Quiet *");
    editor->getSoundBar().previous();
    EXPECT_EQ(shown(), "Tight");

    // A host's preset that writes a factory voice's values one by one is that voice.
    restore(edited);
    ASSERT_EQ(shown(), "Unsaved sound");
    ORXProcessor lead;
    lead.setCurrentProgram(1);
    for (int i = 0; i <= orx::index(Param::cab); ++i)
        set(static_cast<Param>(i), lead.value(orx::parameterTable[static_cast<std::size_t>(i)].id));
    EXPECT_EQ(shown(), "Lead");
    editor->getSoundBar().next();
    EXPECT_EQ(shown(), "Bite");
}

//==============================================================================
TEST_F(SoundsTest, UndoAndRedoStepThroughGesturesLoadsAndCabinets)
{
    auto& history = editor->getHistory();
    EXPECT_FALSE(history.canUndo());
    processor->selectSound(3);
    const float gain = value(Param::gain);
    const float bass = value(Param::bass);

    // One gesture is one step, however many values it passed through.
    turn("GAIN", { 10.0, 11.0, 12.5 });
    turn("BASS", { -4.0 });
    // The next sound, from the sound bar.
    editor->getSoundBar().next();
    ASSERT_EQ(shown(), "PD001");
    const float pd001Master = value(Param::master);
    // A user cabinet loaded from a file.
    editor->cabinetFileChosen(writeImpulseFile(folder.getChildFile("Box.wav")));
    ASSERT_EQ(processor->getUserCabinetName(), "Box.wav");
    ASSERT_GT(value(Param::usercab), 0.5f);

    // Writes that are not the user's in the editor are no steps: a host's program change and
    // automation, a MIDI controller's move.
    processor->setCurrentProgram(2);
    processor->setCurrentProgram(0);
    automate(Param::wall, 0.3f);

    EXPECT_TRUE(editor->keyPressed(ctrl('z')));
    EXPECT_EQ(processor->getUserCabinetName(), "");
    EXPECT_LT(value(Param::usercab), 0.5f);
    EXPECT_EQ(shown(), "PD001 *"); // wall moved by the host stays moved
    EXPECT_FLOAT_EQ(value(Param::wall), 0.3f);

    EXPECT_TRUE(editor->keyPressed(ctrl('z')));
    EXPECT_EQ(shown(), "Tight *");
    EXPECT_FLOAT_EQ(value(Param::gain), 12.5f);
    EXPECT_FLOAT_EQ(value(Param::bass), -4.0f);

    EXPECT_TRUE(editor->keyPressed(ctrl('z')));
    EXPECT_FLOAT_EQ(value(Param::bass), bass);
    EXPECT_TRUE(editor->keyPressed(ctrl('z')));
    EXPECT_FLOAT_EQ(value(Param::gain), gain);
    EXPECT_FALSE(history.canUndo());

    // Redo all the way: Ctrl+Shift+Z and Ctrl+Y.
    EXPECT_TRUE(editor->keyPressed(ctrl('z', true)));
    EXPECT_FLOAT_EQ(value(Param::gain), 12.5f);
    EXPECT_TRUE(editor->keyPressed(ctrl('y')));
    EXPECT_FLOAT_EQ(value(Param::bass), -4.0f);
    EXPECT_TRUE(editor->keyPressed(ctrl('y')));
    EXPECT_EQ(shown(), "PD001");
    EXPECT_FLOAT_EQ(value(Param::master), pd001Master);
    editor->getRedoButton().onClick();
    EXPECT_EQ(processor->getUserCabinetName(), "Box.wav");
    EXPECT_GT(value(Param::usercab), 0.5f);
    EXPECT_FALSE(history.canRedo());

    // A new step after an undo ends the redo.
    editor->getUndoButton().onClick();
    turn("MASTER", { -30.0 });
    EXPECT_FALSE(history.canRedo());
}

TEST_F(SoundsTest, HostAndControllerWritesAreNoSteps)
{
    processor->setCurrentProgram(1); // a host's program change
    automate(Param::gain, 5.0f);     // a host's automation
    EXPECT_FALSE(editor->getHistory().canUndo());
    EXPECT_FALSE(editor->keyPressed(ctrl('x')));
}

TEST_F(SoundsTest, TheHistoryKeepsAtLeastAHundredSteps)
{
    for (int i = 0; i < 130; ++i)
        turn("WALL", { 0.2 + 0.01 * ((i + 1) % 50) });
    int undone = 0;
    while (editor->getHistory().canUndo() && undone < 200)
    {
        const float before = value(Param::wall);
        editor->getHistory().undo();
        ASSERT_NE(value(Param::wall), before) << "undo " << undone;
        ++undone;
    }
    EXPECT_GE(undone, 100);
}

TEST_F(SoundsTest, AnUndoAskedForWhileASoundLoadsWaitsForItAndUndoesIt)
{
    // Playing: a sound is taken over on the control thread (no blocks come, so its fade waits for
    // nothing but its own limit).
    processor->prepareToPlay(48000.0, 256);
    processor->selectSound(2);
    ASSERT_TRUE(processor->waitForSound());
    editor->timerCallback();
    turn("TREBLE", { 5.0 });
    editor->getSoundBar().next(); // Tight, still on its way
    // A flood of undo keys meanwhile: they wait for the load, then undo it and the knob.
    editor->keyPressed(ctrl('z'));
    editor->keyPressed(ctrl('z'));
    for (int tick = 0; tick < 300 && editor->getHistory().isBusy(); ++tick)
    {
        juce::Thread::sleep(5);
        editor->timerCallback();
    }
    editor->timerCallback();
    EXPECT_FALSE(editor->getHistory().isBusy());
    EXPECT_EQ(shown(), "Bite");
    EXPECT_FLOAT_EQ(value(Param::treble), 0.0f);
    processor->releaseResources();
}

//==============================================================================
TEST_F(SoundsTest, ABSwitchesBetweenTwoWholeSoundsAndCopies)
{
    processor->selectSound(1);
    EXPECT_EQ(editor->getCompareButton().getButtonText(), "A");
    EXPECT_EQ(editor->getCompareCopyButton().getButtonText(), "A -> B");

    // The first switch finds a copy of A.
    editor->getCompareButton().onClick();
    EXPECT_EQ(processor->getCompareSlot(), 1);
    editor->timerCallback();
    EXPECT_EQ(editor->getCompareButton().getButtonText(), "B");
    EXPECT_EQ(editor->getCompareCopyButton().getButtonText(), "B -> A");
    EXPECT_EQ(shown(), "Lead");

    // B gets a user cabinet and another gain; the quality and tuner are no part of either side.
    processor->loadUserCabinet(impulse("B.wav"));
    set(Param::gain, 30.0f);
    editor->getCompareButton().onClick();
    set(Param::quality, 0.0f);
    EXPECT_EQ(processor->getCompareSlot(), 0);
    EXPECT_FLOAT_EQ(value(Param::gain), 24.0f);
    EXPECT_LT(value(Param::usercab), 0.5f);
    EXPECT_EQ(processor->getUserCabinetName(), "");
    EXPECT_EQ(shown(), "Lead");

    editor->getCompareButton().onClick();
    EXPECT_FLOAT_EQ(value(Param::gain), 30.0f);
    EXPECT_EQ(processor->getUserCabinetName(), "B.wav");
    EXPECT_GT(value(Param::usercab), 0.5f);
    EXPECT_FLOAT_EQ(value(Param::quality), 0.0f);
    EXPECT_EQ(shown(), "Lead *");

    // "B -> A": A becomes what B is; switching then changes nothing audible.
    editor->getCompareCopyButton().onClick();
    editor->getCompareButton().onClick();
    EXPECT_EQ(processor->getCompareSlot(), 0);
    EXPECT_FLOAT_EQ(value(Param::gain), 30.0f);
    EXPECT_EQ(processor->getUserCabinetName(), "B.wav");

    // Undo takes the switch and the copy back.
    editor->keyPressed(ctrl('z'));
    EXPECT_EQ(processor->getCompareSlot(), 1);
    editor->keyPressed(ctrl('z'));
    editor->getCompareButton().onClick();
    EXPECT_FLOAT_EQ(value(Param::gain), 24.0f);
    EXPECT_EQ(processor->getUserCabinetName(), "");
}

TEST_F(SoundsTest, BothSidesTravelInTheHostsStateAndNeverInASoundFile)
{
    processor->selectSound(0);
    processor->switchCompare();
    set(Param::gain, 7.0f);
    processor->loadUserCabinet(impulse("Side B.wav"));
    const auto bytes = state();
    ASSERT_TRUE(processor->savePreset(folder.getChildFile("Sound.orx640")));

    // A new instance restores B playing and A aside.
    {
        ORXProcessor other;
        other.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        EXPECT_EQ(other.getCompareSlot(), 1);
        EXPECT_FLOAT_EQ(other.value("gain"), 7.0f);
        EXPECT_EQ(other.getUserCabinetName(), "Side B.wav");
        other.switchCompare();
        EXPECT_EQ(other.getCompareSlot(), 0);
        EXPECT_FLOAT_EQ(other.value("gain"), 24.0f);
        EXPECT_EQ(other.getUserCabinetName(), "");
        EXPECT_EQ(other.getSoundName().name, "PD001");
        EXPECT_FALSE(other.getSoundName().edited);
    }

    // The sound file holds the side that plays only, and loading it leaves A/B as it is.
    juce::MemoryBlock file;
    ASSERT_TRUE(folder.getChildFile("Sound.orx640").loadFileAsData(file));
    EXPECT_FALSE(file.toString().contains("COMPARE"));
    {
        ORXProcessor other;
        ASSERT_TRUE(other.loadPreset(folder.getChildFile("Sound.orx640")));
        EXPECT_EQ(other.getCompareSlot(), 0);
        EXPECT_FALSE(other.getCompareOther().has_value());
    }

    // A state from before A/B, and one whose A/B is damaged: A alone, the rest as saved.
    auto xml = juce::AudioProcessor::getXmlFromBinary(bytes.getData(), static_cast<int>(bytes.getSize()));
    ASSERT_NE(xml, nullptr);
    ASSERT_NE(xml->getChildByName("COMPARE"), nullptr);
    const auto damaged = [&](std::function<void(juce::XmlElement&)> harm)
    {
        juce::XmlElement copy(*xml);
        harm(*copy.getChildByName("COMPARE"));
        if (auto* gone = copy.getChildByName("GONE"))
            copy.removeChildElement(gone, true);
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary(copy, out);
        return out;
    };
    const std::pair<const char*, juce::MemoryBlock> states[] = {
        { "without", damaged([](juce::XmlElement& e) { e.setTagName("GONE"); }) },
        { "bad side", damaged([](juce::XmlElement& e) { e.setAttribute("active", "C"); }) },
        { "no sound", damaged([](juce::XmlElement& e) { e.deleteAllChildElements(); }) },
        { "foreign child", damaged([](juce::XmlElement& e) { e.getFirstChildElement()->addChildElement(new juce::XmlElement("X")); }) },
        { "bad response", damaged([](juce::XmlElement& e)
                                  { e.getFirstChildElement()->addChildElement(new juce::XmlElement("USERCAB")); }) },
    };
    for (const auto& [what, damagedBytes] : states)
    {
        SCOPED_TRACE(what);
        ORXProcessor other;
        other.setStateInformation(damagedBytes.getData(), static_cast<int>(damagedBytes.getSize()));
        EXPECT_EQ(other.getCompareSlot(), 0);
        EXPECT_FALSE(other.getCompareOther().has_value());
        EXPECT_FLOAT_EQ(other.value("gain"), 7.0f);
        EXPECT_EQ(other.getUserCabinetName(), "Side B.wav");
    }
}

} // namespace

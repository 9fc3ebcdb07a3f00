# The plug-in: the processor, editor and resources compiled once into JUCE's shared-code target
# ORX640, which the VST3, LV2 and Standalone formats, the tests and the renderer all link.
if(NOT ORX_BUILD_PLUGIN)
    return()
endif()

find_package(JUCE 7.0.5 CONFIG REQUIRED)

# The standalone app offers JACK (and so PipeWire's JACK) beside ALSA. JUCE compiles against
# Debian's JACK headers and opens libjack with dlopen when the user picks JACK, so the app still
# starts where JACK is not installed or no server runs; the plug-in formats never open a device.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JACK REQUIRED jack)

set(ORX_LV2_URI "https://maltreclabs.com/plugins/ORX640")

juce_add_plugin(ORX640
    PRODUCT_NAME "ORX640"
    COMPANY_NAME "Maltrec Labs"
    VERSION ${PROJECT_VERSION}
    BUNDLE_ID com.maltreclabs.orx640
    PLUGIN_MANUFACTURER_CODE Mltc
    PLUGIN_CODE Ox64
    FORMATS VST3 LV2 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx
    LV2URI "${ORX_LV2_URI}")

# Resources, listed by name. Each is made by the script next to it in resources/.
juce_add_binary_data(CabinetIRs
    HEADER_NAME CabinetIRs.h
    NAMESPACE CabinetIRs
    SOURCES
        ${PROJECT_SOURCE_DIR}/resources/V30-SM57.wav
        ${PROJECT_SOURCE_DIR}/resources/DV77-SM57.wav
        ${PROJECT_SOURCE_DIR}/resources/Greenback-SM57.wav
        ${PROJECT_SOURCE_DIR}/resources/Greenback-e606.wav)
juce_add_binary_data(ORXArtwork
    HEADER_NAME ORXArtwork.h
    NAMESPACE ORXArtwork
    SOURCES
        ${PROJECT_SOURCE_DIR}/resources/grille.png)
set_target_properties(CabinetIRs ORXArtwork PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

target_sources(ORX640 PRIVATE
    source/processor/ParameterTable.h
    source/processor/ORXProcessor.h
    source/processor/ORXProcessor.cpp
    source/PluginEntry.cpp
    source/processor/HostParameters.h
    source/processor/HostValueEcho.h
    source/processor/HostValueEcho.cpp
    source/processor/HostControllerLink.h
    source/processor/HostControllerLink.cpp
    source/processor/SavedState.h
    source/processor/SavedState.cpp
    source/processor/UserImpulse.h
    source/processor/UserImpulse.cpp
    source/processor/CabinetStage.h
    source/processor/CabinetStage.cpp
    source/processor/MidiControl.h
    source/processor/MidiControl.cpp
    source/processor/SoundList.h
    source/processor/SoundList.cpp
    source/processor/SoundSwitch.h
    source/processor/SoundSwitch.cpp
    source/processor/SoundSettings.h
    source/processor/SoundSettings.cpp
    source/processor/CompareState.h
    source/processor/CompareState.cpp
    source/processor/ControlThread.h
    source/processor/ControlThread.cpp
    source/processor/TunerAnalyser.h
    source/processor/TunerAnalyser.cpp
    source/editor/ORXLook.h
    source/editor/ORXLook.cpp
    source/editor/CabinetSelector.h
    source/editor/CabinetSelector.cpp
    source/editor/TunerReadout.h
    source/editor/TunerReadout.cpp
    source/editor/FacePainter.h
    source/editor/FacePainter.cpp
    source/editor/ValueText.h
    source/editor/ValueText.cpp
    source/editor/SoundBar.h
    source/editor/SoundBar.cpp
    source/editor/SoundFollower.h
    source/editor/SoundFollower.cpp
    source/editor/StatusReport.h
    source/editor/MidiLearnMenu.h
    source/editor/MidiLearnMenu.cpp
    source/editor/EditHistory.h
    source/editor/EditHistory.cpp
    source/editor/ORXEditor.h
    source/editor/ORXEditor.cpp)

target_include_directories(ORX640 PUBLIC source source/processor source/editor)

target_compile_definitions(ORX640 PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_JACK=1
    JucePlugin_LV2URI="${ORX_LV2_URI}")

# The tuner's analysis runs on a thread of its own (TunerAnalyser).
find_package(Threads REQUIRED)
target_link_libraries(ORX640
    PRIVATE
        amp
        audiofile
        Threads::Threads
        CabinetIRs
        ORXArtwork
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The LV2 bundle's entry points are ORX640's own (source/lv2/Lv2Entry.cpp): a control port for every
# automatable parameter, no feature required of a host, a saved state checked before the framework
# decodes it, the description's scale points on the parameters' own scale. The framework's LV2
# code keeps its entry points under other names, which ORX640's call.
target_sources(ORX640_LV2 PRIVATE
    source/lv2/Lv2Entry.cpp
    source/lv2/Lv2Instance.h
    source/lv2/Lv2Instance.cpp
    source/lv2/UridMap.h
    source/lv2/UridMap.cpp
    source/lv2/ControlPorts.h
    source/lv2/ControlPorts.cpp
    source/lv2/StateText.h
    source/lv2/StateText.cpp
    source/lv2/ScalePoints.h
    source/lv2/ScalePoints.cpp)
target_compile_definitions(ORX640_LV2 PRIVATE lv2_descriptor=juce_lv2_descriptor lv2ui_descriptor=juce_lv2ui_descriptor)
target_include_directories(ORX640_LV2 PRIVATE source/processor)

# The VST3 bundle links the framework's edit controller to the processor, so that values the
# plug-in sets on a host's thread reach the host inside its call (source/vst3/Vst3Controller.cpp).
target_sources(ORX640_VST3 PRIVATE source/vst3/Vst3Controller.cpp)

# The standalone app is ORX640's own (source/standalone/), built on JUCE's plug-in holder: its
# main window says why the input starts muted and unmutes with one button, opens MIDI inputs by
# itself and, on JACK, a JACK MIDI port of its own (libjack opened with dlopen, as JUCE does). It
# keeps the plug-in's state a few seconds after each change and when a signal ends it.
target_sources(ORX640_Standalone PRIVATE
    source/standalone/StandaloneHolder.h
    source/standalone/StandaloneSettings.h
    source/standalone/QuitSignals.h
    source/standalone/QuitSignals.cpp
    source/standalone/StateAutosave.h
    source/standalone/StateAutosave.cpp
    source/standalone/InputMuteBar.h
    source/standalone/InputMuteBar.cpp
    source/standalone/StandaloneContent.h
    source/standalone/StandaloneContent.cpp
    source/standalone/JackMidiInput.h
    source/standalone/JackMidiInput.cpp
    source/standalone/StandaloneWindow.h
    source/standalone/StandaloneWindow.cpp
    source/standalone/StandaloneApp.cpp)
target_compile_definitions(ORX640_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_include_directories(ORX640_Standalone PRIVATE source/standalone ${JACK_INCLUDE_DIRS})
target_link_libraries(ORX640_Standalone PRIVATE Threads::Threads ${CMAKE_DL_LIBS})

# orx640-render: the offline renderer and the built-in demo. It drives the very ORXProcessor the
# plug-in runs by linking the plug-in's shared-code library, with exactly that library's JUCE
# settings, so neither JUCE nor the processor is compiled a second time.
if(NOT TARGET ORX640)
    return()
endif()

add_executable(orx640-render
    source/render/main.cpp
    source/render/Failure.h
    source/render/TerminalLine.h
    source/render/CommandLine.h
    source/render/CommandLine.cpp
    source/render/Sound.h
    source/render/Sound.cpp
    source/render/RenderJob.h
    source/render/RenderJob.cpp
    source/render/Batch.h
    source/render/Batch.cpp
    source/render/Levels.h
    source/render/Levels.cpp
    source/render/Demo.h
    source/render/Demo.cpp
    source/render/DemoPicture.h
    source/render/DemoPicture.cpp)
target_link_libraries(orx640-render PRIVATE ORX640 amp audiofile)
target_include_directories(orx640-render PRIVATE
    $<TARGET_PROPERTY:ORX640,INCLUDE_DIRECTORIES>
    ${PROJECT_SOURCE_DIR}/source/render)
target_compile_definitions(orx640-render PRIVATE
    $<TARGET_PROPERTY:ORX640,COMPILE_DEFINITIONS>
    ORX_VERSION="${PROJECT_VERSION}")
target_compile_options(orx640-render PRIVATE -Wall -Wextra)

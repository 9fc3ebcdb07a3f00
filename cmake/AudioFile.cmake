# audiofile: reading and writing audio files through Debian's libsndfile, without JUCE. The
# renderer links it; so can the plug-in's shared code for a file the user loads (it is built
# position-independent for that), which then depends on libsndfile as the package declares.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

add_library(audiofile STATIC
    source/audiofile/AudioFile.h
    source/audiofile/AudioFile.cpp)
target_include_directories(audiofile PUBLIC source/audiofile)
target_link_libraries(audiofile PUBLIC PkgConfig::SNDFILE)
target_compile_options(audiofile PRIVATE -Wall -Wextra)

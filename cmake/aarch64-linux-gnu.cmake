# Cross build for 64-bit ARM Linux (aarch64) on an x86-64 Debian machine; ./setup.sh --arch arm64
# configures build-arm64/ with it:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The compilers are Debian's crossbuild-essential-arm64, the arm64 libraries come through
# multi-arch (/usr/lib/aarch64-linux-gnu, installed as NAME:arm64) and qemu-user runs the ARM
# programs the build itself runs. The framework's CMake package and its binary-data tool
# (juceaide) are the build machine's: the tool writes C++ source, which is the same for any
# target. Its LV2 helper loads the built plug-in to write the bundle's description, so it is
# built for ARM and run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(ORX_CROSS_CC aarch64-linux-gnu-gcc)
find_program(ORX_CROSS_CXX aarch64-linux-gnu-g++)
if(NOT ORX_CROSS_CC OR NOT ORX_CROSS_CXX)
    message(FATAL_ERROR "The ARM cross compilers (aarch64-linux-gnu-gcc, aarch64-linux-gnu-g++) are missing: "
                        "install crossbuild-essential-arm64 (apt-get install crossbuild-essential-arm64), "
                        "or run ./setup.sh --arch arm64")
endif()
set(CMAKE_C_COMPILER "${ORX_CROSS_CC}")
set(CMAKE_CXX_COMPILER "${ORX_CROSS_CXX}")

# ARM programs that the build runs (the LV2 helper, the test discovery) go through the emulator.
find_program(ORX_QEMU_AARCH64 qemu-aarch64)
if(NOT ORX_QEMU_AARCH64)
    message(FATAL_ERROR "qemu-aarch64 is missing: install qemu-user (apt-get install qemu-user), "
                        "or run ./setup.sh --arch arm64")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${ORX_QEMU_AARCH64}")

# Headers in /usr/include and /usr/include/aarch64-linux-gnu, libraries in
# /usr/lib/aarch64-linux-gnu: the root stays /, the library folder is the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE NEVER)

# pkg-config reads only the arm64 libraries' descriptions.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The framework's CMake package sits in the build machine's library folder.
if(NOT JUCE_DIR)
    file(GLOB ORX_JUCE_PACKAGE "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-7.0.5")
    if(ORX_JUCE_PACKAGE)
        set(JUCE_DIR "${ORX_JUCE_PACKAGE}" CACHE PATH "The framework's CMake package (the build machine's)")
    endif()
endif()

# Debian names for the ARM libraries: a missing one is reported as NAME:arm64.
set(ORX_DEBIAN_ARCH_SUFFIX ":arm64")

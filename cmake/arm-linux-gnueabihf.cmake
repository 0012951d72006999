# Cross-build for 32-bit ARM (Debian armhf) with the Debian cross compilers and the
# armhf development packages installed through multiarch (see scripts/test-armhf):
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Programs built here run on an x86-64 host under qemu-arm (CTest and test discovery use
# CMAKE_CROSSCOMPILING_EMULATOR; programs the tests start go through wrappers, see
# cmake/RyxEmulatedPrograms.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RYX_TARGET_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${RYX_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RYX_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RYX_TARGET_TRIPLET})

# Multiarch keeps the armhf libraries in /usr/lib/arm-linux-gnueabihf beside the host's,
# the shared headers in /usr/include: search the host root, but never run what it finds
# for the target or take a host library.
set(CMAKE_FIND_ROOT_PATH /usr/${RYX_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config reads the armhf .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${RYX_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The armhf C library of multiarch lives at the host root, so qemu-arm needs no other prefix.
find_program(RYX_QEMU_ARM qemu-arm REQUIRED)
set(RYX_QEMU_LD_PREFIX / CACHE PATH "Root that qemu-arm looks up the target's libraries under")
set(CMAKE_CROSSCOMPILING_EMULATOR ${RYX_QEMU_ARM} -L ${RYX_QEMU_LD_PREFIX})

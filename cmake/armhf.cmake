# Cross build for the device: ARMv7 hard-float (Thumb-2 by default with Debian's compiler), against
# Debian's multiarch armhf Qt 6; moc and the other Qt tools run on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Plain qemu-arm with the multiarch libraries: a -L sysroot would mix the toolchain's loader with
# Debian's armhf C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
# gcc notes that passing some 64-bit values changed in gcc 7.1; everything here is built by one
# compiler, so the note says nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

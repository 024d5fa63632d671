# Cross build for arm64 boards: Debian's aarch64-linux-gnu compilers
# (crossbuild-essential-arm64), the libraries and headers of a Debian 12 arm64 sysroot
# (tools/sysroot-arm64.sh makes one; its path in KESTROVA_SYSROOT), the host's Qt tools,
# and programs built here run under qemu-user with the sysroot as library prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

# try_compile projects read this file again and get KESTROVA_SYSROOT passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTROVA_SYSROOT)
if(NOT KESTROVA_SYSROOT AND DEFINED ENV{KESTROVA_SYSROOT})
    set(KESTROVA_SYSROOT $ENV{KESTROVA_SYSROOT})
endif()
if(NOT KESTROVA_SYSROOT OR NOT EXISTS ${KESTROVA_SYSROOT}/usr/lib/aarch64-linux-gnu)
    message(FATAL_ERROR "KESTROVA_SYSROOT must name an arm64 sysroot (tools/sysroot-arm64.sh prints one)")
endif()
set(KESTROVA_SYSROOT ${KESTROVA_SYSROOT} CACHE PATH "The Debian 12 arm64 sysroot")

set(CMAKE_SYSROOT ${KESTROVA_SYSROOT})
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "")
set(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP aarch64-linux-gnu-objdump CACHE FILEPATH "")

# Libraries, headers and CMake packages from the sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KESTROVA_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${KESTROVA_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${KESTROVA_SYSROOT}/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static -L ${KESTROVA_SYSROOT})

# Qt's CMake packages in the sysroot would run the sysroot's aarch64 moc, rcc and
# qdbusxml2cpp; the host's tools are defined first and Qt keeps them.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/hostqttools.cmake)

# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread variant, which has
# std::thread and std::mutex). Used for Qt for Windows and for the Windows build of Brindock.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRINDOCK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRINDOCK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRINDOCK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BRINDOCK_MINGW_TRIPLET}-windres)

# Programs (moc, rcc, the host compiler) come from the build machine; libraries, headers and CMake
# packages only from the Windows sysroot and the prefixes the caller names.
set(CMAKE_FIND_ROOT_PATH /usr/${BRINDOCK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

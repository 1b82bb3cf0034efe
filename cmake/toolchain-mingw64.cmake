# Cross-build for Windows x86-64 with Debian's MinGW-w64 (posix thread model:
# the win32 model of GCC 12 has no std::thread, std::mutex or std::future).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KORVA_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVA_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KORVA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 API level; __USE_MINGW_ANSI_STDIO makes %zu, %ju and %lld format as on Linux.
# _POSIX_THREAD_SAFE_FUNCTIONS brings localtime_r and gmtime_r.
set(_korva_win_defs "-D_WIN32_WINNT=0x0601 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D__USE_MINGW_ANSI_STDIO=1 \
-D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")
set(CMAKE_C_FLAGS_INIT "${_korva_win_defs}")
set(CMAKE_CXX_FLAGS_INIT "${_korva_win_defs}")

# Fully static: -Wl,-Bstatic -lwinpthread alone still imports libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

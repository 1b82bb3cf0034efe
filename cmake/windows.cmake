# The Windows tree (cross-built with cmake/toolchain-mingw64.cmake, run under Wine):
# both client libraries, their DLLs and the tests of the Windows tree: the fragments
# whose first line names windows (the console test programs and the pool store stay
# Linux's). libcrypto, LZ4 and GoogleTest come from the cache that scripts/setup-windows
# fills.

set(_korva_deps ${PROJECT_BINARY_DIR}/korva-windows-deps.cmake)
if(NOT EXISTS ${_korva_deps})
  message(FATAL_ERROR "${_korva_deps} is missing: run scripts/setup-windows (or scripts/test-windows)")
endif()
include(${_korva_deps})

# Nothing is timed under Wine: a short build beats fast code.
set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
# On a new tree the top file's default is a plain variable, which hides the
# cache: without this the first configure builds RelWithDebInfo, and the next
# one compiles the whole tree again as Release.
set(CMAKE_BUILD_TYPE Release)
set(CMAKE_C_FLAGS_RELEASE "-O1" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O1" CACHE STRING "" FORCE)
set(KORVA_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(KORVA_FUZZ OFF CACHE BOOL "" FORCE)

set(KORVA_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${KORVA_WIN_OPENSSL_DIR}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${KORVA_WIN_OPENSSL_DIR}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32")

add_library(korva_lz4 STATIC ${KORVA_WIN_LZ4_DIR}/lib/lz4.c)
target_include_directories(korva_lz4 SYSTEM PUBLIC ${KORVA_WIN_LZ4_DIR}/lib)
add_library(PkgConfig::LZ4 ALIAS korva_lz4)

foreach(_g gtest gmock gtest_main)
  add_library(GTest::${_g} STATIC IMPORTED GLOBAL)
  set_target_properties(GTest::${_g} PROPERTIES
    IMPORTED_LOCATION ${KORVA_WIN_GTEST_DIR}/lib/lib${_g}.a
    INTERFACE_INCLUDE_DIRECTORIES ${KORVA_WIN_GTEST_DIR}/include)
endforeach()

# The packaging of the client libraries as DLLs, which their dll/ fragments call.
include(${CMAKE_CURRENT_LIST_DIR}/client_dll.cmake)

# The Windows tree (cross-built with cmake/toolchain-mingw64.cmake, run under Wine):
# the framework below the reactor with its tests. libcrypto, LZ4 and GoogleTest come
# from the cache that scripts/setup-windows fills.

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

# The fragments of the Windows tree; the console test programs and the pool
# store stay Linux's.
set(KORVA_WINDOWS_FRAGMENTS
  libLQM/00_lqm.cmake
  libLQM/source/common/common.cmake
  libLQM/source/csp_channel/csp_channel.cmake
  libLQM/source/data_struct/data_struct.cmake
  libLQM/source/encrypt/encrypt.cmake
  libLQM/source/event_engine/event_engine.cmake
  libLQM/source/memory/memory.cmake
  libLQM/source/rmp/rmp.cmake
  libLQM/source/utils/utils.cmake
  libLQM/tests/common/tests.cmake
  libLQM/tests/csp_channel/csp_channel_tests.cmake
  libLQM/tests/data_struct/data_struct_tests.cmake
  libLQM/tests/encrypt/encrypt_tests.cmake
  libLQM/tests/event_engine/event_engine_tests.cmake
  libLQM/tests/memory/memory_tests.cmake
  libLQM/tests/rmp/rmp_tests.cmake
  libLQM/tests/utils/utils_tests.cmake
  libZUB/00_zub.cmake
  libZUB/source/csp_channel_api/csp_channel_api.cmake
  libZUB/source/csp_channel_api/pkg_recv_core.cmake
  libZUB/source/single_engine/single_engine.cmake
  libZUB/source/split_pack/split_pack.cmake
  libZUB/source/split_pack_api/split_pack_api.cmake
  libZUB/tests/channel_tests.cmake
  libZUB/tests/zub_tests.cmake
  public_lib/Encryp/encryp.cmake
  public_lib/collect/collect.cmake
  public_lib/collect/windows/collect.cmake
  client/api/quot/dll/merlin.cmake
  client/api/quot/facade/quot_api.cmake
  client/api/quot/native/quot_native.cmake
  client/api/quot/quot_public.cmake
  client/api/quot/wire/quot_wire.cmake
  client/api/trade/dll/kestrel.cmake
  client/api/trade/facade/trader_api.cmake
  client/api/trade/native/native.cmake
  client/api/trade/retcode/ret_code.cmake
  client/api/trade/wire/wire.cmake
  platform/windows/windows.cmake
  tests/rxp/rxp.cmake
  tests/support/lossy_udp.cmake
  tests/windows/windows_clients.cmake
  client/common/base_ep.cmake)

# The packaging of the client libraries as DLLs, which their dll/ fragments call.
include(${CMAKE_CURRENT_LIST_DIR}/client_dll.cmake)

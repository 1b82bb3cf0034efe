# platforms: linux windows
# Quote public headers: the only declarations an application compiles against.
add_library(q5_quot_public INTERFACE)
target_include_directories(q5_quot_public INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)

# The public headers alone, as C++11 and as C++17, with warnings as errors.
foreach(_std 11 17)
  add_library(q5_quot_public_header_cxx${_std} OBJECT ${CMAKE_CURRENT_LIST_DIR}/tests/public_headers/header_compile.cpp)
  target_include_directories(q5_quot_public_header_cxx${_std} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
  target_compile_options(q5_quot_public_header_cxx${_std} PRIVATE -Wall -Wextra -Werror -pedantic)
  set_target_properties(q5_quot_public_header_cxx${_std} PROPERTIES CXX_STANDARD ${_std} CXX_EXTENSIONS OFF)
endforeach()

# On Windows the Spi's default bodies are in merlin.dll, which the test links as an application does.
set(_quot_abi_libs q5_quot_public)
if(WIN32)
  list(APPEND _quot_abi_libs merlin)
endif()
korva_test(quot_public_headers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/public_headers/quot_records_layout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/public_headers/quot_slots_test.cpp
  LIBS ${_quot_abi_libs})

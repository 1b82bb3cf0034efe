# platforms: linux windows
# The names of the codes alone (names/), header-only and linking nothing, so that client/common,
# below this layer, can take its codes from them.
add_library(q5_ret_code_names INTERFACE)
target_include_directories(q5_ret_code_names INTERFACE ${CMAKE_CURRENT_LIST_DIR}/names)

# The table of texts, and the check macro of the layers above (q5_check.h).
add_library(q5_ret_code STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ts_ret_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ts_ret_code_table.cpp)
target_include_directories(q5_ret_code PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q5_ret_code PUBLIC q5_ret_code_names lqm_common)

korva_test(ret_code_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/ret_code_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ret_code_names_test.cpp
  LIBS q5_ret_code q5_trade_wire)

# docs/return-codes.md is written from the table: a row added without writing it again fails here.
if(KORVA_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME return_codes_doc COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/return-codes --check)
  # The check's rule for local constants that hold a code, on a scratch copy of its inputs.
  add_test(NAME return_codes_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/return_codes_check_test.py ${PROJECT_SOURCE_DIR})
  set_tests_properties(return_codes_check PROPERTIES TIMEOUT 120)
endif()

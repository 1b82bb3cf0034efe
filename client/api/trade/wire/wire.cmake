# platforms: linux windows
# Trade wire records: packed package bodies, their catalogue and the bounded text helpers (headers only);
# also the log module id of every trade layer (trade_log.h) and the exchange ids (exchange_ids.h),
# on the floor all of them stand on.
add_library(q5_trade_wire INTERFACE)
target_include_directories(q5_trade_wire INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q5_trade_wire INTERFACE zub_headers)

foreach(_wire_test wire_catalogue_test wire_golden_test wire_bounds_test)
  korva_test(${_wire_test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${_wire_test}.cpp LIBS q5_trade_wire)
endforeach()

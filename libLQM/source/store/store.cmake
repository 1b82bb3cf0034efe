# platforms: linux
add_library(lqm_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/smart_io_pool_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smart_io_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smart_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smart_io_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_event.cpp)
target_include_directories(lqm_store PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(lqm_store PUBLIC lqm_data_struct lqm_event_engine lqm_common)
target_link_libraries(LQM INTERFACE lqm_store)

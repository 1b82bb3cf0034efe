# platforms: linux windows
add_library(zub_engine STATIC ${CMAKE_CURRENT_LIST_DIR}/single_engine.cpp)
target_link_libraries(zub_engine PUBLIC zub_channel lqm_event_engine lqm_data_struct lqm_utils lqm_common)
target_link_libraries(ZUB INTERFACE zub_engine)

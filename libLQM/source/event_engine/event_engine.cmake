# platforms: linux windows
add_library(lqm_event_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/event_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ntf_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/evt_delegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/events_engine.cpp)
# The poller and the signal event are Linux's; Windows builds the completion-port
# poller of platform/windows and has no signal event.
if(NOT WIN32)
  target_sources(lqm_event_engine PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/signal_event.cpp
    ${CMAKE_CURRENT_LIST_DIR}/epoll.cpp)
endif()
target_link_libraries(lqm_event_engine PUBLIC lqm_utils lqm_common)
target_link_libraries(LQM INTERFACE lqm_event_engine)

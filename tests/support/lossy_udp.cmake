# platforms: linux windows
# The lossy datagram shim: an object tests link (it takes over the datagram calls
# of the whole program), and the same source as an LD_PRELOAD object for programs
# that do not link it. A sanitizer runtime must come first in a process, so the
# preload form is left out of sanitizer builds; they link the shim.
# On Windows the linked form replaces the datagram calls of common/sys_posix.h.
add_library(lossy_udp OBJECT ${CMAKE_CURRENT_LIST_DIR}/lossy_udp.cpp)
target_include_directories(lossy_udp PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lossy_udp PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
if(WIN32)
  target_link_libraries(lossy_udp PUBLIC lqm_common)
else()
  if(KORVA_SANITIZE STREQUAL "")
    add_library(lossy_udp_preload MODULE ${CMAKE_CURRENT_LIST_DIR}/lossy_udp.cpp)
    target_compile_definitions(lossy_udp_preload PRIVATE LOSSY_UDP_PRELOAD)
    target_link_libraries(lossy_udp_preload PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
    set_target_properties(lossy_udp_preload PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  endif()
endif()

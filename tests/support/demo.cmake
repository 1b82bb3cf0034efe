# platforms: linux
# The demo run: the local fronts and the driver that runs tickprobe and orderprobe
# against them (scripts/run, and the slow demo_run_test). Built with or without the test suite.
if(TARGET tickprobe AND TARGET orderprobe AND NOT WIN32)
  add_executable(demo_front ${CMAKE_CURRENT_LIST_DIR}/demo_front.cpp ${CMAKE_CURRENT_LIST_DIR}/scripted_peer.cpp)
  target_include_directories(demo_front PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(demo_front PRIVATE zub_engine util PkgConfig::LZ4 OpenSSL::Crypto Threads::Threads)
  add_executable(demo_run ${CMAKE_CURRENT_LIST_DIR}/demo_run.cpp)
  target_include_directories(demo_run PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(demo_run PRIVATE util Threads::Threads)
  set_target_properties(demo_front demo_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  add_dependencies(demo_run demo_front tickprobe orderprobe)

  korva_test(demo_run_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_run_test.cpp
    DEFINES DEMO_BIN="${PROJECT_BINARY_DIR}/bin"
    LABELS slow TIMEOUT 300)
  if(TARGET demo_run_test)
    add_dependencies(demo_run_test demo_front tickprobe orderprobe)
    korva_waits(demo_run_test)
  endif()
endif()

# The demo run: the local fronts and the driver that runs tickprobe and orderprobe
# against them (scripts/run, and the slow demo_run_test). Built with or without the test suite.
# KORVA_DEMO_PERFORMANCE adds orderprobe's performance mode to the run.
option(KORVA_DEMO_PERFORMANCE "The demo run drives orderprobe's performance mode too" OFF)
if(TARGET tickprobe AND TARGET orderprobe AND NOT WIN32)
  if(KORVA_DEMO_PERFORMANCE)
    set(_korva_demo_perf 1)
  else()
    set(_korva_demo_perf 0)
  endif()
  add_executable(demo_front ${CMAKE_CURRENT_LIST_DIR}/demo_front.cpp ${CMAKE_CURRENT_LIST_DIR}/scripted_peer.cpp)
  target_include_directories(demo_front PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(demo_front PRIVATE zub_engine util PkgConfig::LZ4 Threads::Threads)
  add_executable(demo_run ${CMAKE_CURRENT_LIST_DIR}/demo_run.cpp)
  target_include_directories(demo_run PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(demo_run PRIVATE util Threads::Threads)
  target_compile_definitions(demo_run PRIVATE KORVA_DEMO_PERFORMANCE=${_korva_demo_perf})
  set_target_properties(demo_front demo_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  add_dependencies(demo_run demo_front tickprobe orderprobe)

  korva_test(demo_run_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_run_test.cpp
    DEFINES DEMO_BIN="${PROJECT_BINARY_DIR}/bin" KORVA_DEMO_PERFORMANCE=${_korva_demo_perf}
    LABELS slow TIMEOUT 300)
  if(TARGET demo_run_test)
    add_dependencies(demo_run_test demo_front tickprobe orderprobe)
  endif()
endif()

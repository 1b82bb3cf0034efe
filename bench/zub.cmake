find_package(Boost QUIET)
if(Boost_FOUND)
  korva_bench(zub_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/zub_bench.cpp LIBS zub_engine Boost::headers)
endif()

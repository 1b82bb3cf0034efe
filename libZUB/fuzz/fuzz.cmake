# platforms: linux
korva_fuzz(zub_recv_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/recv_fuzz.cpp LIBS zub_pkg_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/zub_recv_fuzz)

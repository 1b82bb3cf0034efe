# platforms: linux
korva_fuzz(quot_dispatch_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_dispatch_fuzz.cpp
  LIBS q5_quot_native CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/quot_dispatch_fuzz)

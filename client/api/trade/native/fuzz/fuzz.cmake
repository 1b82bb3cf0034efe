# platforms: linux
korva_fuzz(q5_native_dispatch_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_dispatch_fuzz.cpp
  LIBS q5_trader_native CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/q5_native_dispatch_fuzz)

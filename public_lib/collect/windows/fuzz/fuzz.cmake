# platforms: linux
korva_fuzz(win_collect_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_collect_fuzz.cpp
  LIBS korva_win_collect_core)

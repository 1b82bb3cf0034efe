# platforms: linux
# Its seeds are the native dispatch fuzzer's: both read quote packages.
korva_fuzz(quot_agent_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_agent_fuzz.cpp
  LIBS q5_quot_api CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/quot_agent_fuzz)

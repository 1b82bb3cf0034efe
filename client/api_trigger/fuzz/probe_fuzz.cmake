# platforms: linux
korva_fuzz(probe_config_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_config_fuzz.cpp
  LIBS tickprobe_config orderprobe_config
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/probe_config_fuzz)

korva_fuzz(contract_info_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/contract_info_fuzz.cpp
  LIBS orderprobe_spi
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/contract_info_fuzz)

# platforms: linux
# The framework's fuzzers; scripts/fuzz seeds each from corpus/<fuzzer>/.
set(_lqm_rmp_frames ${PROJECT_SOURCE_DIR}/tests/support/rmp_frames.cpp)
korva_fuzz(lqm_log_printf_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_printf_fuzz.cpp LIBS lqm_common
  INCLUDES ${PROJECT_SOURCE_DIR}/libLQM/tests/common)
korva_fuzz(lqm_smart_enc_dec_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smart_enc_dec_fuzz.cpp
  LIBS LQM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/lqm_smart_enc_dec_fuzz)
korva_fuzz(rmp_decode_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_decode_fuzz.cpp LIBS lqm_rmp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rmp_decode_fuzz)
korva_fuzz(rmp_sender_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_sender_fuzz.cpp ${_lqm_rmp_frames} LIBS lqm_rmp
  INCLUDES ${PROJECT_SOURCE_DIR}/libLQM/tests/rmp CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rmp_sender_fuzz)
korva_fuzz(rmp_rx_topic_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_fuzz.cpp ${_lqm_rmp_frames}
  LIBS lqm_rmp CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rmp_rx_topic_fuzz)
korva_fuzz(rxp_node_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_node_fuzz.cpp
  ${_lqm_rmp_frames} ${PROJECT_SOURCE_DIR}/tests/support/rmp_scripted_receiver.cpp
  LIBS lqm_rmp CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rxp_node_fuzz)
korva_fuzz(smart_io_pool_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smart_io_pool_fuzz.cpp
  LIBS lqm_store
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/smart_io_pool_fuzz)

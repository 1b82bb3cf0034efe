# platforms: linux
foreach(_f spi_agent_directory_fuzz session_callbacks_fuzz order_answers_fuzz query_answers_fuzz)
  korva_fuzz(${_f} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_f}.cpp LIBS q5_trade_api
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/${_f})
endforeach()

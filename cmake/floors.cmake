# The floors of the house, low to high, and the library targets each holds. A target may link a
# target of its own floor or of any lower one; korva_check_floors(), called at the end of the top
# CMakeLists.txt, fails configure on a link to a higher floor and on a library target missing here.
# An executable is always on the top floor. Imported and ALIAS targets are not the house's.
# A name with * stands for every target it matches.

# korva_floor(<floor> <target or pattern>...): the next floor up.
macro(korva_floor floor)
  list(APPEND KORVA_FLOORS ${floor})
  set(KORVA_FLOOR_${floor} ${ARGN})
endmacro()

set(KORVA_FLOORS "")
# The framework; platform/windows/ is its other half (it adds sources to lqm targets). The Windows
# tree builds LZ4 itself for the framework's envelope.
korva_floor(framework LQM lqm_* korva_lz4)
korva_floor(package_channel ZUB zub_*)
# The generated key header korva_keys is read by the collectors and the trade login.
korva_floor(public_lib korva_keys korva_encryp korva_collect_flow korva_collect korva_win_collect_core
  korva_win_collect)
# The return codes' names (header only) sit with the endpoint, which gives some of them.
korva_floor(client_common q5_base_ep q5_ret_code_names)
korva_floor(wire q5_trade_wire q5_ret_code q5_quot_wire)
korva_floor(native q5_trader_native q5_pf_text_file q5_quot_native)
# The quote public headers (q5_quot_public) are the surface the quote facade implements.
korva_floor(facade q5_trade_api q5_quot_api q5_quot_public)
korva_floor(shared_libraries q5_korva_api q5_quot_korva_api kestrel merlin)
# Every executable, and the libraries only programs, tests and benchmarks link.
korva_floor(programs korva_gtest_main korva_support_* lossy_udp lossy_udp_preload probe_common tickprobe_config
  tickprobe_spi orderprobe_config orderprobe_spi q5_trader_api_header_cxx11 q5_trader_api_header_cxx17
  q5_quot_public_header_cxx11 q5_quot_public_header_cxx17)

# korva_check_floors(): checks every target below the calling directory against the table above
# (KORVA_FLOORS and KORVA_FLOOR_<floor>, which a caller may set to a table of its own).
function(korva_check_floors)
  set(_table ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  set(_globs "")
  set(_i 0)
  foreach(_floor IN LISTS KORVA_FLOORS)
    foreach(_name IN LISTS KORVA_FLOOR_${_floor})
      if(_name MATCHES "\\*")
        string(REPLACE "*" "[A-Za-z0-9_.+-]*" _re "${_name}")
        list(APPEND _globs "${_i}|^${_re}$")
      else()
        set(_at_${_name} ${_i})
      endif()
    endforeach()
    math(EXPR _i "${_i} + 1")
  endforeach()
  math(EXPR _top "${_i} - 1")

  # Every target of the house, through the directory tree.
  set(_targets "")
  set(_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_t DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _targets ${_t})
    list(APPEND _dirs ${_sub})
  endwhile()

  # The floor of each, or the libraries the table lacks.
  set(_errors "")
  set(_checked "")
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "UTILITY")
      continue()
    endif()
    list(APPEND _checked ${_t})
    if(_type STREQUAL "EXECUTABLE")
      set(_at_${_t} ${_top})
    elseif(NOT DEFINED _at_${_t})
      foreach(_g IN LISTS _globs)
        string(REPLACE "|" ";" _g "${_g}")
        list(GET _g 1 _re)
        if(_t MATCHES "${_re}")
          list(GET _g 0 _at_${_t})
          break()
        endif()
      endforeach()
      if(NOT DEFINED _at_${_t})
        get_target_property(_dir ${_t} SOURCE_DIR)
        file(RELATIVE_PATH _dir ${CMAKE_CURRENT_SOURCE_DIR} ${_dir})
        cmake_path(SET _dir NORMALIZE "./${_dir}")
        list(APPEND _errors "library ${_t} (made in ${_dir}) has no floor: add it to ${_table}")
        list(REMOVE_ITEM _checked ${_t})
      endif()
    endif()
  endforeach()

  # Each link of each target: a target of the house on a higher floor is an offence.
  foreach(_t IN LISTS _checked)
    set(_links "")
    foreach(_p LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_l ${_t} ${_p})
      if(_l)
        list(APPEND _links ${_l})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _links)
    # A private link of a static library is also an interface entry $<LINK_ONLY:x>: one offence.
    set(_seen "")
    foreach(_d IN LISTS _links)
      # Unwrap $<LINK_ONLY:x>, $<BUILD_INTERFACE:x>, $<$<cond>:x> and the like.
      while(_d MATCHES "^\\$<(\\$<[^>]*>|[A-Za-z_]+):(.*)>$")
        set(_d "${CMAKE_MATCH_2}")
      endwhile()
      # Entries such as ::@(directory) and flags are not names; system libraries are not targets.
      if(NOT _d MATCHES "^[A-Za-z0-9_.+:-]+$" OR NOT TARGET "${_d}")
        continue()
      endif()
      get_target_property(_real "${_d}" ALIASED_TARGET)
      if(_real)
        set(_d ${_real})
      endif()
      get_target_property(_imported ${_d} IMPORTED)
      if(_imported OR NOT DEFINED _at_${_d} OR NOT _at_${_d} GREATER _at_${_t} OR _d IN_LIST _seen)
        continue()
      endif()
      list(APPEND _seen ${_d})
      list(GET KORVA_FLOORS ${_at_${_t}} _tf)
      list(GET KORVA_FLOORS ${_at_${_d}} _df)
      list(APPEND _errors "${_t} (floor ${_tf}) links ${_d} (floor ${_df}), a higher floor")
    endforeach()
  endforeach()

  if(_errors)
    list(JOIN _errors "\n  " _errors)
    message(FATAL_ERROR "The floors (${_table}):\n  ${_errors}")
  endif()
endfunction()

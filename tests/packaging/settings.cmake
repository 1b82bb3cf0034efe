# platforms: linux
# The key settings (cmake/keys.cmake) and the packages' maintainer (cmake/packaging.cmake) on a
# scratch project, one configure a case, a case of a tree already made reconfiguring it: each key
# setting left at its development default is named in a warning, in an error with
# KORVA_REQUIRE_PRODUCTION_KEYS and in the packages' descriptions; the maintainer follows DEBFULLNAME
# and DEBEMAIL at each configure until the setting is given. Run by ctest as a script (cmake -P this
# file).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25) # empty fields of a case stay in its list
  # Keys of the right form, none of them a development key.
  set(_sm4 -DKORVA_SM4_KEY=3dd46c7a16632b5c9cfd611cfd2e6f15)
  set(_rsa MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAsHhW9YX1YbYwVyEovUQBPKYqcYFsNlSntEj/xcKvCoSkmSXNEMKWhCd7YljgFtFK+DKw1qV2/TtweU52/5QsRN6InDQSH/0fS05Qm+Cb5GR9JGEHUiTi5llHFPA1QkVHXjZHDuAlBhtXWWE9izUDHE5TgtdZfMIdvuEUPq3ODOM2lJXkF3cWwU+yFGWdQmwmrM+hCkca55RWNTYQ6+wbRmO0yYQuyjM0el6h0ReWcOmB5h+5iiiy9hz5Jqf1iJzkRCcKt1K+/0qLOIqPkGU8Q8GmT3MvsPmd/HmVKQ1wC8bArrK8Oirrnh2Qkt5zCMThOuaZEXZPGqPUmep1rXrX9QIDAQAB)
  set(_rsa "-DKORVA_RSA_FORMAL_PUBKEY=${_rsa} -DKORVA_RSA_TEST_PUBKEY=${_rsa}")
  set(_all "KORVA_SM4_KEY, KORVA_RSA_FORMAL_PUBKEY, KORVA_RSA_TEST_PUBKEY")
  # Each package's description (CPackConfig.cmake) names them.
  set(_d "_DESCRIPTION \"[^\"]*Built with the development keys of ${_all}, which are public")
  set(_descriptions "TRADE${_d}|TRADE_DEV${_d}|QUOTE${_d}|QUOTE_DEV${_d}")
  set(_ann "DEBFULLNAME=Ann DEBEMAIL=ann@example.org")
  set(_bo "DEBFULLNAME=Bo DEBEMAIL=bo@example.org")
  # <tree>|<environment>|<settings>|<expected result>|<text that the output, CPackConfig.cmake and the
  # copyright file hold (! before it: do not hold)>...
  set(_cases
    "defaults|||pass|CMake Warning .* development defaults, .*: ${_all}\\. +Never ship|${_descriptions}"
    "required||-DKORVA_REQUIRE_PRODUCTION_KEYS=ON|fail|CMake Error .*KORVA_REQUIRE_PRODUCTION_KEYS is ON, .*: ${_all}\\."
    "own||${_sm4} ${_rsa} -DKORVA_REQUIRE_PRODUCTION_KEYS=ON|pass|!development key|!development default|!CMake Warning"
    "sm4_given||${_sm4}|pass|defaults, .*: KORVA_RSA_FORMAL_PUBKEY, KORVA_RSA_TEST_PUBKEY\\.|!KORVA_SM4_KEY"
    "maintainer|${_ann}||pass|MAINTAINER \"Ann <ann@example.org>\"|Upstream-Contact: Ann <ann"
    "maintainer|${_bo}||pass|MAINTAINER \"Bo <bo@example.org>\"|Upstream-Contact: Bo <bo"
    "maintainer|${_ann}|'-DKORVA_PACKAGE_MAINTAINER=Cy <cy@example.org>'|pass|MAINTAINER \"Cy <cy@example.org>\""
    "maintainer|${_bo}||pass|MAINTAINER \"Cy <cy@example.org>\""
    "placeholder_kept|${_bo}|'-DKORVA_PACKAGE_MAINTAINER=Korva packagers <packages@korva.invalid>'|pass|MAINTAINER \"Bo <bo")
  include(${KORVA_SOURCE}/cmake/scratch_check.cmake)
  set(_made "")
  foreach(_c IN LISTS _cases)
    string(REPLACE "|" ";" _c "${_c}")
    list(POP_FRONT _c _tree _env _settings _expect)
    set(_work ${WORK}/${_tree})
    if(NOT _tree IN_LIST _made)
      file(REMOVE_RECURSE ${_work})
      list(APPEND _made ${_tree})
    endif()
    set(_label "${_tree} (${_env} ${_settings})")
    separate_arguments(_env UNIX_COMMAND "${_env}")
    separate_arguments(_settings UNIX_COMMAND "${_settings}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DEBFULLNAME --unset=DEBEMAIL ${_env}
      ${CMAKE_COMMAND} -S ${SCRATCH} -B ${_work} -G ${GENERATOR} -DKORVA_SOURCE=${KORVA_SOURCE} ${_settings}
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out TIMEOUT 60)
    if(_rc EQUAL 0)
      file(READ ${_work}/CPackConfig.cmake _cpack)
      file(READ ${_work}/copyright _copyright)
      string(APPEND _out "\n${_cpack}\n${_copyright}")
    endif()
    scratch_verdict("${_label}" ${_expect} "${_rc}" "${_out}" ${_c})
  endforeach()
  scratch_end()
  file(REMOVE_RECURSE ${WORK})
  return()
endif()

if(KORVA_BUILD_TESTS)
  add_test(NAME package_settings
    COMMAND ${CMAKE_COMMAND} -DSCRATCH=${CMAKE_CURRENT_LIST_DIR}/scratch -DWORK=${PROJECT_BINARY_DIR}/test-work/package_settings
      -DGENERATOR=${CMAKE_GENERATOR} -DKORVA_SOURCE=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(package_settings PROPERTIES TIMEOUT 120)
endif()

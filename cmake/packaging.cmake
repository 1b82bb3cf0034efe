# Debian packages of the two libraries, made from the install rules by CMake's own packager:
#   cpack -G DEB          (in a build folder, after the build)
# gives libq5-korva-api and libq5-quot-korva-api (the shared libraries) and their -dev packages
# (headers, CMake package configs, pkg-config files, and docs/return-codes.md and docs/behaviour.md in
# usr/share/doc/<package>-dev/), installed under /usr, each with its usr/share/doc/<package>/copyright.
include(GNUInstallDirs)
set(KORVA_PACKAGE_VENDOR "Korva" CACHE STRING "The packages' vendor, named as the copyright holder")
# Debian's own tools (dch, dh_make) take the maintainer from DEBFULLNAME and DEBEMAIL, read at each
# configure unless the setting is given. The placeholder in the setting (where an older tree's cache
# kept it) counts as not given.
set(KORVA_PACKAGE_MAINTAINER "" CACHE STRING
  "The packages' Maintainer, \"Name <address>\" (empty: from DEBFULLNAME and DEBEMAIL at each configure)")
if(KORVA_PACKAGE_MAINTAINER MATCHES " <packages@korva\\.invalid>$")
  set_property(CACHE KORVA_PACKAGE_MAINTAINER PROPERTY VALUE "")
endif()
if(KORVA_PACKAGE_MAINTAINER)
  set(_korva_maintainer "${KORVA_PACKAGE_MAINTAINER}")
elseif(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(_korva_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(_korva_maintainer "${KORVA_PACKAGE_VENDOR} packagers <packages@korva.invalid>")
endif()
set(CPACK_PACKAGE_NAME korva-client)
set(CPACK_PACKAGE_VENDOR "${KORVA_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_VERSION ${KORVA_API_VERSION})
set(CPACK_PACKAGE_CONTACT "${_korva_maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_korva_maintainer}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL trade trade_dev quote quote_dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# cpack installs what the build made: it does not first check the whole tree (all) again, which took
# longer than the packaging itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# What dpkg-shlibdeps gives for both libraries on Debian 12, the system they are built for: libssl3 for
# libcrypto, liblz4-1, the C and C++ runtimes. Written out, since it takes seconds a package;
# tests/packaging checks that it names the package of every library they link.
set(_korva_deb_depends
  "libc6 (>= 2.34), libgcc-s1 (>= 3.0), liblz4-1 (>= 0.0~r130), libssl3 (>= 3.0.0), libstdc++6 (>= 12)")

# The copyright file in Debian's machine-readable form, one per package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
# The list of return codes and where the libraries depart from the platform's documented behaviour,
# which the headers point to, beside them in each -dev package.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH _korva_source)
set(_korva_dev_docs ${_korva_source}/docs/return-codes.md ${_korva_source}/docs/behaviour.md)
# A tree built with the development keys says so in every package's description (cmake/keys.cmake).
set(_korva_keys_note "")
if(KORVA_DEVELOPMENT_KEYS)
  list(JOIN KORVA_DEVELOPMENT_KEYS ", " _korva_keys_note)
  set(_korva_keys_note "\nBuilt with the development keys of ${_korva_keys_note}, which are public: not for \
production use.")
endif()
foreach(_lib trade quote)
  string(TOUPPER ${_lib} _up)
  if(_lib STREQUAL trade)
    set(_pkg libq5-korva-api)
    set(_what "trade library (order entry and account queries)")
  else()
    set(_pkg libq5-quot-korva-api)
    set(_what "quote library (market data)")
  endif()
  foreach(_suffix "" _dev)
    string(REPLACE _ - _dash "${_suffix}")
    install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg}${_dash}
      COMPONENT ${_lib}${_suffix})
  endforeach()
  install(FILES ${_korva_dev_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg}-dev COMPONENT ${_lib}_dev)
  set(CPACK_DEBIAN_${_up}_PACKAGE_NAME ${_pkg})
  set(CPACK_DEBIAN_${_up}_PACKAGE_DEPENDS "${_korva_deb_depends}")
  set(CPACK_COMPONENT_${_up}_DESCRIPTION "Korva futures trading client: the ${_what}${_korva_keys_note}")
  set(CPACK_DEBIAN_${_up}_DEV_PACKAGE_NAME ${_pkg}-dev)
  set(CPACK_DEBIAN_${_up}_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_${_up}_DEV_PACKAGE_DEPENDS "${_pkg} (= ${KORVA_API_VERSION})")
  set(CPACK_COMPONENT_${_up}_DEV_DESCRIPTION
    "Korva futures trading client: the ${_what}, development files\nHeaders, CMake package config, pkg-config \
file, the list of return codes and the notes on behaviour.${_korva_keys_note}")
endforeach()

include(CPack)

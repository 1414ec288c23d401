# kovrix_endpoints(<target> <STATIC|OBJECT> ORIGIN .. CONTENT_KEY .. KEY_ID .. UPDATER_KEY ..
#                  EXTRA_CA_FILE .. [VERSION ..]): a library defining the endpoint values of
#                  config.hpp, and the version (the project's unless given).
# The layers link the production one; an executable that links an OBJECT one instead gets its
# values, because object files are linked before any archive is searched.
function(kovrix_endpoints target kind)
  cmake_parse_arguments(E "" "ORIGIN;CONTENT_KEY;KEY_ID;UPDATER_KEY;EXTRA_CA_FILE;VERSION" "" ${ARGN})
  if(NOT E_VERSION)
    set(E_VERSION ${PROJECT_VERSION})
  endif()
  set(E_EXTRA_ROOT "")
  if(E_EXTRA_CA_FILE)
    file(READ ${E_EXTRA_CA_FILE} E_EXTRA_ROOT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${E_EXTRA_CA_FILE})
  endif()
  set(out ${PROJECT_BINARY_DIR}/generated/endpoints_${target}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/endpoints.cpp.in ${out} @ONLY)
  add_library(${target} ${kind} ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated)
endfunction()

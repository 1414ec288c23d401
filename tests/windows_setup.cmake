# The Windows setup's tests (scripts/test-windows-setup): two installers of this build that
# speak to a loopback update endpoint, https://127.0.0.1:<port> under the test CA with the test
# updater key, one of the project's version and one of a newer version, for the setups an update
# goes from and to. Only their endpoint object differs from the production executable.
set(KOVRIX_SETUP_TEST_PORT 38444 CACHE STRING "Port of the loopback endpoint of the Windows setup tests")
set(KOVRIX_SETUP_TEST_NEXT_VERSION 1.6.0 CACHE STRING "The newer version an update of the Windows setup tests installs")
set(keys ${CMAKE_CURRENT_SOURCE_DIR}/endpoint/keys)
file(STRINGS ${keys}/content-signing.pub.b64 setup_content_key)
file(STRINGS ${keys}/updater.pub.b64 setup_updater_key)
foreach(kind current next)
  if(kind STREQUAL "next")
    set(version ${KOVRIX_SETUP_TEST_NEXT_VERSION})
  else()
    set(version ${PROJECT_VERSION})
  endif()
  kovrix_endpoints(kovrix_endpoints_setup_${kind} OBJECT
                   ORIGIN "https://127.0.0.1:${KOVRIX_SETUP_TEST_PORT}"
                   CONTENT_KEY "${setup_content_key}" KEY_ID "${KOVRIX_CONTENT_KEY_ID}"
                   UPDATER_KEY "${setup_updater_key}" EXTRA_CA_FILE ${keys}/ca.pem
                   VERSION ${version})
  kovrix_front_end(${KOVRIX_EXE}-setup-${kind})
  target_link_libraries(${KOVRIX_EXE}-setup-${kind} PRIVATE kovrix_endpoints_setup_${kind})
endforeach()

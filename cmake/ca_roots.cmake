# kovrix_embed_ca_roots(<target>): compiles the trusted root certificates into <target>, a
# source file generated at build time from Debian's Mozilla CA bundle. A test build's extra root
# comes with its endpoints.
set(KOVRIX_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the public roots compiled into the download client")

function(kovrix_embed_ca_roots target)
  set(ca_roots_cpp ${PROJECT_BINARY_DIR}/generated/ca_roots_data.cpp)
  set(ca_inputs ${KOVRIX_CA_BUNDLE})
  add_custom_command(
    OUTPUT ${ca_roots_cpp}
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${ca_inputs}" -DOUTPUT=${ca_roots_cpp}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_ca_roots.cmake
    DEPENDS ${ca_inputs} ${PROJECT_SOURCE_DIR}/cmake/embed_ca_roots.cmake
    COMMENT "Embedding root certificates"
    VERBATIM)
  target_sources(${target} PRIVATE ${ca_roots_cpp})
endfunction()

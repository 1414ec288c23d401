# cmake -DINPUTS=<pem;...> -DOUTPUT=<file.cpp> -P embed_ca_roots.cmake
# Keeps only the certificate blocks of each input, so comments in the bundle stay out.
set(pem "")
foreach(input IN LISTS INPUTS)
  file(STRINGS ${input} lines)
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL "-----BEGIN CERTIFICATE-----")
      set(inside TRUE)
    endif()
    if(inside)
      string(APPEND pem "${line}\n")
    endif()
    if(line STREQUAL "-----END CERTIFICATE-----")
      set(inside FALSE)
    endif()
  endforeach()
endforeach()
if(pem STREQUAL "")
  message(FATAL_ERROR "No certificate found in ${INPUTS}")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated at build time from ${INPUTS}. Do not edit.\n"
  "#include \"content/ca_roots.hpp\"\n\n"
  "namespace kovrix::content {\n\n"
  "std::string_view compiled_root_certificates() {\n"
  "  static constexpr char kPem[] = R\"kovrix_pem(${pem})kovrix_pem\";\n"
  "  return {kPem, sizeof kPem - 1};\n"
  "}\n\n"
  "}  // namespace kovrix::content\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

# Root certificates compiled into the program: at build time the system's CA
# bundle becomes a generated source of qd_platform (platform/ca_roots.h). The
# program hands these roots to libcurl as a blob and never reads another store.
set(QD_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle compiled in as the trusted roots")
set(QD_CA_ROOTS_CPP "${CMAKE_BINARY_DIR}/generated/ca_roots.cpp")
add_custom_command(
  OUTPUT "${QD_CA_ROOTS_CPP}"
  COMMAND "${CMAKE_COMMAND}" -DBUNDLE=${QD_CA_BUNDLE} -DOUTPUT=${QD_CA_ROOTS_CPP}
          -P "${PROJECT_SOURCE_DIR}/cmake/ca_roots_generate.cmake.in"
  DEPENDS "${QD_CA_BUNDLE}" "${PROJECT_SOURCE_DIR}/cmake/ca_roots_generate.cmake.in"
  COMMENT "Compiling in the root certificates of ${QD_CA_BUNDLE}"
  VERBATIM)
target_sources(qd_platform PRIVATE "${QD_CA_ROOTS_CPP}")

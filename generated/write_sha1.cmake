# Writes the SHA-1 of FILE into OUT (only when it changed). Run with -P.
file(SHA1 "${FILE}" digest)
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL digest)
  file(WRITE "${OUT}" "${digest}")
endif()

# Checks that the BIOS image is exactly 16,384 bytes and writes its SHA-1
# (40 lowercase hexadecimal characters and a newline) to SHA1_FILE.
file(SIZE "${BIOS}" size)
if(NOT size EQUAL 16384)
  file(REMOVE "${BIOS}")
  message(FATAL_ERROR "BIOS image ${BIOS} is ${size} bytes, expected 16384")
endif()
file(SHA1 "${BIOS}" digest)
file(WRITE "${SHA1_FILE}.tmp" "${digest}\n")
file(RENAME "${SHA1_FILE}.tmp" "${SHA1_FILE}")

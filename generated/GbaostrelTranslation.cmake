# gbaostrel_add_translation(<name> [ROM <image> [ROM_ELF <elf>]]
#                           [BIOS <image> [BIOS_ELF <elf>]] [UNITS <n>]
#                           [RAM_BLOCKS <START:END>...] [DEPENDS <target>...])
#
# Runs gbaostrel-translate at build time into ${CMAKE_BINARY_DIR}/generated/<name>/
# and compiles its units, always at -O2 (the tail calls of translated code
# must not grow the host stack), into the OBJECT library
# gbaostrel_translated_<name>. An OBJECT library, so that a program linking it
# always gets the tables (which replace the core's empty defaults) and their
# static registrations. Without an ELF the image is translated from its bytes
# through the code finder. RAM_BLOCKS name cartridge code that the game
# copies into RAM while it runs (symbols or hex addresses).
function(gbaostrel_add_translation name)
  cmake_parse_arguments(ARG "" "ROM;ROM_ELF;BIOS;BIOS_ELF;UNITS" "DEPENDS;RAM_BLOCKS" ${ARGN})
  if(NOT ARG_ROM AND NOT ARG_BIOS)
    message(FATAL_ERROR "gbaostrel_add_translation(${name}): neither ROM nor BIOS")
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 4)
  endif()
  set(out "${CMAKE_BINARY_DIR}/generated/${name}")
  set(args --out "${out}" --units ${ARG_UNITS})
  foreach(block IN LISTS ARG_RAM_BLOCKS)
    list(APPEND args --ram-block "${block}")
  endforeach()
  set(inputs)
  set(sources)
  math(EXPR last_unit "${ARG_UNITS} - 1")
  foreach(kind game bios)
    if(kind STREQUAL game)
      set(image "${ARG_ROM}")
      set(elf "${ARG_ROM_ELF}")
      set(flag --rom)
    else()
      set(image "${ARG_BIOS}")
      set(elf "${ARG_BIOS_ELF}")
      set(flag --bios)
    endif()
    if(NOT image)
      continue()
    endif()
    list(APPEND args ${flag} "${image}")
    list(APPEND inputs "${image}")
    if(elf)
      list(APPEND args ${flag}-elf "${elf}")
      list(APPEND inputs "${elf}")
    endif()
    foreach(unit RANGE ${last_unit})
      string(LENGTH "${unit}" digits)
      if(digits EQUAL 1)
        set(unit "00${unit}")
      elseif(digits EQUAL 2)
        set(unit "0${unit}")
      endif()
      list(APPEND sources "${out}/${kind}_unit_${unit}.c")
    endforeach()
    list(APPEND sources "${out}/${kind}_tables.c")
  endforeach()

  # The tool rewrites only files whose text changed; the stamp is the output
  # and the units are byproducts, so an unchanged unit is not recompiled.
  set(stamp "${out}/translation.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS ${sources} "${out}/translated_functions.h"
    COMMAND $<TARGET_FILE:gbaostrel-translate> ${args}
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS gbaostrel-translate ${inputs} ${ARG_DEPENDS}
    COMMENT "Translating ${name}"
    VERBATIM)
  add_custom_target(gbaostrel_translation_${name} DEPENDS "${stamp}")

  set(lib gbaostrel_translated_${name})
  add_library(${lib} OBJECT ${sources})
  add_dependencies(${lib} gbaostrel_translation_${name})
  target_include_directories(${lib} PRIVATE "${out}")
  target_link_libraries(${lib} PUBLIC gbaostrel_core)
  # Generated text: no warnings of our own code's standard, -O2 in every
  # build type; unwind tables, because the runtime leaves guest code by
  # throwing through translated frames (multi-machine yields, stops).
  target_compile_options(${lib} PRIVATE -O2 -fexceptions -w)
  set_property(TARGET ${lib} PROPERTY GBAOSTREL_TRANSLATION_DIR "${out}")
endfunction()

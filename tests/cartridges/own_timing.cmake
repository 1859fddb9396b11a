# Our timing cartridge (testroms/timing): one row per table case, each run in
# every mode, named cart.own.timing.<case>.<mode>; verdict table:<case>=<value>
# (the case numbers come from the TIMING_CASE_ lines of timing_table.h), and
# one row io_reads for the I/O read-back.
set(_timing_image "${CMAKE_BINARY_DIR}/testroms/timing.gba")
if(NOT TARGET cart_timing OR NOT _bios)
  return()
endif()
add_dependencies(gbaostrel_cartridge_test cart_timing)
gbaostrel_translated_runner(_timing_translated own_timing "${_timing_image}" DEPENDS cart_timing)
file(STRINGS "${PROJECT_SOURCE_DIR}/testroms/timing/timing_table.h" _timing_lines
     REGEX "^#define TIMING_CASE_[A-Z0-9_]+ [0-9]+$")
foreach(_line IN LISTS _timing_lines)
  string(REGEX REPLACE "^#define TIMING_CASE_([A-Z0-9_]+) ([0-9]+)$" "\\1;\\2" _pair "${_line}")
  list(GET _pair 0 _case)
  list(GET _pair 1 _number)
  set(_timing_case_${_case} ${_number})
endforeach()

# _timing_row(<row> <verdict> [KNOWN_FAILING <mode>...])
function(_timing_row row verdict)
  cmake_parse_arguments(ARG "" "" "KNOWN_FAILING" ${ARGN})
  foreach(_mode interp.hle interp.bios bridge.hle bridge.bios translated.hle)
    gbaostrel_cartridge_label(_label ${_mode} ${ARG_KNOWN_FAILING})
    if(NOT _label)
      continue()
    endif()
    string(REGEX MATCH "^[a-z]+" _cpu ${_mode})
    if(_mode STREQUAL "translated.hle")
      if(NOT _timing_translated)
        continue()
      endif()
      set(_runner ${_timing_translated})
    else()
      set(_runner gbaostrel_cartridge_test)
    endif()
    string(REGEX MATCH "[a-z]+$" _backend ${_mode})
    set(_name cart.own.timing.${row}.${_mode})
    add_test(NAME ${_name}
             COMMAND ${_runner} ${_cpu} ${_timing_image} ${verdict} 120 --${_backend} ${_bios}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${_name} PROPERTIES LABELS ${_label})
  endforeach()
endfunction()

# _timing_case(<case> <expected> [KNOWN_FAILING <mode>...])
function(_timing_case case expected)
  string(TOLOWER ${case} _row)
  _timing_row(${_row} table:${_timing_case_${case}}=${expected} ${ARGN})
endfunction()

set(_all_modes interp.hle interp.bios bridge.hle bridge.bios translated.hle)
# irq/IRQ_sub, its first test: the vertical-blank handler starts timer 0 at
# reload 0xFFE0 and goes back through the BIOS; the overflow's handler, after
# the BIOS's dispatch, a few ARM instructions and six Thumb ones, reads a
# count whose low byte is 0xF8. The routine runs cycle for cycle as IRQ_sub
# does, and both read 0xF7 in every mode: one cycle short, the wait state of
# the interrupted code's opcode fetch in the entry's first cycle, which the
# IRQ entry does not charge (a SWI's does). IRQ_sub_slow (3/2 waits) reads
# two short.
_timing_case(OVERFLOW_TO_VECTOR 65528 KNOWN_FAILING ${_all_modes})
# irq/IE, tests 1 to 4: clearing IE with no, or one, instruction between the
# EWRAM loads and the store keeps the interrupt away; with two or three it
# is taken (the CPU samples the line as it stood 5 cycles before the end).
_timing_case(IE_CLEARED_0 0)
_timing_case(IE_CLEARED_1 0)
_timing_case(IE_CLEARED_2 1)
_timing_case(IE_CLEARED_3 1)
# In the bitmap modes the picture unit keeps 0x06010000-0x06013FFF for the
# background, so the mirror window above it, 0x06018000-0x0601BFFF, is not
# there (reads 0), while 0x0601C000-0x0601FFFF still mirrors the sprite
# tiles at 0x06014000. No public cartridge here checks this: the row states
# the hardware's rule the console issue names.
_timing_case(VRAM_MIRROR_18000 0)
_timing_case(VRAM_MIRROR_1C000 22136)
# The cycle counts of the DMA beside a multiply, the Thumb EWRAM loads and
# the VRAM mirror reads stay in the table without a row: no public
# cartridge's compare measures the same instructions.

_timing_row(io_reads io-reads)

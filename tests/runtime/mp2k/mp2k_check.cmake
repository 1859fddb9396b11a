# cart.mp2k.shadow.translated, run with cmake -P. Inputs: PROGRAM (the program
# linked with the cartridge's translation), RUNNER (the acceptance runner on
# the same translation), ROM, BIOS, BIOS_SHA1_FILE, WORK (a scratch folder).
cmake_minimum_required(VERSION 3.20)

file(SHA1 "${ROM}" rom_sha1)
file(READ "${BIOS_SHA1_FILE}" bios_sha1)
string(STRIP "${bios_sha1}" bios_sha1)
set(scratch "${WORK}/shadow")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}")

# The music runs live until frame 1,500; then the driver mutes its output
# every other half second.
set(live_frames 1400)
set(muted_frames 2100)

function(run_checked shadow out_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env OSTREL_RTC_EPOCH=1700000000 GBAOSTREL_BIOS_HLE=1
                          GBAOSTREL_AUDIO_SHADOW=${shadow} ${ARGN}
                  WORKING_DIRECTORY "${scratch}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for '${pattern}' in:\n${text}")
  endif()
endfunction()

set(args --rom "${ROM}" --rom-sha1 ${rom_sha1} --bios "${BIOS}" --bios-sha1 ${bios_sha1}
    --save-path "${scratch}/mp2k.sav")

# Live: armed at start, an exit report with live above 0 % and no revert.
run_checked(1 err "${PROGRAM}" ${args} --frames ${live_frames})
expect("${err}" "\\[audio\\] MP2K shadow mixer ARMED \\(verified-enhancement; reverts to hardware mix on divergence\\)"
       "armed at start")
expect("${err}" "\\[audio\\] MP2K shadow \\(exit\\): live ([0-9.]+)% of [0-9.]+ s, driver ticks ([0-9]+) \\(stale [0-9]+\\), reverts 0,"
       "exit report")
set(live "${CMAKE_MATCH_1}")
set(ticks "${CMAKE_MATCH_2}")
if(live STREQUAL "0.0" OR ticks LESS 1000)
  message(FATAL_ERROR "the shadow mixer did not run live (live ${live} %, ${ticks} driver ticks):\n${err}")
endif()
if(err MATCHES "DEGRADED")
  message(FATAL_ERROR "reverted while the driver played normally:\n${err}")
endif()

# Muted every other half second: the check reverts to the hardware mix.
run_checked(1 err "${PROGRAM}" ${args} --frames ${muted_frames})
expect("${err}" "\\[audio\\] MP2K shadow DEGRADED: shadow/canon correlation" "revert on a muted driver")
expect("${err}" "\\[audio\\] MP2K shadow \\(exit\\): live [0-9.]+% of [0-9.]+ s, driver ticks [0-9]+ \\(stale [0-9]+\\), reverts [1-9]"
       "exit report counts the revert")

# The loudness envelope of the output with the shadow on follows the one with
# it off: per-frame RMS of the frames after the first three seconds. The
# driver mixes one frame ahead of what the FIFOs play, while the shadow mix
# plays the driver's state at once, so frame i with the shadow on is compared
# with frame i + 1 of the hardware mix.
run_checked(1 err "${RUNNER}" --record ${live_frames} --out "${scratch}/on.txt" -- ${args})
run_checked(0 err "${RUNNER}" --record ${live_frames} --out "${scratch}/off.txt" -- ${args})
file(STRINGS "${scratch}/on.txt" on_lines)
file(STRINGS "${scratch}/off.txt" off_lines)
list(LENGTH on_lines count)
if(NOT count EQUAL live_frames)
  message(FATAL_ERROR "recorded ${count} frames, wanted ${live_frames}")
endif()
set(compared 0)
set(close 0)
set(differs 0)
math(EXPR last "${live_frames} - 2")
foreach(i RANGE 180 ${last})
  math(EXPR next "${i} + 1")
  list(GET on_lines ${i} on_line)
  list(GET off_lines ${next} off_line)
  string(REPLACE " " ";" on_fields "${on_line}")
  string(REPLACE " " ";" off_fields "${off_line}")
  list(GET on_fields 4 on_rms)
  list(GET off_fields 4 off_rms)
  # The same frame's samples differ: it is the float mix that went out.
  list(GET off_lines ${i} off_same)
  string(REPLACE " " ";" off_same "${off_same}")
  list(GET on_fields 3 on_digest)
  list(GET off_same 3 off_digest)
  if(NOT on_digest STREQUAL off_digest)
    math(EXPR differs "${differs} + 1")
  endif()
  string(REGEX REPLACE "\\..*" "" on_int "${on_rms}")
  string(REGEX REPLACE "\\..*" "" off_int "${off_rms}")
  if(off_int LESS 200)
    continue()
  endif()
  math(EXPR compared "${compared} + 1")
  # Within a quarter of the hardware mix's loudness.
  math(EXPR diff "${on_int} - ${off_int}")
  if(diff LESS 0)
    math(EXPR diff "0 - ${diff}")
  endif()
  math(EXPR limit "${off_int} / 4")
  if(NOT diff GREATER limit)
    math(EXPR close "${close} + 1")
  endif()
endforeach()
math(EXPR wanted "${compared} * 9 / 10")
if(compared LESS 500 OR close LESS wanted OR differs LESS 500)
  message(FATAL_ERROR "loudness with the shadow on: ${close} of ${compared} loud frames within 25 % of the hardware mix, ${differs} frames differ")
endif()

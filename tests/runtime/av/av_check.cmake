# The cart.av.* checks, run with cmake -P. Inputs: RUNNER, PROGRAM, BIOS,
# BIOS_SHA1_FILE, ROM, HERE (this folder), WORK (a scratch folder), CHECK
# (picture, sound or savestate); INTERPRET set runs the savestate check on
# the interpreter instead of the translated code. With AV_WRITE=1 in the environment the
# references in HERE are rewritten from this run instead of compared.
cmake_minimum_required(VERSION 3.20)

file(SHA1 "${ROM}" rom_sha1)
file(READ "${BIOS_SHA1_FILE}" bios_sha1)
string(STRIP "${bios_sha1}" bios_sha1)
set(scratch "${WORK}/${CHECK}${INTERPRET}")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}")
set(write_references "$ENV{AV_WRITE}")

# A pinned clock and a save file that does not exist yet keep every run of
# a cartridge the same.
set(run_env ${CMAKE_COMMAND} -E env OSTREL_RTC_EPOCH=1700000000 GBAOSTREL_BIOS_HLE=1)
# The picture and sound cartridges have no translated code in this build:
# they run on the interpreter, as they would with every dispatch missing.
if(NOT CHECK STREQUAL "savestate" OR INTERPRET)
  list(APPEND run_env GBAOSTREL_FORCE_INTERP=1)
endif()
function(program_args out save_name)
  set(${out} --rom "${ROM}" --rom-sha1 ${rom_sha1} --bios "${BIOS}" --bios-sha1 ${bios_sha1}
      --save-path "${scratch}/${save_name}.sav" PARENT_SCOPE)
endfunction()

function(run_checked)
  execute_process(COMMAND ${run_env} ${ARGN} WORKING_DIRECTORY "${scratch}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

function(expect_same_file expected got)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${expected}" "${got}" RESULT_VARIABLE differs)
  if(differs)
    execute_process(COMMAND diff "${expected}" "${got}" OUTPUT_VARIABLE diff_text)
    string(SUBSTRING "${diff_text}" 0 2000 diff_text)
    message(FATAL_ERROR "${got} differs from ${expected}:\n${diff_text}")
  endif()
endfunction()

if(CHECK STREQUAL "picture")
  # scene:frame pairs, frames of the program's own count (--frames), each in
  # the settled second half of its scene; scene 3 is taken on both pages.
  set(shots layers:45 affine:105 bitmap15:165 bitmap8_page0:205 bitmap8_page1:225 sprites:285)
  foreach(shot IN LISTS shots)
    string(REPLACE ":" ";" parts "${shot}")
    list(GET parts 0 name)
    list(GET parts 1 frames)
    program_args(args ${name})
    set(got "${scratch}/${name}.png")
    run_checked("${PROGRAM}" ${args} --frames ${frames} --dump-png "${got}")
    if(write_references)
      run_checked("${RUNNER}" --compress "${got}" "${HERE}/pictures/${name}.png")
    else()
      run_checked("${RUNNER}" --compare "${HERE}/pictures/${name}.png" "${got}")
    endif()
  endforeach()
elseif(CHECK STREQUAL "sound")
  program_args(args sound)
  set(got "${scratch}/sound.txt")
  run_checked("${RUNNER}" --record 600 --out "${got}" --samples "${scratch}/sound.raw" -- ${args})
  if(write_references)
    file(COPY_FILE "${got}" "${HERE}/sound_reference.txt")
  else()
    expect_same_file("${HERE}/sound_reference.txt" "${got}")
  endif()
elseif(CHECK STREQUAL "savestate")
  # The straight run saves after 300 frames and goes on; the resumed run is
  # a fresh process that starts from the saved file (and a blank save file).
  program_args(args straight)
  run_checked("${RUNNER}" --skip 300 --save-state "${scratch}/demo.state" --record 600
              --out "${scratch}/straight.txt" -- ${args})
  program_args(args resumed)
  run_checked("${RUNNER}" --load-state "${scratch}/demo.state" --record 600
              --out "${scratch}/resumed.txt" -- ${args})
  expect_same_file("${scratch}/straight.txt" "${scratch}/resumed.txt")
  # The runs must have shown something: 600 frames, moving pictures, sound.
  file(STRINGS "${scratch}/straight.txt" lines)
  list(LENGTH lines count)
  set(pictures)
  set(loud 0)
  foreach(line IN LISTS lines)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 1 picture)
    list(GET fields 4 rms)
    list(APPEND pictures ${picture})
    if(NOT rms STREQUAL "0.0")
      math(EXPR loud "${loud} + 1")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES pictures)
  list(LENGTH pictures distinct)
  if(NOT count EQUAL 600 OR distinct LESS 10 OR loud LESS 60)
    message(FATAL_ERROR "the demo did too little: ${count} frames, ${distinct} distinct pictures, ${loud} frames with sound")
  endif()
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()

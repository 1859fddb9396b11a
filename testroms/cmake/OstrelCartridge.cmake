# gbaostrel_add_cartridge(<name> SOURCES <src>... [ARM_SOURCES <src>...]
#                         [LINK_OPTIONS <option>...] [CPU_TEST] [BIOS_TEST])
#
# Builds ${CMAKE_BINARY_DIR}/testroms/<name>.elf and <name>.gba from the common
# start-up code (crt0, report helpers) and the given sources: C files in SOURCES
# are compiled as Thumb, C files in ARM_SOURCES as ARM; assembly files (.S) pick
# their own state with .arm/.thumb. The image is made with objcopy and its header
# fixed by gbaostrel-gbafix. LINK_OPTIONS go to the link (a cartridge that
# places sections at fixed addresses names them there). CPU_TEST adds the name to GBAOSTREL_OWN_CPU_CARTRIDGES,
# BIOS_TEST to GBAOSTREL_OWN_BIOS_CARTRIDGES.
set(GBAOSTREL_TESTROMS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
set(GBAOSTREL_CART_CFLAGS
  -mcpu=arm7tdmi -mthumb-interwork -O2 -g -std=gnu11 -ffreestanding -fno-common
  -ffunction-sections -fdata-sections -Wall -Wextra
  -I${GBAOSTREL_TESTROMS_SOURCE_DIR}/include)
if(GBAOSTREL_WERROR)
  list(APPEND GBAOSTREL_CART_CFLAGS -Werror)
endif()
set(GBAOSTREL_CART_COMMON_SOURCES
  ${GBAOSTREL_TESTROMS_SOURCE_DIR}/common/crt0.S
  ${GBAOSTREL_TESTROMS_SOURCE_DIR}/common/report.c)
set(GBAOSTREL_CART_LINKER_SCRIPT ${GBAOSTREL_TESTROMS_SOURCE_DIR}/common/cartridge.ld)

# Compiles one cross source into <obj_dir>; appends the object to <out_var>.
function(gbaostrel_cross_compile out_var obj_dir source state)
  get_filename_component(abs "${source}" ABSOLUTE)
  file(RELATIVE_PATH rel "${GBAOSTREL_TESTROMS_SOURCE_DIR}" "${abs}")
  string(REGEX REPLACE "[/.]" "_" stem "${rel}")
  set(obj "${obj_dir}/${stem}.o")
  add_custom_command(
    OUTPUT "${obj}"
    COMMAND ${GBAOSTREL_ARM_GCC} ${GBAOSTREL_CART_CFLAGS} -m${state}
            -MMD -MF "${obj}.d" -MT "${obj}" -c "${abs}" -o "${obj}"
    DEPENDS "${abs}"
    DEPFILE "${obj}.d"
    COMMENT "Cross-compiling ${rel}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${obj}" PARENT_SCOPE)
endfunction()

function(gbaostrel_add_cartridge name)
  cmake_parse_arguments(ARG "CPU_TEST;BIOS_TEST" "" "SOURCES;ARM_SOURCES;LINK_OPTIONS" ${ARGN})
  if(NOT ARG_SOURCES AND NOT ARG_ARM_SOURCES)
    message(FATAL_ERROR "gbaostrel_add_cartridge(${name}): no SOURCES")
  endif()
  set(out_dir "${CMAKE_BINARY_DIR}/testroms")
  set(obj_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}.objs")
  file(MAKE_DIRECTORY "${obj_dir}")
  set(objects)
  foreach(src IN LISTS GBAOSTREL_CART_COMMON_SOURCES ARG_SOURCES)
    gbaostrel_cross_compile(objects "${obj_dir}" "${src}" thumb)
  endforeach()
  foreach(src IN LISTS ARG_ARM_SOURCES)
    gbaostrel_cross_compile(objects "${obj_dir}" "${src}" arm)
  endforeach()

  set(elf "${out_dir}/${name}.elf")
  set(gba "${out_dir}/${name}.gba")
  add_custom_command(
    OUTPUT "${elf}" "${gba}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${GBAOSTREL_ARM_GCC} -mcpu=arm7tdmi -mthumb-interwork -mthumb -nostartfiles
            -T "${GBAOSTREL_CART_LINKER_SCRIPT}" -Wl,--gc-sections -Wl,--no-warn-rwx-segments
            -Wl,-Map=${out_dir}/${name}.map ${ARG_LINK_OPTIONS} -o "${elf}" ${objects}
    COMMAND ${GBAOSTREL_ARM_OBJCOPY} -O binary "${elf}" "${gba}"
    COMMAND $<TARGET_FILE:gbaostrel-gbafix> "${gba}"
    DEPENDS ${objects} "${GBAOSTREL_CART_LINKER_SCRIPT}" gbaostrel-gbafix
    COMMENT "Linking cartridge ${name}.gba"
    VERBATIM)
  add_custom_target(cart_${name} ALL DEPENDS "${gba}")

  if(ARG_CPU_TEST)
    set_property(GLOBAL APPEND PROPERTY GBAOSTREL_OWN_CPU_CARTRIDGES ${name})
  endif()
  if(ARG_BIOS_TEST)
    set_property(GLOBAL APPEND PROPERTY GBAOSTREL_OWN_BIOS_CARTRIDGES ${name})
  endif()
endfunction()

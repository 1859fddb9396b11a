# Header boundary of the project's libraries.
#
#   gbaostrel_library_headers(<target> [ROOT <dir>] PUBLIC <header>...)
#
# Called in every folder that holds headers of <target>, naming the headers of
# that folder which other libraries may include. They are linked into
# <build>/include/<target>/public, every other header of the folder into
# <build>/include/<target>/private, each under its path below ROOT (default:
# src/), so includes keep their written form ("gba/ppu/gba_ppu.h").
# <target> sees both directories; whoever links it sees only the public one,
# so including another library's private header fails with "No such file".
# A public header may include only public headers (its own library's or a
# dependency's). Tests of a library's insides link <target>_internal, which
# adds the private directory. The staging is redone at every configure run;
# a header added to a folder is picked up by the next one (the glob is a
# configure dependency). In a folder shared with a header-only library, call
# it for the header-only one first.
function(gbaostrel_library_headers target)
  cmake_parse_arguments(ARG "" "ROOT" "PUBLIC" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT "${PROJECT_SOURCE_DIR}/src")
  endif()
  set(stage "${CMAKE_BINARY_DIR}/include/${target}")
  get_target_property(type ${target} TYPE)

  # First call for this target in this configure run: start from empty
  # directories (a header that turned private must not stay public) and set
  # the include directories once.
  get_property(seen GLOBAL PROPERTY GBAOSTREL_HEADER_TARGETS)
  if(NOT target IN_LIST seen)
    set_property(GLOBAL APPEND PROPERTY GBAOSTREL_HEADER_TARGETS ${target})
    file(REMOVE_RECURSE "${stage}")
    file(MAKE_DIRECTORY "${stage}/public" "${stage}/private")
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE "${stage}/public")
    else()
      target_include_directories(${target} PUBLIC "${stage}/public"
                                 PRIVATE "${stage}/private")
      add_library(${target}_internal INTERFACE)
      target_include_directories(${target}_internal INTERFACE "${stage}/private")
      if(NOT type STREQUAL "EXECUTABLE")
        target_link_libraries(${target}_internal INTERFACE ${target})
      endif()
    endif()
  endif()

  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(header IN LISTS ARG_PUBLIC)
    if(NOT header IN_LIST headers)
      message(FATAL_ERROR "gbaostrel_library_headers(${target}): no header "
                          "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
    endif()
  endforeach()
  # A header-only (INTERFACE) library stages just its own headers, and a
  # folder's other library leaves them alone.
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(headers ${ARG_PUBLIC})
    set_property(DIRECTORY APPEND PROPERTY GBAOSTREL_HEADER_ONLY ${ARG_PUBLIC})
  else()
    get_property(claimed DIRECTORY PROPERTY GBAOSTREL_HEADER_ONLY)
    foreach(header IN LISTS claimed)
      list(REMOVE_ITEM headers ${header})
    endforeach()
  endif()
  foreach(header IN LISTS headers)
    set(source "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
    file(RELATIVE_PATH path "${ARG_ROOT}" "${source}")
    if(header IN_LIST ARG_PUBLIC)
      set(link "${stage}/public/${path}")
    else()
      set(link "${stage}/private/${path}")
    endif()
    get_filename_component(dir "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(CREATE_LINK "${source}" "${link}" SYMBOLIC)
  endforeach()
endfunction()

# The whole source tree on a target's include path would show every header to
# everyone: the configure run stops when a target puts src/ (or a folder of
# it) there instead of calling gbaostrel_library_headers.
function(gbaostrel_check_header_boundary dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    set(dirs)
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(value ${target} ${property})
      if(value)
        list(APPEND dirs ${value})
      endif()
    endforeach()
    foreach(include IN LISTS dirs)
      cmake_path(NORMAL_PATH include)
      string(REGEX REPLACE "/$" "" include "${include}")
      if(include MATCHES "^${PROJECT_SOURCE_DIR}/src(/|$)")
        message(FATAL_ERROR "${target} puts ${include} on its include path: name its "
                            "public headers with gbaostrel_library_headers instead")
      endif()
    endforeach()
  endforeach()
  get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    gbaostrel_check_header_boundary("${child}")
  endforeach()
endfunction()

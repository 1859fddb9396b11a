# Warning, sanitizer and debug-information flags for the project's own targets. Every build type
# builds without a warning with the compilers of scripts/setup-deps.sh;
# GBAOSTREL_WERROR makes warnings errors (`make test` and CI turn it on), off
# by default so that a newer compiler's new warnings do not stop a user's build.
option(GBAOSTREL_WERROR "Treat compiler warnings as errors" OFF)
add_library(gbaostrel_warnings INTERFACE)
target_compile_options(gbaostrel_warnings INTERFACE
  -Wall -Wextra $<$<BOOL:${GBAOSTREL_WERROR}>:-Werror> -Wno-unused-parameter)

# GBAOSTREL_COMPACT_DEBUG_INFO keeps only line tables, compressed: backtraces
# and sanitizer reports still name files and lines, and a build tree with its
# hundred test programs takes a fraction of the disk (`make test` turns it on).
option(GBAOSTREL_COMPACT_DEBUG_INFO "Keep only compressed line tables as debug information" OFF)
if(GBAOSTREL_COMPACT_DEBUG_INFO)
  add_compile_options(-g1 -gz)
  add_link_options(-gz)
endif()

if(GBAOSTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every child directory of the current source directory that holds a
# CMakeLists.txt, in name order, so that new unit folders join the build
# without editing their parent.
macro(gbaostrel_add_child_directories)
  file(GLOB _gbaostrel_children LIST_DIRECTORIES true
       "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _gbaostrel_children)
  foreach(_child IN LISTS _gbaostrel_children)
    if(IS_DIRECTORY "${_child}" AND EXISTS "${_child}/CMakeLists.txt")
      add_subdirectory("${_child}")
    endif()
  endforeach()
endmacro()

# A library whose unit folders have not added sources yet still builds.
function(gbaostrel_ensure_sources target)
  get_target_property(_sources ${target} SOURCES)
  if(NOT _sources)
    set(_stub "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
    file(WRITE "${_stub}" "// ${target} has no sources yet\n")
    target_sources(${target} PRIVATE "${_stub}")
  endif()
endfunction()

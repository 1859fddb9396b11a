# Warning and sanitizer flags for the project's own targets.
add_library(gbaostrel_warnings INTERFACE)
target_compile_options(gbaostrel_warnings INTERFACE
  -Wall -Wextra -Werror -Wno-unused-parameter)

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

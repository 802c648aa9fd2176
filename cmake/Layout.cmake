# Which folders the build reads, and where run-time libraries go.

# lodestar_add_folders(<folder>... [ELSEWHERE <folder>...])
# Adds the listed subfolders of the current folder, in the order given (a folder that uses another
# folder's targets at configure time comes after it). A listed folder without a CMakeLists.txt is an
# error, and so is a subfolder with a CMakeLists.txt that is neither listed nor named after
# ELSEWHERE (added by other means, e.g. behind an option): nothing is skipped silently.
function(lodestar_add_folders)
  cmake_parse_arguments(FOLDERS "" "" "ELSEWHERE" ${ARGN})
  foreach(folder ${FOLDERS_UNPARSED_ARGUMENTS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: the listed folder '${folder}' has no CMakeLists.txt")
    endif()
  endforeach()
  file(GLOB entries RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${entry} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt
       AND NOT entry IN_LIST FOLDERS_UNPARSED_ARGUMENTS AND NOT entry IN_LIST FOLDERS_ELSEWHERE
       AND NOT entry STREQUAL "build")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: the folder '${entry}' has a CMakeLists.txt but is not "
                          "listed; add it to lodestar_add_folders in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
  foreach(folder ${FOLDERS_UNPARSED_ARGUMENTS})
    add_subdirectory(${folder})
  endforeach()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt (one folder per tool,
# plugin family, outside stand-in, benchmark area or test program; their order does not matter).
function(lodestar_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${entries})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# lodestar_libraries_beside(<program> <shared library target>...)
# Copies each shared library into the folder of <program> whenever it changes, as the program finds
# them there at run time (the message bus library, and the module for the host runner). Call it in
# the folder that defines <program>.
function(lodestar_libraries_beside program)
  set(copies)
  foreach(library ${ARGN})
    get_target_property(name ${library} OUTPUT_NAME)
    if(NOT name)
      set(name ${library})
    endif()
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.so)
    add_custom_command(OUTPUT ${copy}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${library}> ${copy}
                       DEPENDS ${library})
    list(APPEND copies ${copy})
  endforeach()
  add_custom_target(${program}-libraries-beside DEPENDS ${copies})
  add_dependencies(${program} ${program}-libraries-beside)
endfunction()

# lodestar_write_library_graph(<file>)
# Writes every library made by lodestar_library with its sources ("source <library> <path from the
# source root>") and the targets it links directly ("link <library> <target>"), for tests/layers.
# Call it once, after every folder is added.
function(lodestar_write_library_graph file)
  get_property(libraries GLOBAL PROPERTY LODESTAR_LIBRARIES)
  set(text "")
  foreach(library ${libraries})
    get_target_property(folder ${library} SOURCE_DIR)
    get_target_property(sources ${library} SOURCES)
    foreach(source ${sources})
      if(NOT IS_ABSOLUTE ${source})
        set(source ${folder}/${source})
      endif()
      file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
      string(APPEND text "source ${library} ${source}\n")
    endforeach()
    get_target_property(links ${library} LINK_LIBRARIES)
    if(links)
      foreach(link ${links})
        string(APPEND text "link ${library} ${link}\n")
      endforeach()
    endif()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

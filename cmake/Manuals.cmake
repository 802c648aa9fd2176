# Manual pages in section 1 for every program, made at build time by help2man from the program's own
# --help and --version, so that a page and the program always name the same options.
#   lodestar_manual(<program target> "<one-line description>")
# Pages go to ${PROJECT_BINARY_DIR}/man/<program>.1; the target "manuals" makes them all. It is
# part of the default build when help2man is found, except in sanitizer builds (whose programs
# may report at exit and fail help2man); the package build always makes it. A program added by a later change adds one line
# to the list at the end of this file (lodestar-trace, for one).
find_program(LODESTAR_HELP2MAN help2man)
set(LODESTAR_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set_property(GLOBAL PROPERTY LODESTAR_MANUAL_PAGES "")
set_property(GLOBAL PROPERTY LODESTAR_MANUAL_PROGRAMS "")

function(lodestar_manual program description)
  if(NOT TARGET ${program})
    return()
  endif()
  get_target_property(name ${program} OUTPUT_NAME)
  if(NOT name)
    set(name ${program})
  endif()
  set(page ${LODESTAR_MAN_DIR}/${name}.1)
  add_custom_command(OUTPUT ${page}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${LODESTAR_MAN_DIR}
                     COMMAND ${LODESTAR_HELP2MAN} --no-info --no-discard-stderr --section=1
                             --name=${description} --output=${page} $<TARGET_FILE:${program}>
                     DEPENDS ${program}
                     COMMENT "Manual page ${name}(1)"
                     VERBATIM)
  set_property(GLOBAL APPEND PROPERTY LODESTAR_MANUAL_PAGES ${page})
  set_property(GLOBAL APPEND PROPERTY LODESTAR_MANUAL_PROGRAMS ${program})
endfunction()

if(LODESTAR_HELP2MAN)
  lodestar_manual(enlist "register or unregister an application with the Lodestar analytics client")
  lodestar_manual(lodestar-script "run a Lodestar bootstrap script without a host")
  lodestar_manual(lodestar-reg "read and change the Lodestar registry")
  lodestar_manual(lodestar-da "show the Lodestar data aggregator's series")
  lodestar_manual(lodestar-sign "sign and check Lodestar scripts, update files and programs")
  lodestar_manual(lodestar-update "run a Lodestar update file and show what it does")
  lodestar_manual(lodestar-pending-deletes "carry out the deletions requested for the next boot")
  lodestar_manual(plinth-host "run the Lodestar module inside a stand-in host")
  lodestar_manual(lodestar-collector "a loopback analytics collector for the Lodestar demo")
  lodestar_manual(VxInst "the stand-in installer that carries out an uninstall")
  lodestar_manual(halyard-register "register the Halyard stand-in's classes")
  lodestar_manual(lodestar-trace "start, stop or show the trace session of the Lodestar engine's diagnostics")
  get_property(pages GLOBAL PROPERTY LODESTAR_MANUAL_PAGES)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_custom_target(manuals DEPENDS ${pages})
  else()
    add_custom_target(manuals ALL DEPENDS ${pages})
  endif()
else()
  message(STATUS "help2man not found: no manual pages (scripts/setup.sh installs it)")
endif()

# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DNM=... -P check_install.cmake
# Installs the build tree into a fresh prefix, checks that the desktop entry's
# icon and every program's manual page are installed with them and that the
# archives define no name of their own outside namespace linemint, then
# configures, builds and runs a program outside the tree that finds the
# libraries there.
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${result}):\n${out}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)

# A desktop entry, when the window is installed, names an icon installed with it.
set(entry ${WORK_DIR}/prefix/share/applications/linemint.desktop)
if(EXISTS ${entry})
  file(STRINGS ${entry} icon REGEX "^Icon=")
  if(NOT icon STREQUAL "Icon=linemint")
    message(FATAL_ERROR "${entry}: expected the line Icon=linemint, found '${icon}'")
  endif()
  if(NOT EXISTS ${WORK_DIR}/prefix/share/icons/hicolor/scalable/apps/linemint.svg)
    message(FATAL_ERROR "linemint.desktop names the icon linemint, which is not installed")
  endif()
  # Desktop environments skip an entry that breaks the format's rules.
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(DESKTOP_FILE_VALIDATE)
    run(${DESKTOP_FILE_VALIDATE} ${entry})
  endif()
endif()

# Every installed program has its manual page.
file(GLOB programs ${WORK_DIR}/prefix/bin/*)
foreach(program IN LISTS programs)
  get_filename_component(name ${program} NAME)
  if(NOT EXISTS ${WORK_DIR}/prefix/share/man/man1/${name}.1.gz)
    message(FATAL_ERROR "${name} is installed without its manual page share/man/man1/${name}.1.gz")
  endif()
endforeach()

# A program that links the archives must be free to use any name outside
# namespace linemint: a strong global symbol of ours there (an extern "C"
# function, say) would clash with its own, or in a shared library be bound to
# it. Weak symbols (inline functions, template instances) merge harmlessly.
file(GLOB_RECURSE archives ${WORK_DIR}/prefix/*.a)
if(NOT archives)
  message(FATAL_ERROR "no archive installed under ${WORK_DIR}/prefix")
endif()
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${NM} --defined-only --extern-only --demangle ${archive}
                  RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${archive} failed (${result}): ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ [TDBRGS] (.*)$" AND NOT CMAKE_MATCH_1 MATCHES "linemint::")
      message(FATAL_ERROR "${archive} defines a global name outside namespace linemint: ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
file(REMOVE_RECURSE ${WORK_DIR})

# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DNM=... -P check_install.cmake
# Installs the build tree into a fresh prefix, checks that the desktop entry's
# icon and every program's manual page are installed with them and that the
# archives define no name of their own outside namespace linemint, then
# configures, builds and runs a program outside the tree that finds the
# libraries there, once through CMake and once through pkg-config.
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

# The same program built without CMake, from the flags that the installed
# pkg-config files give, and no other pkg-config file.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB_RECURSE pcFiles ${WORK_DIR}/prefix/*.pc)
  list(LENGTH pcFiles pcCount)
  if(NOT pcCount EQUAL 3)
    message(FATAL_ERROR "expected the three libraries' pkg-config files, found: ${pcFiles}")
  endif()
  list(GET pcFiles 0 pcFile)
  get_filename_component(pcDir ${pcFile} DIRECTORY)
  set(ENV{PKG_CONFIG_LIBDIR} ${pcDir})
  unset(ENV{PKG_CONFIG_PATH})
  foreach(pcFile IN LISTS pcFiles)
    run(${PKG_CONFIG} --validate ${pcFile})
  endforeach()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs linemint-fasthash linemint-sharedhash
                  RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config found no flags for the libraries (${result}): ${error}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX} -std=c++20 ${SOURCE_DIR}/main.cpp ${SOURCE_DIR}/tables.cpp ${flags} -o ${WORK_DIR}/pkg-config-consumer)
  run(${WORK_DIR}/pkg-config-consumer)
endif()
file(REMOVE_RECURSE ${WORK_DIR})

# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCPACK=... -DREADELF=... -DHARDENED=ON|OFF -P check_packages.cmake
# Builds the Debian packages of the build tree and checks them: together they
# hold exactly the files that an install puts in place, each file in one
# package; the programs' package depends on the libraries the programs load
# (Qt when the window is built); its programs are hardened when the build is;
# and its linemint-cli, unpacked, runs.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${result}):\n${text}${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run(ignored ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/packages)
file(GLOB debs ${WORK_DIR}/packages/*.deb)

# Every regular file and link of each package, as a path under the prefix.
set(packaged)
foreach(deb IN LISTS debs)
  run(name dpkg-deb -f ${deb} Package)
  string(STRIP "${name}" name)
  set(package_${name} ${deb})
  run(listing dpkg-deb -c ${deb})
  string(REGEX MATCHALL "\n[-l][^\n]* \\./usr/[^\n]*" entries "\n${listing}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".* \\./usr/([^ ]*)( -> .*)?$" "\\1" path "${entry}")
    if(path IN_LIST packaged)
      message(FATAL_ERROR "${path} is in more than one package")
    endif()
    list(APPEND packaged ${path})
  endforeach()
endforeach()
if(NOT DEFINED package_linemint OR NOT DEFINED package_liblinemint-dev)
  message(FATAL_ERROR "expected the packages linemint and liblinemint-dev, found: ${debs}")
endif()

# The same files as an install, none left out (an install rule without a
# package's component would be) and none added.
run(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
list(SORT installed)
list(SORT packaged)
if(NOT installed STREQUAL packaged)
  message(FATAL_ERROR "the packages hold:\n  ${packaged}\nan install puts in place:\n  ${installed}")
endif()

run(depends dpkg-deb -f ${package_linemint} Depends)
set(needed libc6 libstdc\\+\\+6)
if(EXISTS ${WORK_DIR}/prefix/bin/linemint)
  list(APPEND needed libqt6widgets6)
endif()
foreach(library IN LISTS needed)
  if(NOT depends MATCHES "(^|, )${library} ")
    message(FATAL_ERROR "linemint does not depend on ${library}: ${depends}")
  endif()
endforeach()

run(ignored dpkg-deb -x ${package_linemint} ${WORK_DIR}/root)

# A hardened build's programs are bound at start-up, with their relocations
# made read-only after, and check their stacks.
if(HARDENED)
  file(GLOB programs ${WORK_DIR}/root/usr/bin/*)
  foreach(program IN LISTS programs)
    run(dynamic ${READELF} --dynamic --dyn-syms --program-headers --wide ${program})
    foreach(mark "GNU_RELRO" "BIND_NOW" "__stack_chk_fail")
      if(NOT dynamic MATCHES "${mark}")
        message(FATAL_ERROR "${program} is not hardened: no ${mark} in\n${dynamic}")
      endif()
    endforeach()
  endforeach()
endif()
file(WRITE ${WORK_DIR}/in.txt "b\na\nb\n")
run(kept ${WORK_DIR}/root/usr/bin/linemint-cli -q --line-end lf --stdout ${WORK_DIR}/in.txt)
if(NOT kept STREQUAL "b\na\n")
  message(FATAL_ERROR "the packaged linemint-cli wrote '${kept}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})

# cmake -DCLI=... -DMAN_DIR=... -DGROFF=... -P check_man_pages.cmake
# Checks the manual pages against the program: linemint-cli.1 documents every
# option that --help lists, and no option that it does not; it carries the
# version that --version prints; and both pages render without a warning.
cmake_minimum_required(VERSION 3.25)
function(run_cli out)
  execute_process(COMMAND ${CLI} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CLI} ${ARGN} failed (${result}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The options of --help: each is at the start of an indented line, as "-q,
# --quiet" or "--variant auto|...".
run_cli(help --help)
string(REGEX MATCHALL "\n  -[^ ,\n]*(, -[^ ,\n]*)?" heads "${help}")
set(helpOptions)
foreach(head IN LISTS heads)
  string(REGEX MATCHALL "-[^ ,\n]*" names "${head}")
  list(APPEND helpOptions ${names})
endforeach()
if(NOT "--help" IN_LIST helpOptions OR NOT "--" IN_LIST helpOptions)
  message(FATAL_ERROR "could not read the options from --help:\n${help}")
endif()

# The options of the page: the words that start with a dash on the line after
# each .TP of its OPTIONS section.
set(page ${MAN_DIR}/linemint-cli.1)
file(READ ${page} text)
string(REPLACE "\\-" "-" text "${text}")
string(REGEX REPLACE ".*\n\\.SH OPTIONS\n" "" options "${text}")
string(REGEX REPLACE "\n\\.SH .*" "" options "${options}")
string(REGEX MATCHALL "\\.TP\n[^\n]*" items "${options}")
set(pageOptions)
foreach(item IN LISTS items)
  string(REGEX REPLACE "\\\\f[BIR]" " " item "${item}")
  string(REGEX MATCHALL "[ \"]-[^ \",|]*" names "${item}")
  foreach(name IN LISTS names)
    string(SUBSTRING "${name}" 1 -1 name)
    list(APPEND pageOptions ${name})
  endforeach()
endforeach()

foreach(option IN LISTS helpOptions)
  if(NOT option IN_LIST pageOptions)
    message(FATAL_ERROR "${page} does not document ${option}, which --help lists (it has: ${pageOptions})")
  endif()
endforeach()
foreach(option IN LISTS pageOptions)
  if(NOT option IN_LIST helpOptions)
    message(FATAL_ERROR "${page} documents ${option}, which --help does not list (it has: ${helpOptions})")
  endif()
endforeach()

run_cli(version --version)
string(REGEX REPLACE "^linemint-cli ([^\n]*)\n$" "\\1" version "${version}")
if(NOT text MATCHES "\n\\.TH LINEMINT-CLI 1 \"[^\"]*\" \"Linemint ${version}\"")
  message(FATAL_ERROR "${page} does not name the version ${version} in its .TH line")
endif()

if(NOT GROFF)
  message(FATAL_ERROR "groff is needed to check that the pages render (Debian package groff-base)")
endif()
foreach(name linemint-cli.1 linemint.1)
  execute_process(COMMAND ${GROFF} -man -k -Tutf8 -ww -z ${MAN_DIR}/${name}
                  RESULT_VARIABLE result ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${MAN_DIR}/${name} does not render cleanly (${result}):\n${warnings}")
  endif()
endforeach()

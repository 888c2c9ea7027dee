# Debian packages of this build, made with `cpack` in the build
# folder (or `cmake --build BUILD --target package`):
#   linemint         the programs, their manual pages, the desktop entry and
#                    its icon; its dependencies come from dpkg-shlibdeps
#                    (package dpkg-dev), which reads the programs' libraries;
#   liblinemint-dev  the libraries' archives, headers, CMake package and
#                    pkg-config files.
# Both install under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME linemint)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Linemint developers")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before each
# package's description, which starts with that package's own summary line.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL programs development)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME linemint)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "remove repeated lines from text files
Linemint keeps the first occurrence of every distinct non-empty line of a text
file, in file order, drops empty lines and every later repeat, and writes the
result beside the input. It comes as a desktop window (linemint) and as a
command-line tool (linemint-cli) for scripts and files of any size.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liblinemint-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "hash-table libraries of Linemint, for C++20
FastHashTable and SharedHashTable, the hash tables of Linemint, as static
libraries with their headers, a CMake package and pkg-config files:
find_package(Linemint) gives the targets linemint::fasthash and
linemint::sharedhash, and pkg-config the modules linemint-fasthash and
linemint-sharedhash.")

include(CPack)

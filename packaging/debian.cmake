# The Debian package: `cpack` in a build configured with MUDAPALAVRA_DEBIAN
# (the "pacote" preset) makes mudapalavra_<version>_amd64.deb.
set(MUDAPALAVRA_MANTENEDOR "Equipe mudapalavra <equipe@example.org>" CACHE STRING
  "Maintainer named in the Debian package")

# The changelog's newest entry names the version being packaged; a package
# whose changelog is behind its version is refused here, not by its users.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog entrada LIMIT_COUNT 1)
if(NOT entrada MATCHES "^mudapalavra \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${entrada}\"; "
    "add an entry for version ${PROJECT_VERSION} on top")
endif()

# Debian wants the changelog compressed, with no name or time stamp inside.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${changelog} COPYONLY)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND gzip -9nkf ${changelog}
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(changelog_gz ALL DEPENDS ${changelog}.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian's packages also drop the compiler's name and version from the binary.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mudapalavra\" COMMAND_ERROR_IS_FATAL ANY)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mudapalavra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MUDAPALAVRA_MANTENEDOR}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MUDAPALAVRA_MANTENEDOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MUDAPALAVRA_SITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[replace every occurrence of a word in a text file
mudapalavra FILE CURRENT NEW replaces every occurrence of CURRENT by NEW
in FILE and writes the result back into the same file. The search is
literal and case-sensitive; everything else passes byte for byte.
.
The new text replaces the file in one atomic rename, so a failed write
never loses the former contents, and the file keeps its permissions,
owner, ACLs and extended attributes. Messages are in Portuguese.]=])
set(CPACK_STRIP_FILES ON)
# Files and folders as Debian wants them whatever the builder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

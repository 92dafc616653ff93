# The Windows exe's resources (version and manifest, compiled by windres),
# and its two releases: a zip (cpack) and an MSI (tools/fazer_msi.sh).
enable_language(RC)

# The manifest wants four numbers; project() may give three.
set(MUDAPALAVRA_VERSAO_WIN ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(manifesto ${CMAKE_CURRENT_BINARY_DIR}/mudapalavra.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/mudapalavra.manifest.in ${manifesto} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/mudapalavra.rc.in
  ${CMAKE_CURRENT_BINARY_DIR}/mudapalavra.rc @ONLY)
target_sources(mudapalavra PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/mudapalavra.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/mudapalavra.rc PROPERTIES OBJECT_DEPENDS ${manifesto})

# The zip: the exe, the README and the license.
install(TARGETS mudapalavra RUNTIME DESTINATION .)
install(FILES README.md LICENSE DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME mudapalavra-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

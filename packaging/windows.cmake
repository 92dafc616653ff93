# The Windows exe's resources (version and manifest, compiled by windres),
# and its two releases: a zip (cpack's package step) and an MSI (built with
# the exe, by tools/fazer_msi.sh).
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

# The MSI, made by the build beside the zip's place, where wixl and msibuild
# (Debian's wixl and msitools) are installed.
find_program(MUDAPALAVRA_WIXL wixl)
find_program(MUDAPALAVRA_MSIBUILD msibuild)
if(MUDAPALAVRA_WIXL AND MUDAPALAVRA_MSIBUILD)
  set(msi ${CMAKE_BINARY_DIR}/mudapalavra-${PROJECT_VERSION}-windows-x86_64.msi)
  add_custom_command(OUTPUT ${msi}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/fazer_msi.sh $<TARGET_FILE:mudapalavra> ${PROJECT_VERSION}
            ${MUDAPALAVRA_FABRICANTE} ${msi}
    DEPENDS mudapalavra ${CMAKE_CURRENT_LIST_DIR}/windows/mudapalavra.wxs ${PROJECT_SOURCE_DIR}/tools/fazer_msi.sh
    COMMENT "Making ${msi}"
    VERBATIM)
  add_custom_target(msi ALL DEPENDS ${msi})
else()
  message(WARNING "wixl or msibuild not found, so no MSI; tools/preparar.sh --testes installs them")
endif()

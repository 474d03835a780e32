# What `cmake --install` lays out and what the Debian package holds, from the same rules.
# The helper keeps its macOS path, as every fixed path of the helper does; the client goes
# with the other commands and is made set-group-ID to its own group once that group exists
# (by the package's postinst, or here when installing as root).

include(GNUInstallDirs)

install(PROGRAMS $<TARGET_FILE:VantleHelper>
  DESTINATION /Library/PrivilegedHelperTools RENAME com.quarnel.Vantle.Helper
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS $<TARGET_FILE:vantle> DESTINATION ${CMAKE_INSTALL_BINDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(FILES deploy/systemd/com.quarnel.Vantle.Helper.socket deploy/systemd/com.quarnel.Vantle.Helper.service
  DESTINATION /lib/systemd/system)
install(FILES deploy/sysusers.d/vantle.conf DESTINATION /usr/lib/sysusers.d)
install(FILES deploy/tmpfiles.d/vantle.conf DESTINATION /usr/lib/tmpfiles.d)

# `--strip` (and the package, which installs with it) strips the two programs; strip keeps
# the signature section, which is neither a symbol table nor debugging information.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program \"/Library/PrivilegedHelperTools/com.quarnel.Vantle.Helper\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vantle\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}\${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
")

# Debian's documents: the changelog compressed as policy wants it, the copyright, and the
# overrides for the helper's fixed macOS path.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/deploy/debian/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/deploy/debian/changelog VERBATIM)
add_custom_target(vantle_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz deploy/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantle)
install(FILES deploy/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vantle)

# A direct install as root (not the package's staging) sets up what the postinst would.
install(CODE [[
  if(NOT DEFINED ENV{DESTDIR} OR "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND id -u OUTPUT_VARIABLE vantle_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(vantle_uid STREQUAL "0")
      execute_process(COMMAND sh -c "getent group vantle >/dev/null || groupadd --system vantle")
      execute_process(COMMAND sh -c "getent group admin >/dev/null || groupadd --system admin")
      file(MAKE_DIRECTORY /private/var/db)
      set(vantle_client "${CMAKE_INSTALL_PREFIX}/bin/vantle")
      execute_process(COMMAND chgrp vantle "${vantle_client}" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND chmod 2755 "${vantle_client}" COMMAND_ERROR_IS_FATAL ANY)
      message(STATUS "Set-group-ID vantle: ${vantle_client}")
    endif()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantle)
set(CPACK_PACKAGE_VERSION ${VANTLE_BUNDLE_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantle <support@vantle.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "privileged helper that moves an account's items to its Trash")
set(CPACK_PACKAGE_DESCRIPTION "VantleHelper, a root daemon started by its socket, moves the items an account
picks into that account's Trash, puts them back where they came from, refuses
anything holding irreplaceable data, and runs the daemon commands of installed
applications. vantle is its command-line client.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/deploy/debian/postinst;${PROJECT_SOURCE_DIR}/deploy/debian/prerm;${PROJECT_SOURCE_DIR}/deploy/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Installation and the Debian package.
#
#   cmake --install BUILD [--prefix /usr]     installs the layout below
#   cmake --build BUILD --target package      builds bandstand_<version>_<arch>.deb
#
# With the prefix /usr (the package's), files go where Debian keeps them:
#   /usr/sbin/bandstand                       the daemon (section 8)
#   /usr/bin/bandstand-template               the template checker (section 1)
#   /usr/share/bandstand/site                 the pristine demo site
#   /usr/share/doc/bandstand                  README, docs, copyright, changelog
#   /usr/share/man/man8/bandstand.8.gz        the man pages
#   /usr/share/man/man1/bandstand-template.1.gz
#   /lib/systemd/system/bandstand.service     the unit (Debian 12's unit directory)
# The site the service serves, /var/lib/bandstand/site, is not in the
# package: the postinst copies the pristine site there when it does not
# exist yet, so dpkg never owns (and never replaces) the operator's files,
# and the postrm deletes it on purge only.
include(GNUInstallDirs)

set(BANDSTAND_SITE_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/bandstand/site"
    CACHE PATH "The site the installed service serves (its working directory)")
set(BANDSTAND_PRISTINE_SITE_DIR "${CMAKE_INSTALL_FULL_DATADIR}/bandstand/site")
set(BANDSTAND_FULL_SBINDIR "${CMAKE_INSTALL_FULL_SBINDIR}")
set(BANDSTAND_SYSTEMD_UNIT_DIR "/lib/systemd/system" CACHE PATH "Where the systemd unit is installed")

# One version: the changelog's newest entry and the API document must name
# the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/deploy/debian/changelog changelogTop LIMIT_COUNT 1)
if(NOT changelogTop MATCHES "^bandstand \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "deploy/debian/changelog's newest entry is not version ${PROJECT_VERSION}: ${changelogTop}")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/deploy/debian/changelog)
set(openapi ${PROJECT_SOURCE_DIR}/docs/openapi.yaml)
if(EXISTS ${openapi})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${openapi})
  # info.version: the first "version:" indented by two spaces.
  file(STRINGS ${openapi} openapiVersion REGEX "^  version:" LIMIT_COUNT 1)
  string(REGEX REPLACE "^  version:[ \t]*[\"']?([^\"' \t]*).*$" "\\1" openapiVersion "${openapiVersion}")
  if(NOT openapiVersion STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "docs/openapi.yaml's info.version is '${openapiVersion}', the project's is ${PROJECT_VERSION}")
  endif()
endif()
# For scripts and documents that need it: the version alone on one line.
file(WRITE ${CMAKE_BINARY_DIR}/VERSION "${PROJECT_VERSION}\n")

# Files made at build time: the unit, the maintainer scripts, and the man
# page and changelog compressed as Debian wants them (gzip -9n: no name, no
# time stamp, so the same sources give the same bytes).
set(pkgdir ${CMAKE_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/deploy/bandstand.service.in ${pkgdir}/bandstand.service @ONLY)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/deploy/debian/${script}.in ${pkgdir}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/docs/bandstand.8 ${pkgdir}/bandstand.8 @ONLY)
add_custom_command(OUTPUT ${pkgdir}/bandstand.8.gz
                   COMMAND gzip -9nc ${pkgdir}/bandstand.8 > ${pkgdir}/bandstand.8.gz
                   DEPENDS ${pkgdir}/bandstand.8 VERBATIM)
configure_file(${PROJECT_SOURCE_DIR}/docs/bandstand-template.1 ${pkgdir}/bandstand-template.1 @ONLY)
add_custom_command(OUTPUT ${pkgdir}/bandstand-template.1.gz
                   COMMAND gzip -9nc ${pkgdir}/bandstand-template.1 > ${pkgdir}/bandstand-template.1.gz
                   DEPENDS ${pkgdir}/bandstand-template.1 VERBATIM)
add_custom_command(OUTPUT ${pkgdir}/changelog.gz
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/deploy/debian/changelog > ${pkgdir}/changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/deploy/debian/changelog VERBATIM)
add_custom_target(package_files ALL DEPENDS ${pkgdir}/bandstand.8.gz ${pkgdir}/bandstand-template.1.gz ${pkgdir}/changelog.gz)

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS bandstand RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS bandstand-template RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compiler's notes, as
# Debian's own packages do.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/bandstand\"
                  COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/bandstand-template\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/site/ DESTINATION ${CMAKE_INSTALL_DATADIR}/bandstand/site
        FILE_PERMISSIONS ${readable})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/template-language.md
              ${PROJECT_SOURCE_DIR}/docs/deploy.md ${PROJECT_SOURCE_DIR}/deploy/nginx/bandstand.conf
              ${PROJECT_SOURCE_DIR}/deploy/debian/copyright ${pkgdir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${readable})
if(EXISTS ${openapi})
  install(FILES ${openapi} DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${readable})
endif()
install(FILES ${pkgdir}/bandstand.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 PERMISSIONS ${readable})
install(FILES ${pkgdir}/bandstand-template.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${readable})
install(FILES ${pkgdir}/bandstand.service DESTINATION ${BANDSTAND_SYSTEMD_UNIT_DIR} PERMISSIONS ${readable})

# The Debian package (CPack's DEB generator).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bandstand)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "bandstand maintainers <maintainers@users.noreply.c-seed-b5f811a3.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web service about music artists: home page, static files and JSON API")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "bandstand is a small, fast HTTP/1.1 server for one web site about music
artists. It renders a home page from a JSON data file through an HTML
template on every request, serves static files with conditional and range
requests, and offers a JSON API over an artist catalogue held in memory.
bandstand-template checks the home page's template and previews the page.
.
The package runs it as a confined systemd service on port 8080, serving
/var/lib/bandstand/site, which starts as a copy of the demo site.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries found by dpkg-shlibdeps in what the program links, plus the
# media types it reads from /etc/mime.types at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "media-types")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkgdir}/postinst ${pkgdir}/prerm ${pkgdir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

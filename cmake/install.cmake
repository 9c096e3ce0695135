# Install layout and the Debian package (cmake --install, cpack).
#
#   bin/                 corvel-hmi, corvel-plc-sim, corvel-audit, corvel-pin-hash, corvel-mdb-to-sqlite,
#                        corvel-users
#   share/man/man1       their manual pages (help2man, from --help and --version)
#   share/corvel/web     the browser page (found by corvel-hmi beside its bin/)
#   share/corvel/demo    the demo project with its preset database
#   share/doc/corvel     README, docs, copyright, changelog
#   lib/systemd/system   corvel-hmi@.service (instance = project folder /var/lib/corvel/<name>)
#   lib/sysusers.d       the system user corvel
# The version of everything is the project's: project(... VERSION ...).
include(GNUInstallDirs)

set(corvel_maintainer "Corvel maintainers <maintainers@corvel.example>")
set(corvel_web_dest "${CMAKE_INSTALL_DATADIR}/corvel/web")
set(corvel_demo_dest "${CMAKE_INSTALL_DATADIR}/corvel/demo")
set(corvel_doc_dest "${CMAKE_INSTALL_DATADIR}/doc/corvel")

if(TARGET corvel-hmi)
  # The page relative to the program, so that an installed station needs no --web.
  file(RELATIVE_PATH corvel_web_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${corvel_web_dest}")
  target_compile_definitions(corvel-hmi PRIVATE CORVEL_WEB_FROM_BIN="${corvel_web_from_bin}")
  install(TARGETS corvel-hmi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET corvel-plc-sim)
  install(TARGETS corvel-plc-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS corvel-audit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The scripts with the project's version in place of @PROJECT_VERSION@ (their
# --version); run from the source tree they say so instead.
set(corvel_scripts corvel-pin-hash corvel-mdb-to-sqlite corvel-users)
set(corvel_script_dir "${PROJECT_BINARY_DIR}/install/scripts")
foreach(script ${corvel_scripts})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/${script}")
  file(READ "${PROJECT_SOURCE_DIR}/scripts/${script}" text)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" text "${text}")
  file(WRITE "${corvel_script_dir}/${script}" "${text}")
  file(CHMOD "${corvel_script_dir}/${script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  install(PROGRAMS "${corvel_script_dir}/${script}" DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Manual pages of the six programs, made from their --help and --version.
find_program(CORVEL_HELP2MAN help2man REQUIRED)
set(corvel_man_dir "${PROJECT_BINARY_DIR}/install/man/man1")  # a MANPATH of its own for the tests
set(corvel_man_pages)
function(corvel_manual_page name program summary)
  set(page "${corvel_man_dir}/${name}.1")
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${corvel_man_dir}"
    COMMAND ${CORVEL_HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${summary}
            --output=${page} ${program}
    COMMAND gzip -9nf ${page}
    DEPENDS ${ARGN}
    COMMENT "Manual page of ${name}"
    VERBATIM)
  set(corvel_man_pages ${corvel_man_pages} "${page}.gz" PARENT_SCOPE)
endfunction()
if(TARGET corvel-hmi)
  corvel_manual_page(corvel-hmi $<TARGET_FILE:corvel-hmi> "HMI station serving the shift plan screen to browsers"
                     corvel-hmi)
endif()
if(TARGET corvel-plc-sim)
  corvel_manual_page(corvel-plc-sim $<TARGET_FILE:corvel-plc-sim> "Modbus TCP controller simulator for Corvel"
                     corvel-plc-sim)
endif()
corvel_manual_page(corvel-audit $<TARGET_FILE:corvel-audit> "verify and export the audit trail of a Corvel station"
                   corvel-audit)
corvel_manual_page(corvel-users "${corvel_script_dir}/corvel-users" "edit the operators of a Corvel station project"
                   "${corvel_script_dir}/corvel-users" "${corvel_script_dir}/corvel-pin-hash")
corvel_manual_page(corvel-pin-hash "${corvel_script_dir}/corvel-pin-hash" "print the PIN hash entry of one Corvel operator"
                   "${corvel_script_dir}/corvel-pin-hash")
corvel_manual_page(corvel-mdb-to-sqlite "${corvel_script_dir}/corvel-mdb-to-sqlite"
                   "convert an Access preset file into Corvel's SQLite preset database"
                   "${corvel_script_dir}/corvel-mdb-to-sqlite")
add_custom_target(corvel_manual_pages ALL DEPENDS ${corvel_man_pages})
install(FILES ${corvel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(DIRECTORY web/ DESTINATION ${corvel_web_dest})
install(DIRECTORY demo/ DESTINATION ${corvel_demo_dest})
install(FILES persistence/sql/preset_defs.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/corvel)

# The demo's preset database, made from the seed file at build time.
find_program(CORVEL_SQLITE3 sqlite3 REQUIRED)
set(corvel_demo_presets "${PROJECT_BINARY_DIR}/install/Corvel.mdb")
add_custom_command(OUTPUT ${corvel_demo_presets}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/install"
  COMMAND ${CMAKE_COMMAND} -E rm -f ${corvel_demo_presets}
  COMMAND ${CORVEL_SQLITE3} ${corvel_demo_presets} < ${PROJECT_SOURCE_DIR}/persistence/sql/preset_defs.sql
  DEPENDS ${PROJECT_SOURCE_DIR}/persistence/sql/preset_defs.sql
  COMMENT "Demo preset database"
  VERBATIM)
add_custom_target(corvel_demo_presets ALL DEPENDS ${corvel_demo_presets})
install(FILES ${corvel_demo_presets} DESTINATION ${corvel_demo_dest}/${CORVEL_OCX_NAME})

install(FILES README.md BENCHMARKS.md packaging/copyright DESTINATION ${corvel_doc_dest})
install(DIRECTORY docs/ DESTINATION ${corvel_doc_dest})

# Debian's changelog of this native package: its newest entry is this version.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/debian/changelog" corvel_changelog_top LIMIT_COUNT 1)
if(NOT corvel_changelog_top MATCHES "^corvel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog must begin with an entry for version ${PROJECT_VERSION} "
                      "(the project's version), not: ${corvel_changelog_top}")
endif()
set(corvel_changelog "${PROJECT_BINARY_DIR}/install/changelog.gz")
add_custom_command(OUTPUT ${corvel_changelog}
  COMMAND gzip -9nc "${PROJECT_SOURCE_DIR}/packaging/debian/changelog" > ${corvel_changelog}
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/debian/changelog"
  COMMENT "Debian changelog"
  VERBATIM)
add_custom_target(corvel_changelog ALL DEPENDS ${corvel_changelog})
install(FILES ${corvel_changelog} DESTINATION ${corvel_doc_dest})

# The unit names the program by its installed path, known only when installing
# (cpack installs under /usr, a plain cmake --install under CMAKE_INSTALL_PREFIX).
set(corvel_unit_in "${PROJECT_SOURCE_DIR}/packaging/corvel-hmi@.service.in")
set(corvel_unit "${PROJECT_BINARY_DIR}/install/unit/corvel-hmi@.service")
install(CODE "
  set(CORVEL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${corvel_unit_in}\" \"${corvel_unit}\" @ONLY)
")
install(FILES ${corvel_unit} DESTINATION lib/systemd/system)
install(FILES packaging/corvel.sysusers DESTINATION lib/sysusers.d RENAME corvel.conf)

# A unit file for systemd-analyze verify in the tests, naming the program of the build tree.
if(TARGET corvel-hmi)
  set(CORVEL_BINDIR "$<TARGET_FILE_DIR:corvel-hmi>")
  configure_file(${corvel_unit_in} "${PROJECT_BINARY_DIR}/install/verify.in" @ONLY)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/install/verify/corvel-hmi@.service"
       INPUT "${PROJECT_BINARY_DIR}/install/verify.in")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${corvel_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HMI station serving the weekly shift plan screen to browsers")
set(CPACK_PACKAGE_DESCRIPTION
    "corvel-hmi serves the shift plan component of a machine HMI over HTTP and a\nWebSocket, with an embedded controller table, a Modbus TCP back end, an SQLite\npreset database and an audit trail.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # corvel_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # needs dpkg-shlibdeps (dpkg-dev)
set(CPACK_STRIP_FILES ON)
# The scripts: corvel-users and corvel-pin-hash are Python; corvel-mdb-to-sqlite
# needs mdb-export and sqlite3. adduser makes the system user where systemd-sysusers is missing.
# corvel-hmi loads OpenSSL (libssl3) with its first use, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, adduser, libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sqlite3, mdbtools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/package")
include(CPack)

# Install layout and the Debian package (cmake --install, cpack).
#
#   bin/                 corvel-hmi, corvel-plc-sim, corvel-pin-hash, corvel-mdb-to-sqlite, corvel-users
#   share/corvel/web     the browser page (found by corvel-hmi beside its bin/)
#   share/corvel/demo    the demo project with its preset database
#   share/doc/corvel     README and docs
#   lib/systemd/system   corvel-hmi@.service (instance = project folder /var/lib/corvel/<name>)
#   lib/sysusers.d       the system user corvel
include(GNUInstallDirs)

set(CORVEL_VERSION "0.1.0" CACHE STRING "Version of the installed station and its package")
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
install(PROGRAMS scripts/corvel-pin-hash scripts/corvel-mdb-to-sqlite scripts/corvel-users
        DESTINATION ${CMAKE_INSTALL_BINDIR})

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

install(FILES README.md BENCHMARKS.md DESTINATION ${corvel_doc_dest})
install(DIRECTORY docs/ DESTINATION ${corvel_doc_dest})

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
set(CPACK_PACKAGE_VERSION "${CORVEL_VERSION}")
set(CPACK_PACKAGE_CONTACT "Corvel developers <corvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HMI station serving the weekly shift plan screen to browsers")
set(CPACK_PACKAGE_DESCRIPTION
    "corvel-hmi serves the shift plan component of a machine HMI over HTTP and a WebSocket,\nwith an embedded controller table, a Modbus TCP back end and an SQLite preset database.")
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

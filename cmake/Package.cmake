# The Debian package: ./build.sh package, then apt install ./mavo-config_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mavo-config)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "mavo_config developers <mavo-config@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure network serial device servers and map virtual COM ports")
set(CPACK_PACKAGE_DESCRIPTION "mavo_config finds the serial device servers on every network of the PC,
gives one a temporary address, and maps virtual COM ports COM1 to COM256 to
their serial ports. A port service makes each mapped port a serial port that
any program opens, carried to the device's line over RFC 2217 (inside TLS where
a port asks for it). The package has the program, the command line mavo, the
port service lumod (enabled as a system service for the machine's ports, from
boot) and a simulator.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The maintainer scripts make the machine's port service its user and group and enable its unit.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(package_control ${PROJECT_SOURCE_DIR}/res/package)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_control}/conffiles ${package_control}/postinst
    ${package_control}/prerm ${package_control}/postrm)
set(CPACK_STRIP_FILES ON)

# What Debian asks of every package: its copyright and a compressed changelog.
set(package_doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/res/package/copyright DESTINATION ${package_doc})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
                   COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/res/package/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/res/package/changelog)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${package_doc})

# Manual pages, compressed as Debian keeps them, each in the section its name ends with.
set(manual_pages ${PROJECT_SOURCE_DIR}/cli/mavo.1 ${PROJECT_SOURCE_DIR}/res/package/mavo_config.1
                 ${PROJECT_SOURCE_DIR}/res/package/mavo_devsim.1 ${PROJECT_SOURCE_DIR}/lumod/lumod.8
                 ${PROJECT_SOURCE_DIR}/lumod/lumod.conf.5)
set(compressed_pages)
foreach(page ${manual_pages})
    get_filename_component(name ${page} NAME)
    string(REGEX MATCH "[0-9]$" section ${name})
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${name}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND gzip -9n -c ${page} > ${CMAKE_BINARY_DIR}/man/${name}.gz
                       DEPENDS ${page})
    list(APPEND compressed_pages ${CMAKE_BINARY_DIR}/man/${name}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${compressed_pages})

include(CPack)

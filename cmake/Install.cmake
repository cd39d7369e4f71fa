include(CMakePackageConfigHelpers)

install(TARGETS Velorin-Tessalink EXPORT VelorinTessalinkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VelorinTessalinkTargets NAMESPACE Velorin::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VelorinTessalink)
configure_package_config_file(cmake/VelorinTessalinkConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/VelorinTessalinkConfig.cmake
        INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VelorinTessalink)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelorinTessalinkConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelorinTessalinkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VelorinTessalinkConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VelorinTessalink)

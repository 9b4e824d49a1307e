# cmake --install: both libraries with their versioned names, the exported headers in
# include/korvapi, a CMake package (find_package(korvapi) gives korvapi::korvtraderapi and
# korvapi::korvmduserapi) and a pkg-config file per library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/korvapi)
set(KORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvapi)
set(KORV_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(lib korvtraderapi korvmduserapi)
    target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${KORV_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS korvtraderapi korvmduserapi EXPORT korvapiTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/KorvFtdcTraderApi.h
              ${PROJECT_SOURCE_DIR}/include/KorvFtdcMduserApi.h
              ${PROJECT_SOURCE_DIR}/include/DeepSuperviseUserApi.h
              ${KORV_GENERATED_INCLUDE_DIR}/KorvFtdcRecords.h
        DESTINATION ${KORV_INSTALL_INCLUDEDIR})

install(EXPORT korvapiTargets NAMESPACE korvapi:: DESTINATION ${KORV_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvapiConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/korvapiConfig.cmake
                              INSTALL_DESTINATION ${KORV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvapiConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvapiConfig.cmake
              ${PROJECT_BINARY_DIR}/korvapiConfigVersion.cmake
        DESTINATION ${KORV_INSTALL_CMAKEDIR})

# The pkg-config files find the prefix from their own place, so a prefix given to
# cmake --install holds as well as the configured one.
file(RELATIVE_PATH KORV_PC_TO_PREFIX /prefix/${KORV_INSTALL_PKGCONFIGDIR} /prefix)
foreach(lib korvtraderapi korvmduserapi)
    if(lib STREQUAL "korvtraderapi")
        set(KORV_PC_DESCRIPTION "Trading client library: login, orders, exercises, covers, quotes, inquiries, queries")
    else()
        set(KORV_PC_DESCRIPTION "Market-data client library: login, subscription, depth market data")
    endif()
    set(KORV_PC_NAME ${lib})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/korvapi.pc.in ${PROJECT_BINARY_DIR}/${lib}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${lib}.pc DESTINATION ${KORV_INSTALL_PKGCONFIGDIR})
endforeach()

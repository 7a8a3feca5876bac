# The SDK as users get it. `cmake --install BUILD [--prefix DIR]` lays it
# out (by default in dist/windows-x86 or dist/linux-x86_64 of the source
# tree), and `cpack` packs the same tree into an archive:
#
#   bin/      Windows: KAPLSDK.dll, KADCLIB.dll, stripped, with NAME.dll.debug
#   lib/      Windows: KAPLSDK.lib (MSVC), libKAPLSDK.dll.a (MinGW), KAPLSDK.def
#             Linux: libkaplsdk.so.1 and libkadclib.so.1 (RUNPATH $ORIGIN)
#             both: pkgconfig/kaplsdk.pc, cmake/KAPLSDK/ (find_package)
#   include/  kaplsdk.h, kaplsdk_version.h, kadclib.h
#   doc/      the reference, when it is built
#   examples/ C, C# and Python
#   README.md, LICENSE

if(KAPL_WINDOWS)
  set(KAPL_PACKAGE_PLATFORM windows-x86)
else()
  string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" KAPL_PACKAGE_PLATFORM)
endif()
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_SOURCE_DIR}/dist/${KAPL_PACKAGE_PLATFORM}
      CACHE PATH "Where cmake --install puts the SDK" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(KAPL_WINDOWS)
  install(FILES $<TARGET_FILE:KAPLSDK> $<TARGET_FILE:KAPLSDK>.debug $<TARGET_FILE:KADCLIB>
                $<TARGET_FILE:KADCLIB>.debug
          DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KAPL_MSVC_IMPORT_LIBRARY} ${KAPL_IMPORT_LIBRARY} ${KAPL_DEF_FILE}
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  install(TARGETS KAPLSDK LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Applications never link against the decoder library: no libkadclib.so.
  install(TARGETS KADCLIB LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
endif()
install(FILES include/kaplsdk.h include/kadclib.h ${KAPL_GENERATED_DIR}/include/kaplsdk_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES README.md LICENSE DESTINATION .)
install(DIRECTORY examples/ DESTINATION examples PATTERN __pycache__ EXCLUDE)

# pkg-config: relative to the .pc file, so the tree can be moved.
file(RELATIVE_PATH KAPL_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
if(KAPL_WINDOWS)
  set(KAPL_PC_LIBS "-L\${libdir} -lKAPLSDK")
else()
  # The run-time path too: a program built with these flags finds the
  # library without LD_LIBRARY_PATH, wherever the SDK lies.
  set(KAPL_PC_LIBS "-L\${libdir} -Wl,-rpath,\${libdir} -lkaplsdk")
endif()
configure_file(cmake/kaplsdk.pc.in ${KAPL_GENERATED_DIR}/kaplsdk.pc @ONLY)
install(FILES ${KAPL_GENERATED_DIR}/kaplsdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# find_package(KAPLSDK) gives KAPLSDK::kaplsdk.
set(KAPL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KAPLSDK)
configure_package_config_file(cmake/KAPLSDKConfig.cmake.in
  ${KAPL_GENERATED_DIR}/KAPLSDKConfig.cmake INSTALL_DESTINATION ${KAPL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${KAPL_GENERATED_DIR}/KAPLSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${KAPL_GENERATED_DIR}/KAPLSDKConfig.cmake
              ${KAPL_GENERATED_DIR}/KAPLSDKConfigVersion.cmake
        DESTINATION ${KAPL_CMAKE_DIR})

# The archive: KAPLSDK-VERSION-PLATFORM.zip (Windows) or .tar.gz (Linux).
set(CPACK_PACKAGE_NAME KAPLSDK)
set(CPACK_PACKAGE_VENDOR "KAPLSDK developers")
set(CPACK_PACKAGE_FILE_NAME KAPLSDK-${PROJECT_VERSION}-${KAPL_PACKAGE_PLATFORM})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
if(KAPL_WINDOWS)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

# What the Windows build adds to KAPLSDK.dll and KADCLIB.dll: a version
# resource, debug information in a file beside each DLL (the DLL is stripped
# and points to it with a debug link), and the import libraries made from the
# .def file. Included from the top-level CMakeLists.txt before the targets;
# each target's own directory calls the functions.

find_program(KAPL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

# VERSIONINFO from the project version.
function(kapl_add_version_resource target file_name description)
  set(KAPL_RC_FILE_NAME ${file_name})
  set(KAPL_RC_DESCRIPTION ${description})
  set(rc ${KAPL_GENERATED_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# Debug information moves into NAME.dll.debug beside the DLL; the DLL keeps
# only a debug link to it (debuggers find it there). What the tests load is
# the stripped DLL that ships.
function(kapl_split_debug_info target)
  # SOURCE_DATE_EPOCH=0: objcopy writes no time stamp into the image either.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --only-keep-debug
            $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --strip-all
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}> VERBATIM)
endfunction()

# Import libraries of KAPLSDK.dll, both from the .def file:
# libKAPLSDK.dll.a for MinGW (GNU dlltool) and KAPLSDK.lib for MSVC-style
# linkers (LLVM's dlltool, whose short import members any /safeseh link
# accepts). Both bind the decorated names that an application's compiler
# emits for the stdcall declarations to the undecorated exports. Sets
# KAPL_IMPORT_LIBRARY and KAPL_MSVC_IMPORT_LIBRARY.
function(kapl_add_import_libraries def_file)
  set(gnu ${CMAKE_BINARY_DIR}/lib/libKAPLSDK.dll.a)
  set(msvc ${CMAKE_BINARY_DIR}/lib/KAPLSDK.lib)
  # Run beside its output, whose name dlltool builds its symbols from.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  add_custom_command(OUTPUT ${gnu}
    COMMAND ${CMAKE_DLLTOOL} --kill-at --temp-prefix KAPLSDK -d ${def_file} -D KAPLSDK.dll
            -l libKAPLSDK.dll.a
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/lib DEPENDS ${def_file} VERBATIM)
  add_custom_command(OUTPUT ${msvc}
    COMMAND ${KAPL_LLVM_DLLTOOL} -m i386 -k -d ${def_file} -D KAPLSDK.dll -l ${msvc}
    DEPENDS ${def_file} VERBATIM)
  add_custom_target(KAPLSDK_import_library ALL DEPENDS ${gnu} ${msvc})
  set(KAPL_IMPORT_LIBRARY ${gnu} PARENT_SCOPE)
  set(KAPL_MSVC_IMPORT_LIBRARY ${msvc} PARENT_SCOPE)
endfunction()

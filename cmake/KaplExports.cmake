# Reads the export table (api/kaplsdk.exports) and writes what is made from
# it into `out_dir`:
#   KAPLSDK.def          the module definition of KAPLSDK.dll: stdcall names
#                        with their @N, at their ordinals (the linker and the
#                        import library tools export them undecorated)
#   kaplsdk.map          the version script of libkaplsdk.so: exactly the
#                        listed names are global
#   kaplsdk_exports.inc  one KAPL_EXPORT_ENTRY(name, ordinal, bytes) line per
#                        export (name without the KAPL_ prefix), for tests
# CMake runs again when the table changes, so the files follow it.
function(kapl_generate_exports table out_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines REGEX "^[A-Za-z]")
  set(def "; Made from kaplsdk.exports: do not edit.\nLIBRARY KAPLSDK.dll\nEXPORTS\n")
  set(map "/* Made from kaplsdk.exports: do not edit. */\n{\n  global:\n")
  set(inc "/* Made from kaplsdk.exports: do not edit. */\n")
  set(names "")
  set(ordinals "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^(KAPL_[A-Za-z0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9.]+)[ \t]*$"
           matched "${line}")
    if(NOT matched)
      message(FATAL_ERROR "${table}: cannot read the line '${line}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    set(bytes ${CMAKE_MATCH_3})
    if(name IN_LIST names OR ordinal IN_LIST ordinals)
      message(FATAL_ERROR "${table}: ${name} or ordinal ${ordinal} is listed twice")
    endif()
    list(APPEND names ${name})
    list(APPEND ordinals ${ordinal})
    string(REGEX REPLACE "^KAPL_" "" short ${name})
    string(APPEND def "    ${name}@${bytes} @${ordinal}\n")
    string(APPEND map "    ${name};\n")
    string(APPEND inc "KAPL_EXPORT_ENTRY(${short}, ${ordinal}, ${bytes})\n")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  file(CONFIGURE OUTPUT ${out_dir}/KAPLSDK.def CONTENT "${def}" @ONLY)
  file(CONFIGURE OUTPUT ${out_dir}/kaplsdk.map CONTENT "${map}" @ONLY)
  file(CONFIGURE OUTPUT ${out_dir}/kaplsdk_exports.inc CONTENT "${inc}" @ONLY)
  set(KAPL_EXPORT_NAMES ${names} PARENT_SCOPE)
endfunction()

# Sources of one instruction set. A file named NAME_<isa>.cpp holds the
# variants of a routine for that instruction set and is the only code compiled
# with its flags, so that the program runs on any x86 and uses what the
# processor has (the variant is chosen at run time, see
# platform/cpu_features.h). Such files exist for x86 builds only, native and
# i686 Windows alike; elsewhere they are left out. The flags are GCC's, which
# Clang takes too.

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  set(KAPL_X86 ON)
else()
  set(KAPL_X86 OFF)
endif()

set(KAPL_ISA_FLAGS_sse2 -msse2)
set(KAPL_ISA_FLAGS_avx2 -mavx2)
set(KAPL_ISA_FLAGS_avx512 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi)

# kapl_isa_sources(target source...): adds the sources to the target; those
# named for an instruction set get its flags, and only x86 builds get them.
function(kapl_isa_sources target)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "_(sse2|avx2|avx512)\\.cpp$")
      if(NOT KAPL_X86)
        continue()
      endif()
      # The property belongs to the target's directory, wherever it is set.
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES
                                  COMPILE_OPTIONS "${KAPL_ISA_FLAGS_${CMAKE_MATCH_1}}")
    endif()
    target_sources(${target} PRIVATE ${source})
  endforeach()
endfunction()

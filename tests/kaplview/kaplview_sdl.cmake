# The SDL face of kaplview, natively: the built viewer run by scripts under a
# virtual X display (scripts/sdl-run.sh), its screenshots and the X screen
# read back. The test program draws text as the face does
# (face_sdl_draw.cpp), lays out the grid and maps zoomed pictures with the
# viewer's own code, and takes the reference snapshot through libkaplsdk.so.
find_package(X11 REQUIRED)
add_executable(kaplview_sdl_tests ${CMAKE_CURRENT_LIST_DIR}/kaplview_sdl_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/kaplview_sdl_screen.cpp
                                  ${CMAKE_SOURCE_DIR}/tools/kaplview/face_sdl_draw.cpp)
target_link_libraries(kaplview_sdl_tests PRIVATE kaplview_logic KAPLSDK kapl_recording
                                                 kadc_encoder SDL2::SDL2 X11::X11 GTest::gtest
                                                 GTest::gtest_main)
target_compile_definitions(kaplview_sdl_tests PRIVATE KAPLVIEW_BUILT="$<TARGET_FILE:kaplview>")
add_dependencies(kaplview_sdl_tests kaplview)
# One test each, each under an X server of its own (so that they can run
# side by side): the tests are listed and run through scripts/sdl-run.sh.
set_target_properties(kaplview_sdl_tests PROPERTIES CROSSCOMPILING_EMULATOR
                                                    ${CMAKE_SOURCE_DIR}/scripts/sdl-run.sh)
# The viewer runs as a child of the test and inherits its environment: what
# the system libraries under SDL keep to the end is theirs.
gtest_discover_tests(kaplview_sdl_tests TEST_PREFIX kaplview_sdl_face. DISCOVERY_TIMEOUT 120
                     PROPERTIES TIMEOUT 300 ENVIRONMENT_MODIFICATION
                     "LSAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tests/sdl/lsan.supp")

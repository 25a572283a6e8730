# The suites of the Windows build (included by tests/CMakeLists.txt for WIN32): math, meshes and
# the renderer against the real platform, one CTest test per program, run under Wine.
set(KESTRIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to cross-build")
if(NOT EXISTS ${KESTRIN_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${KESTRIN_GTEST_SOURCE} (package "
    "googletest; scripts/setup installs it)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KESTRIN_GTEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(KESTRIN_TEST_LIBS_math kestrin_math)
set(KESTRIN_TEST_LIBS_mesh kestrin_mesh)
set(KESTRIN_TEST_LIBS_render kestrin_render kestrin_demo)

include(${CMAKE_CURRENT_LIST_DIR}/suite_list.cmake)
kestrin_windows_suites(suites)
foreach(suite ${suites})
  get_filename_component(folder ${suite} DIRECTORY)
  get_filename_component(name ${suite} NAME)
  set(target ${folder}_${name})
  add_executable(${target} ${suite}.cpp)
  target_link_libraries(${target} PRIVATE ${KESTRIN_TEST_LIBS_${folder}} gtest gtest_main
    kestrin_warnings)
  target_include_directories(${target} PRIVATE ${KESTRIN_INCLUDE_ROOT}
    ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${CMAKE_CURRENT_BINARY_DIR})
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES TIMEOUT 120)
endforeach()

# The renderer's error box on the real system, for the Wine run that reads its caption.
add_executable(windows_surface_error WIN32 windows/surface_error.cpp)
target_link_libraries(windows_surface_error PRIVATE kestrin_render kestrin_warnings)
target_link_options(windows_surface_error PRIVATE -Wl,--undefined=WinMain)
set_target_properties(windows_surface_error PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${CMAKE_CURRENT_BINARY_DIR})

# Reads the texts of the message boxes on the screen, for the Wine run that checks the error box.
add_executable(windows_read_message_box windows/read_message_box.cpp)
target_link_libraries(windows_read_message_box PRIVATE kestrin_warnings)
set_target_properties(windows_read_message_box PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${CMAKE_CURRENT_BINARY_DIR})

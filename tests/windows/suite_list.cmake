# kestrin_windows_suites(<out>): the suites the Windows build has, as <folder>/<name> for each
# tests/<folder>/<name>.cpp: every suite of math, meshes and the renderer but those that talk to
# our layer's hooks (the headless backend), which exist only on Linux, and the fast-form
# registry's, which reads render/README.md from the source tree. The Windows build builds
# them (suites.cmake) and the Linux build runs them under Wine (CMakeLists.txt), from this list.
function(kestrin_windows_suites out)
  set(tests ${PROJECT_SOURCE_DIR}/tests)
  set(linux_only render/target_test render/fast_forms_test)
  set(suites)
  foreach(folder math mesh render)
    file(GLOB sources CONFIGURE_DEPENDS RELATIVE ${tests} ${tests}/${folder}/*_test.cpp)
    foreach(source ${sources})
      string(REGEX REPLACE "\\.cpp$" "" suite ${source})
      if(NOT suite IN_LIST linux_only)
        list(APPEND suites ${suite})
      endif()
    endforeach()
  endforeach()
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

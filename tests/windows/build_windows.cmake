# cmake -DSOURCE=<source folder> -DBUILD=<its build/windows> -P build_windows.cmake
# Configures the windows preset once (later builds re-run CMake by themselves when needed) and
# builds it.
if(NOT EXISTS ${BUILD}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset windows --log-level=WARNING
    WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the windows preset failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the Windows side failed")
endif()

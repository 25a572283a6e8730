# cmake -DSOURCE=<source folder> -DBUILD=<build folder> -DWARNINGS_AS_ERRORS=<ON|OFF>
#       -P build_windows.cmake
# Configures the windows preset in BUILD when it has no cache yet or its warnings setting differs
# from the one given (later builds re-run CMake by themselves when needed), then builds it.
set(configure TRUE)
if(EXISTS ${BUILD}/CMakeCache.txt)
  load_cache(${BUILD} READ_WITH_PREFIX cached_ KESTRIN_WARNINGS_AS_ERRORS)
  if((cached_KESTRIN_WARNINGS_AS_ERRORS AND WARNINGS_AS_ERRORS)
     OR (NOT cached_KESTRIN_WARNINGS_AS_ERRORS AND NOT WARNINGS_AS_ERRORS))
    set(configure FALSE)
  endif()
endif()
if(configure)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset windows -B ${BUILD} --log-level=WARNING
      -DKESTRIN_WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS}
    WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the windows preset in ${BUILD} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the Windows side in ${BUILD} failed")
endif()

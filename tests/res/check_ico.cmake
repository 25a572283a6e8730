# Runs kestrin-ico into OUTPUT and compares the result with the COMMITTED file byte for byte.
execute_process(COMMAND ${TOOL} ${OUTPUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kestrin-ico failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${OUTPUT}
  RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what kestrin-ico writes from the pixel art; "
    "refresh it with `make icons` and commit it")
endif()

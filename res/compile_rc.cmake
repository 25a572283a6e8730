# Compiles INPUT (a resource script) to OUTPUT (a .res file) with WINDRES, preprocessing with
# PREPROCESSOR. Anything windres prints fails the build: it reports a misread script only as a
# warning and still exits 0.
execute_process(
  COMMAND ${WINDRES} --preprocessor=${PREPROCESSOR} --preprocessor-arg=-E
    --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
    --input-format=rc --output-format=res -i ${INPUT} -o ${OUTPUT}.tmp
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "windres failed on ${INPUT} (exit ${rc}):\n${out}${err}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

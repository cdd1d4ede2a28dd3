# SPDX-License-Identifier: MIT
# cmake -DINPUT=page -DOUTPUT=file -DVERSION=x.y.z [-DGZIP=gzip] -P ManPage.cmake
# Writes the manual page INPUT to OUTPUT with "velk VERSION" as the source
# field of its .TH line, then compresses it to OUTPUT.gz when GZIP is given.
file(READ "${INPUT}" page)
string(REGEX REPLACE "(\n\\.TH [^\n\"]*)\"velk [^\"\n]*\"" "\\1\"velk ${VERSION}\"" page "${page}")
if(NOT page MATCHES "\n\\.TH [^\n]*\"velk ${VERSION}\"")
  message(FATAL_ERROR "${INPUT}: no .TH line with a \"velk <version>\" field")
endif()
file(WRITE "${OUTPUT}" "${page}")
if(GZIP)
  execute_process(COMMAND "${GZIP}" -9nf "${OUTPUT}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} -9nf ${OUTPUT} failed")
  endif()
endif()

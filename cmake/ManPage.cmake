# SPDX-License-Identifier: MIT
# cmake -DINPUT=page -DOUTPUT=file -DVERSION=x.y.z -DDATE=yyyy-mm-dd [-DGZIP=gzip] -P ManPage.cmake
# Writes the manual page INPUT to OUTPUT with DATE and "velk VERSION" for the date and source
# fields of its .TH line, so that every page's footer names the package the same way, then
# compresses it to OUTPUT.gz when GZIP is given.
file(READ "${INPUT}" page)
# .TH title section date source manual; the date may be quoted.
set(th "(\n\\.TH [^ \n]+ [^ \n]+ )(\"[^\"\n]*\"|[^ \"\n]+) \"velk [^\"\n]*\"")
if(NOT page MATCHES "${th}")
  message(FATAL_ERROR "${INPUT}: no .TH line of the form .TH TITLE SECTION DATE \"velk <version>\"")
endif()
string(REGEX REPLACE "${th}" "\\1${DATE} \"velk ${VERSION}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
if(GZIP)
  execute_process(COMMAND "${GZIP}" -9nf "${OUTPUT}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} -9nf ${OUTPUT} failed")
  endif()
endif()

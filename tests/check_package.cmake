# Makes a download with cpack in a directory of its own and checks it: it
# holds exactly the files EXPECTED (sorted paths, directories left out), all
# under TOP/ where TOP is given; its README is the project's and no link in
# its documents leads nowhere; the unpacked program, started (under the
# emulator where one is given) with "0" as its input, shows its banner and
# exits with 0.
#
#   cmake -DCPACK=cpack -DBUILD_DIR=build/mingw -DSOURCE_DIR=.
#         -DPACKAGE=tarvelin-1.1.0-win64.zip "-DEXPECTED=README.md|..."
#         -DDOCUMENTS=. -DPROGRAM=tarvelin.exe -DEMULATOR=env;...;wine
#         -P check_package.cmake
#
# EXPECTED's paths are separated by "|"; DOCUMENTS (the folder of the
# README) and PROGRAM are paths inside the package, under TOP/ where TOP is
# given.
string(REPLACE "|" ";" EXPECTED "${EXPECTED}")
set(work "${BUILD_DIR}/package-check")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/unpacked")

execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake"
                        -B "${work}"
                WORKING_DIRECTORY "${BUILD_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${work}/${PACKAGE}")
  message(FATAL_ERROR
    "tarvelin: cpack did not make ${PACKAGE}: status ${status}:\n${output}")
endif()

set(prefix "")
if(TOP)
  set(prefix "${TOP}/")
endif()
set(expected_entries)
foreach(entry IN LISTS EXPECTED)
  list(APPEND expected_entries "${prefix}${entry}")
endforeach()
list(SORT expected_entries)

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${work}/${PACKAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE listing)
string(REGEX REPLACE "[\r\n]+$" "" listing "${listing}")
string(REGEX REPLACE "[\r\n]+" ";" listed "${listing}")
set(entries)
foreach(entry IN LISTS listed)
  if(NOT entry MATCHES "/$")
    list(APPEND entries "${entry}")
  endif()
  if(TOP AND NOT entry MATCHES "^${TOP}/")
    message(FATAL_ERROR
      "tarvelin: ${PACKAGE} holds ${entry}, outside the folder ${TOP}/")
  endif()
endforeach()
list(SORT entries)
message(STATUS "${PACKAGE} holds: ${entries}")
if(NOT status EQUAL 0 OR NOT entries STREQUAL expected_entries)
  message(FATAL_ERROR
    "tarvelin: ${PACKAGE} holds \"${entries}\", not \"${expected_entries}\"")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${work}/${PACKAGE}"
                WORKING_DIRECTORY "${work}/unpacked"
                RESULT_VARIABLE status)
set(unpacked "${work}/unpacked/${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                        "${SOURCE_DIR}/README.md" "${unpacked}${DOCUMENTS}/README.md"
                RESULT_VARIABLE differs)
if(NOT status EQUAL 0 OR NOT differs EQUAL 0)
  message(FATAL_ERROR
    "tarvelin: the README.md in ${PACKAGE} is not the project's")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" "-DDIR=${unpacked}${DOCUMENTS}"
                        -P "${SOURCE_DIR}/cmake/check_links.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tarvelin: in ${PACKAGE}: ${output}")
endif()
message(STATUS "${output}")

file(WRITE "${work}/input.txt" "0\n")
execute_process(COMMAND ${EMULATOR} "${unpacked}${PROGRAM}"
                WORKING_DIRECTORY "${work}/unpacked"
                INPUT_FILE "${work}/input.txt"
                OUTPUT_FILE "${work}/output.txt"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
# Compared as hex: OUTPUT_VARIABLE and a plain file(READ) turn CR LF into LF,
# and on Windows the banner must come with the CR LF of text mode.
file(READ "${work}/output.txt" output_hex HEX)
file(READ "${work}/output.txt" output)
if(EMULATOR)
  string(HEX "\tTarvelin 1.1\r\n\t  Created by: Quellmarr\r\n\r\n" banner_hex)
else()
  string(HEX "\tTarvelin 1.1\n\t  Created by: Quellmarr\n\n" banner_hex)
endif()
string(FIND "${output_hex}" "${banner_hex}" at)
if(NOT status EQUAL 0 OR NOT at EQUAL 0)
  message(FATAL_ERROR
    "tarvelin: the unpacked ${PROGRAM} did not start as it should: "
    "status ${status}, output:\n${output}\n${errors}")
endif()
message(STATUS "the unpacked ${PROGRAM} shows its banner and exits with 0")

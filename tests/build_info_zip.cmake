# Builds Info-ZIP's zip.exe for Windows from its own tarball, as the Windows
# tests run it: the tarball's SHA-256 checked, unpacked afresh in WORK, made
# with its own win32/makefile.gcc and the toolchain's C compiler and windres,
# and copied to OUTPUT.
#
#   cmake -DTARBALL=zip_3.0.orig.tar.gz -DSHA256=... -DWORK=dir
#         -DCC=x86_64-w64-mingw32-gcc -DRC=x86_64-w64-mingw32-windres
#         -DMAKE=make -DOUTPUT=zip.exe -P build_info_zip.cmake
#
# The forced include has winnt.h read before zip's own headers define CR,
# which a newer winnt.h uses as a field name. No assembler (NO_ASM, and no
# CRC or match objects in assembler).
cmake_policy(VERSION 3.25)

if(NOT EXISTS "${TARBALL}")
  message(FATAL_ERROR
    "tarvelin: ${TARBALL} is missing: bash scripts/install-deps.sh mingw "
    "fetches it (or set TARVELIN_INFO_ZIP_SOURCE to its place)")
endif()
file(SHA256 "${TARBALL}" sum)
if(NOT sum STREQUAL SHA256)
  message(FATAL_ERROR
    "tarvelin: ${TARBALL} has SHA-256 ${sum}, not ${SHA256}: delete it and "
    "run bash scripts/install-deps.sh mingw to fetch it again")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(ARCHIVE_EXTRACT INPUT "${TARBALL}" DESTINATION "${WORK}")
if(NOT EXISTS "${WORK}/zip30/win32/makefile.gcc")
  message(FATAL_ERROR
    "tarvelin: ${TARBALL} holds no zip30/win32/makefile.gcc")
endif()

# The make of a build that runs this script must not hand its jobs or
# options to this one.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
unset(ENV{MAKELEVEL})
set(log "${WORK}/make.log")
execute_process(
  COMMAND "${MAKE}" -f win32/makefile.gcc "CC=${CC}" "RC=${RC}"
          "LOCAL_ZIP=-DNO_ASM -include windows.h" CRCA_O= OBJA= zip.exe
  WORKING_DIRECTORY "${WORK}/zip30"
  OUTPUT_FILE "${log}" ERROR_FILE "${log}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(READ "${log}" output)
  message(FATAL_ERROR
    "tarvelin: building Info-ZIP's zip.exe failed: status ${status}:\n"
    "${output}")
endif()
file(COPY_FILE "${WORK}/zip30/zip.exe" "${OUTPUT}")

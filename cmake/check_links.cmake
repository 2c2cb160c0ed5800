# Checks that every relative link in the Markdown files under DIR leads to a
# file under DIR: what a download or an installation holds, or the sources.
# Links to the web (http, https, mailto) and to a place in the same file
# (#...) are not looked at.
#
#   cmake -DDIR=build/x/share/doc/tarvelin -P check_links.cmake
get_filename_component(DIR "${DIR}" ABSOLUTE)
if(NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "tarvelin: ${DIR} is no directory")
endif()
file(GLOB_RECURSE documents RELATIVE "${DIR}" "${DIR}/*.md")
if(NOT documents)
  message(FATAL_ERROR "tarvelin: ${DIR} holds no Markdown file")
endif()
set(broken "")
set(count 0)
foreach(document IN LISTS documents)
  file(READ "${DIR}/${document}" text)
  # Square brackets group the items of a CMake list: out of the way first.
  string(REPLACE "[" "{" text "${text}")
  string(REPLACE "]" "}" text "${text}")
  get_filename_component(folder "${DIR}/${document}" DIRECTORY)
  string(REGEX MATCHALL "}\\([^) ]+\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^}\\(([^)#]*)(#[^)]*)?\\)$" "\\1" target "${link}")
    if(target STREQUAL "" OR target MATCHES "^(https?|mailto):")
      continue()
    endif()
    math(EXPR count "${count} + 1")
    if(NOT EXISTS "${folder}/${target}")
      string(APPEND broken "\n  ${document}: ${target}")
    endif()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "tarvelin: links under ${DIR} that lead nowhere:${broken}")
endif()
message(STATUS "${count} links in ${DIR} lead to files there")

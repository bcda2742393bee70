# Writes the tool's man page from its own --help texts, so the two never disagree.
# Usage: cmake -DTOOL=<parallaxor> -DVERSION=<x.y.z> -DOUT=<parallaxor.1> -P ManPage.cmake
function(help_of out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff without filling: backslashes escaped, lines that roff would take as requests
# protected.
function(as_roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_of(top)
as_roff(top_roff "${top}")
set(page ".TH PARALLAXOR 1 \"\" \"parallaxor ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nparallaxor \\- the stereo, depth and refocus data of dual-camera JPEG photos\n")
string(APPEND page ".SH SYNOPSIS\n${top_roff}")

# The commands are the indented lines of the "commands:" block of the top-level help.
string(REGEX MATCH "commands:\n(([ ]+[^\n]*\n)+)" block "${top}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "\n${CMAKE_MATCH_1}")
string(APPEND page ".SH COMMANDS\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  help_of(text ${name})
  as_roff(text_roff "${text}")
  string(APPEND page ".SS ${name}\n${text_roff}")
endforeach()
string(APPEND page ".SH SEE ALSO\n.BR exiftool (1):\nshare/parallaxor/parallaxor.config names the refocus and segment schemas for it.\n")
file(WRITE "${OUT}" "${page}")

# Writes the tool's man page from its own --help texts, so the two never disagree.
# Usage: cmake -DTOOL=<parallaxor> -DVERSION=<x.y.z> -DOUT=<parallaxor.1> -P ManPage.cmake
# Quoted words in if() are words, not the variables of the same names.
cmake_policy(SET CMP0054 NEW)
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
# Each command's help falls into what it does (the usage, the text and the notes after the
# options), its options (the block from the first line "  -...") and its examples (from the
# line "example:" to the end).
set(commands "")
set(options "")
set(examples "")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  help_of(text ${name})
  # A list's element ends at each ";" not after a backslash: both are kept out of the split.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(part what)
  set(what "")
  set(opts "")
  set(example "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^example:")
      set(part example)
      string(REGEX REPLACE "^example: *" "" line "${line}")
    elseif(part STREQUAL "what" AND line MATCHES "^  -")
      set(part opts)
    elseif(part STREQUAL "opts" AND NOT line MATCHES "^ " AND NOT line STREQUAL "")
      set(part what)
    endif()
    if(part STREQUAL "example")
      string(STRIP "${line}" line)
      if(NOT line STREQUAL "")
        # A command continued from the line before stays indented under it.
        if(example MATCHES "<backslash>\n$")
          string(PREPEND line "    ")
        endif()
        string(APPEND example "${line}\n")
      endif()
    else()
      string(APPEND ${part} "${line}\n")
    endif()
  endforeach()
  foreach(v what opts example)
    string(REPLACE "<semicolon>" ";" ${v} "${${v}}")
    string(REPLACE "<backslash>" "\\" ${v} "${${v}}")
    string(REGEX REPLACE "\n\n+$" "\n" ${v} "${${v}}")
  endforeach()
  as_roff(what_roff "${what}")
  string(APPEND commands ".SS ${name}\n${what_roff}")
  if(NOT opts STREQUAL "")
    as_roff(opts_roff "${opts}")
    string(APPEND options ".SS ${name}\n${opts_roff}")
  endif()
  string(APPEND examples "${example}")
endforeach()
as_roff(examples_roff "${examples}")
string(APPEND page ".SH COMMANDS\n${commands}")
string(APPEND page ".SH OPTIONS\n${options}")
string(APPEND page ".SH EXIT STATUS\n.TP\n0\nsuccess (a batch: every file)\n.TP\n1\n"
       "the operation failed, or any file of a batch did; one line on stderr says what and "
       "where, and the input files are left as they were\n.TP\n2\nbad usage\n")
string(APPEND page ".SH ENVIRONMENT\n.TP\n.B PARALLAXOR_LOG_LEVEL\n"
       "the library's log on stderr from this level upwards: D, I, W, E, or S for silent "
       "(-v and -vv set it for one run)\n")
string(APPEND page ".SH EXAMPLES\n${examples_roff}")
string(APPEND page ".SH SEE ALSO\n.BR exiftool (1):\nshare/parallaxor/parallaxor.config names the refocus and segment schemas for it.\n")
file(WRITE "${OUT}" "${page}")

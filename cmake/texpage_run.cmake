# The build step of texpage_add_pages() (texpageConfig.cmake): runs texpage
# with the sketch on its standard output going to SKETCH, and fails the step
# when the run wrote no index (INDEX: SYSTEM.IDX, or with SPLIT the
# collection's manifest, sets.json). texpage itself ends with status 0 after a
# command line with fewer than two images (no input, an empty list or
# folder, a folder of one image), with its message on standard output; a
# build step that wrote nothing must not succeed, so that message is shown
# as the step's error and the sketch file is removed.
#
#   cmake -DSKETCH=FILE -DDEPFILE=FILE -DOUTDIR=DIR -DINDEX=FILE [-DREPORT=FILE]
#         -P texpage_run.cmake -- TEXPAGE ARG...
#
# DEPFILE is the dependency file the command line asks texpage for: texpage
# writes it only after a complete run, so it is removed first and its
# presence afterwards tells that this run wrote (or kept) the index. The
# index and the report are then touched: texpage leaves a file alone when
# its bytes stay the same, and the build tool needs them newer than the
# inputs they were made from.

set(command "")
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(n RANGE ${last})
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${n}}")
  elseif(CMAKE_ARGV${n} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "texpage_run.cmake: no command after --")
endif()

file(REMOVE "${DEPFILE}")
file(MAKE_DIRECTORY "${OUTDIR}")
execute_process(COMMAND ${command} OUTPUT_FILE "${SKETCH}" RESULT_VARIABLE status)
if(status EQUAL 0 AND EXISTS "${DEPFILE}" AND EXISTS "${INDEX}")
  file(TOUCH_NOCREATE "${INDEX}")
  if(REPORT)
    file(TOUCH_NOCREATE "${REPORT}")
  endif()
  return()
endif()

# The step fails. After a failed run texpage's message is already on
# standard error; after one that wrote no index it is in the sketch file,
# and is shown on its line as texpage wrote it. CMake before 3.29 has no way
# to end a script with a failure but an error of its own, which follows.
set(failure "texpage ended with status ${status}; ${OUTDIR} keeps what it held")
if(status EQUAL 0)
  file(READ "${SKETCH}" said)
  file(REMOVE "${SKETCH}")
  string(STRIP "${said}" said)
  message(NOTICE "${said}")
  set(failure "texpage wrote no index into ${OUTDIR}")
  get_filename_component(made "${INDEX}" NAME)
  if(made STREQUAL "sets.json")
    set(failure "texpage wrote no collection (sets.json) into ${OUTDIR}")
  endif()
endif()
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
  message(NOTICE "${failure}")
  cmake_language(EXIT 1)
endif()
message(FATAL_ERROR "${failure}")

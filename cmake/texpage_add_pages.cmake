# texpage_add_pages(), from the installed package (texpageConfig.cmake,
# with texpage::texpage imported) or from a project that builds texpage
# itself (add_subdirectory of texpage's sources, which defines
# texpage::texpage as an alias of its target).
#
# texpage_add_pages(TARGET name OUTDIR dir INPUTS path... [TARGET_DIR name]
#                   [SPLIT [SET_NAME name]] [OPTIONS opt...] [REPORT file]
#                   [SKETCH file] [VERBOSE] [KEEP_STALE] [ALL])
#   Adds the custom target `name`, which runs texpage on the INPUTS (files,
#   folders, @list files; relative paths are taken from the current source
#   folder) and writes the pages and SYSTEM.IDX into OUTDIR, a path relative
#   to the current binary folder or an absolute one.
#   The index names the pages /sys/NAME/K.gcz, NAME at most 20 characters:
#   TARGET_DIR when given (texpage --target-dir=NAME); else OUTDIR as written
#   when it is a short relative path (relative, at most 20 characters); else
#   the last part of OUTDIR (build/assets/gc/pages or /abs/pages: "pages").
#   OPTIONS go to texpage as given, after the ones the hook adds, so they
#   win over them (--colour=diffuse, or --jobs 4 as two items; not "--" nor
#   --depfile, which the hook sets: either stops the configuration). REPORT adds --report=FILE (relative to
#   the current binary folder) and declares the file an output. The HTML
#   sketch goes to SKETCH (default name-sketch.html in the current binary
#   folder). texpage runs with --quiet, its errors alone in the build log;
#   VERBOSE keeps its progress lines. With ALL, the target is part of the
#   default build.
#   The hook owns OUTDIR: texpage runs with --prune, so that the page files
#   of an earlier, taller set go when the set shrinks (KEEP_STALE leaves
#   them), and the clean target removes the whole folder, with the sketch,
#   the report and the dependency file. OUTDIR may therefore not be or hold
#   a source or binary folder of the project.
#   The command line is checked when the project is configured: a mistake
#   in OPTIONS, or an input or @list file that does not exist, stops the
#   configuration with texpage's own message (texpage --check-command-line).
#   When texpage is built in the same project it does not exist yet then:
#   the build step's run gives the same message, and an input that does not
#   exist is left out of the step's dependencies so that the build tool
#   lets texpage say so.
#   A run that writes no index (texpage's messages for fewer than two
#   images: one image, an empty list or folder) fails the step with
#   texpage's own message, and the sketch file is removed.
#   The command declares OUTDIR/SYSTEM.IDX as its output and reads back the
#   dependency file texpage writes (--depfile), so it runs again exactly
#   when an input changes: a file given or listed, a list file, a file in a
#   walked folder, a file added to or removed from one, or texpage itself.
#   The variable name_INDEX in the caller's scope holds the full path of
#   SYSTEM.IDX, to depend on it.
#   With SPLIT, OUTDIR is a collection folder (texpage --split): the inputs
#   go into as many sets as they need, each a whole set in OUTDIR/NAMEk
#   (k = 0, 1, ...), and OUTDIR/sets.json, the manifest, names them. NAME is
#   SET_NAME when given (texpage --set-name=NAME), else the last part of
#   OUTDIR; NAMEk has at most 20 characters. TARGET_DIR, which names one
#   set's folder, does not go with it. The command's output is then
#   OUTDIR/sets.json, which name_MANIFEST holds (name_INDEX is not set);
#   clean removes the collection folder whole, every set with it, and the
#   dependency file names every input of every set.


cmake_policy(PUSH)
# Paths in a DEPFILE are read relative to the current binary folder with
# every generator.
cmake_policy(SET CMP0116 NEW)

# The build step's script, found beside this file.
set_property(GLOBAL PROPERTY texpage_run_script "${CMAKE_CURRENT_LIST_DIR}/texpage_run.cmake")

function(texpage_add_pages)
  cmake_parse_arguments(PARSE_ARGV 0 arg "ALL;VERBOSE;KEEP_STALE;SPLIT"
                        "TARGET;OUTDIR;SKETCH;TARGET_DIR;REPORT;SET_NAME" "INPUTS;OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "texpage_add_pages: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required TARGET OUTDIR INPUTS)
    if(NOT arg_${required})
      message(FATAL_ERROR "texpage_add_pages: ${required} is missing")
    endif()
  endforeach()
  # The hook gives texpage its dependency file and ends the options before
  # OUTDIR itself: an OPTIONS value that would do either is refused now,
  # rather than taking the step's dependencies or inputs from it.
  foreach(option IN LISTS arg_OPTIONS)
    if(option STREQUAL "--" OR option MATCHES "^--depfile(=|$)")
      message(NOTICE "texpage_add_pages(${arg_TARGET}): OPTIONS may not hold \"${option}\": "
              "the hook sets --depfile and \"--\" itself")
      message(FATAL_ERROR "texpage_add_pages(${arg_TARGET}): OPTIONS refused")
    endif()
  endforeach()
  set(outdir "${arg_OUTDIR}")
  cmake_path(ABSOLUTE_PATH outdir BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
             OUTPUT_VARIABLE outdir_path)
  string(REGEX REPLACE "(.)/+$" "\\1" outdir_path "${outdir_path}")
  # What the command makes: the index, or the collection's manifest.
  set(index "${outdir_path}/SYSTEM.IDX")
  if(arg_SPLIT)
    set(index "${outdir_path}/sets.json")
    if(DEFINED arg_TARGET_DIR)
      message(FATAL_ERROR "texpage_add_pages: TARGET_DIR names one set's folder; with SPLIT, "
              "SET_NAME names the sets' folders (NAMEk)")
    endif()
  elseif(DEFINED arg_SET_NAME)
    message(FATAL_ERROR "texpage_add_pages: SET_NAME names the sets of SPLIT")
  endif()
  # The clean target removes OUTDIR whole.
  foreach(folder IN ITEMS "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}"
                          "${CMAKE_CURRENT_BINARY_DIR}")
    cmake_path(IS_PREFIX outdir_path "${folder}" NORMALIZE holds_folder)
    if(holds_folder)
      message(FATAL_ERROR "texpage_add_pages: OUTDIR \"${outdir}\" is or holds ${folder}; the "
              "pages need a folder of their own, which the clean target removes")
    endif()
  endforeach()
  set(sketch "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}-sketch.html")
  if(arg_SKETCH)
    cmake_path(ABSOLUTE_PATH arg_SKETCH BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
               OUTPUT_VARIABLE sketch)
  endif()
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${arg_TARGET}.texpage.d")

  # The name the index gives the pages' folder, when it is not OUTDIR.
  set(target_dir "${arg_TARGET_DIR}")
  string(LENGTH "${outdir}" outdir_length)
  set(target_dir_from "TARGET_DIR")
  if(arg_SPLIT)
    # texpage names the sets' folders itself, from SET_NAME or OUTDIR.
  elseif(NOT DEFINED arg_TARGET_DIR AND (IS_ABSOLUTE "${outdir}" OR outdir_length GREATER 20))
    string(REGEX REPLACE "/+$" "" last_part "${outdir}")
    cmake_path(GET last_part FILENAME target_dir)
    set(target_dir_from "the last part of OUTDIR")
  endif()
  set(hook_options "")
  if(NOT arg_VERBOSE)
    list(APPEND hook_options "--quiet")
  endif()
  if(NOT arg_KEEP_STALE)
    list(APPEND hook_options "--prune")
  endif()
  if(arg_SPLIT)
    list(APPEND hook_options "--split")
    if(DEFINED arg_SET_NAME)
      list(APPEND hook_options "--set-name=${arg_SET_NAME}")
    endif()
  endif()
  if(DEFINED arg_TARGET_DIR OR NOT target_dir STREQUAL "")
    string(LENGTH "${target_dir}" target_dir_length)
    if(target_dir_length EQUAL 0 OR target_dir_length GREATER 20 OR target_dir MATCHES "^[.][.]?$")
      message(FATAL_ERROR "texpage_add_pages: ${target_dir_from} \"${target_dir}\" cannot name "
              "the pages in SYSTEM.IDX (/sys/NAME/K.gcz, NAME of 1 to 20 characters); give "
              "TARGET_DIR")
    endif()
    list(APPEND hook_options "--target-dir=${target_dir}")
  endif()
  set(report "")
  if(arg_REPORT)
    cmake_path(ABSOLUTE_PATH arg_REPORT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
               OUTPUT_VARIABLE report)
    list(APPEND hook_options "--report=${report}")
  endif()

  # Inputs as absolute paths; a list file "@FILE" depends on FILE. An input
  # made by another command of this folder is left out of the check.
  set(inputs "")
  set(depends "")
  set(checked_inputs "")
  foreach(input IN LISTS arg_INPUTS)
    set(list_mark "")
    if(input MATCHES "^@(.+)$")
      set(list_mark "@")
      set(input "${CMAKE_MATCH_1}")
    endif()
    cmake_path(ABSOLUTE_PATH input BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND inputs "${list_mark}${input}")
    get_source_file_property(generated "${input}" GENERATED)
    if(generated OR EXISTS "${input}")
      list(APPEND depends "${input}")
    endif()
    if(NOT generated)
      list(APPEND checked_inputs "${list_mark}${input}")
    endif()
  endforeach()

  # The command line checked now, by the texpage that will run it, when it
  # exists already (an imported texpage::texpage); else the build step's
  # run is the check, and an input that does not exist is no dependency, so
  # that texpage, not the build tool, says so.
  set(checker "")
  if(TARGET texpage::texpage)
    get_target_property(imported texpage::texpage IMPORTED)
    if(imported)
      get_target_property(checker texpage::texpage LOCATION)
    endif()
  endif()
  if(checker AND EXISTS "${checker}")
    execute_process(
      COMMAND "${checker}" --check-command-line ${hook_options} ${arg_OPTIONS}
              "--depfile=${depfile}" -- "${outdir}" ${checked_inputs}
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
    if(NOT status EQUAL 0)
      string(STRIP "${said}" said)
      message(NOTICE "${said}")
      message(FATAL_ERROR "texpage_add_pages(${arg_TARGET}): texpage --check-command-line "
              "refuses the command line (status ${status})")
    endif()
  endif()

  get_property(run_script GLOBAL PROPERTY texpage_run_script)
  # Under make, the step takes part in make's job server: texpage's threads
  # beyond its first then run on make's tokens, within `make -jN`. CMake
  # 3.28 marks such a command itself; before it, a reference to $(MAKE) on
  # the command's line (an argument the script does not read) makes make
  # pass the job server to it. Either way `make -n` runs the step too.
  # Ninja has no job server to give.
  set(job_server "")
  set(make_reference "")
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.28)
    set(job_server JOB_SERVER_AWARE TRUE)
  elseif(CMAKE_GENERATOR MATCHES "^(Unix|MSYS|MinGW) Makefiles$")
    set(make_reference "-DMAKE_PROGRAM=$(MAKE)")
  endif()
  add_custom_command(
    OUTPUT "${index}" ${report}
    COMMAND "${CMAKE_COMMAND}" ${make_reference} "-DSKETCH=${sketch}" "-DDEPFILE=${depfile}" "-DOUTDIR=${outdir}"
            "-DINDEX=${index}" "-DREPORT=${report}" -P "${run_script}" --
            "$<TARGET_FILE:texpage::texpage>" ${hook_options} ${arg_OPTIONS} "--depfile=${depfile}"
            -- "${outdir}" ${inputs}
    DEPENDS ${depends} "$<TARGET_FILE:texpage::texpage>" "${run_script}"
    DEPFILE "${depfile}"
    BYPRODUCTS "${sketch}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "texpage: ${arg_TARGET} into ${outdir}"
    ${job_server}
    VERBATIM)
  set(all "")
  if(arg_ALL)
    set(all ALL)
  endif()
  add_custom_target("${arg_TARGET}" ${all} DEPENDS "${index}" ${report})
  # The set's files (or the collection's sets) are not known until texpage
  # has run: clean removes the folder the hook owns, with the sketch and the
  # dependency file.
  set_property(DIRECTORY APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${outdir_path}" "${sketch}"
                                                                "${depfile}")
  if(arg_SPLIT)
    set("${arg_TARGET}_MANIFEST" "${index}" PARENT_SCOPE)
  else()
    set("${arg_TARGET}_INDEX" "${index}" PARENT_SCOPE)
  endif()
endfunction()

cmake_policy(POP)


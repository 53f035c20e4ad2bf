# Runs one script through sqrun and compares its standard output (and, when
# a .err file exists, its standard error) byte for byte, and its exit code.
#   cmake -DSQRUN=... -DSCRIPT=x.nut -P run_script.cmake
# Expected files beside the script: x.out (stdout), optional x.err (stderr,
# with @DIR@ standing for the script's folder), optional x.rc (exit code, 0
# when missing).
get_filename_component(dir ${SCRIPT} DIRECTORY)
get_filename_component(stem ${SCRIPT} NAME_WE)
execute_process(COMMAND ${SQRUN} ${SCRIPT}
                WORKING_DIRECTORY ${dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                TIMEOUT 60)
file(READ ${dir}/${stem}.out expected)
if(NOT out STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${stem}.actual "${out}")
  message(FATAL_ERROR "stdout differs from ${stem}.out; got:\n${out}\nstderr:\n${err}")
endif()
set(want_rc 0)
if(EXISTS ${dir}/${stem}.rc)
  file(READ ${dir}/${stem}.rc want_rc)
  string(STRIP "${want_rc}" want_rc)
endif()
if(NOT rc STREQUAL want_rc)
  message(FATAL_ERROR "exit code ${rc}, expected ${want_rc}; stderr:\n${err}")
endif()
if(EXISTS ${dir}/${stem}.err)
  file(READ ${dir}/${stem}.err want_err)
  string(REPLACE "@DIR@" "${dir}" want_err "${want_err}")
  if(NOT err STREQUAL want_err)
    message(FATAL_ERROR "stderr differs from ${stem}.err; got:\n${err}")
  endif()
endif()

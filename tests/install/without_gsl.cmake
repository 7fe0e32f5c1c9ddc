# cmake -DSOURCE=<project> -DWORK=<scratch dir> -P without_gsl.cmake
# A build for the programs only, on a machine without GSL: it must configure,
# and its default target must reach neither GSL nor the objects that only the
# tests and benchmarks use. What `all` reaches is read from the Makefiles'
# rules, followed through every dependency, so nothing is compiled here.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G "Unix Makefiles"
                        -DCMAKE_DISABLE_FIND_PACKAGE_GSL=ON -DBUILD_TESTING=OFF -DVELMORA_BENCH=OFF
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring without GSL failed:\n${out}\n${err}")
endif()
if(NOT out MATCHES "GSL not found")
  message(FATAL_ERROR "configuring without GSL did not say that the GSL comparisons are skipped")
endif()

# "goal: dep" lines, one dependency each, from "all: <dir>/all" down.
file(STRINGS ${WORK}/CMakeFiles/Makefile2 rules REGEX "^[^#\t :]+: [^ ]+$")
set(reached "")
set(todo all)
while(todo)
  list(POP_FRONT todo goal)
  foreach(rule IN LISTS rules)
    if(rule MATCHES "^([^:]+): (.+)$" AND CMAKE_MATCH_1 STREQUAL goal
       AND NOT CMAKE_MATCH_2 IN_LIST reached)
      list(APPEND reached ${CMAKE_MATCH_2})
      list(APPEND todo ${CMAKE_MATCH_2})
    endif()
  endforeach()
endwhile()

foreach(wanted Velmora_Recovery Velmora_Calibration)
  if(NOT "${reached}" MATCHES "/${wanted}\\.dir/all")
    message(FATAL_ERROR "the default target does not build ${wanted}: ${reached}")
  endif()
endforeach()
foreach(unwanted gsl_bessel_ratio solver_recording channel_recorder)
  if("${reached}" MATCHES "/${unwanted}\\.dir/all")
    message(FATAL_ERROR "the default target of a build without tests and benchmarks builds ${unwanted}")
  endif()
endforeach()

# cmake -DBUILD=<build dir> -DPREFIX=<prefix> -DVERSION=<project version> -P install_tree.cmake
# A fresh install, so that nothing left from an older one can make a test pass.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                COMMAND_ERROR_IS_FATAL ANY)
# Every program a user reads of in the README, runnable from the installed tree.
foreach(program Velmora_Recovery Velmora_Calibration Velmora_Simulate Velmora_Score Velmora_Convert)
  execute_process(COMMAND ${PREFIX}/bin/${program} --version OUTPUT_VARIABLE printed
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT printed STREQUAL VERSION)
    message(FATAL_ERROR "${PREFIX}/bin/${program} --version printed \"${printed}\", not ${VERSION}")
  endif()
endforeach()

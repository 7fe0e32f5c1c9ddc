# cmake -DPREFIX=<installed tree> -DSOURCE=<consumer dir> -DWORK=<scratch dir>
#       -DCXX=<compiler> -DPKG_CONFIG=<pkg-config> -DVIA=cmake|pkg-config -P build_consumer.cmake
# Builds the consumer against the installed tree only, the way a user would,
# and runs it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(VIA STREQUAL "cmake")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_PREFIX_PATH=${PREFIX}
                          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} COMMAND_ERROR_IS_FATAL ANY)
else()
  file(GLOB pc_files ${PREFIX}/*/velmora.pc ${PREFIX}/*/*/velmora.pc ${PREFIX}/*/*/*/velmora.pc)
  list(LENGTH pc_files found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "expected one velmora.pc under ${PREFIX}, found: ${pc_files}")
  endif()
  get_filename_component(pc_dir ${pc_files} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  # The libraries are static: --static brings in what they link.
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs --static velmora
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${CXX} -std=c++20 -O2 ${SOURCE}/consumer.cpp ${flags} -o ${WORK}/consumer
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${WORK}/consumer COMMAND_ERROR_IS_FATAL ANY)

# cmake -DBUILD=<build dir> -DPREFIX=<prefix> -P install_tree.cmake
# A fresh install, so that nothing left from an older one can make a test pass.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                COMMAND_ERROR_IS_FATAL ANY)

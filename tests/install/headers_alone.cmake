# cmake -DPREFIX=<installed tree> -DWORK=<scratch dir> -DCXX=<compiler> -P headers_alone.cmake
# Every installed header compiles on its own, found through the installed
# tree's include directory only: a header that leans on one included before
# it, or on a header or package that is not installed, fails here.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB headers RELATIVE ${PREFIX}/include/velmora ${PREFIX}/include/velmora/*)
if(NOT headers)
  message(FATAL_ERROR "no headers under ${PREFIX}/include/velmora")
endif()
set(failed "")
foreach(h IN LISTS headers)
  set(tu ${WORK}/${h}.cpp)
  file(WRITE ${tu} "#include <velmora/${h}>\n")
  execute_process(COMMAND ${CXX} -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I${PREFIX}/include ${tu}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND failed "${h}:\n${err}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "installed headers that do not compile on their own:\n${failed}")
endif()

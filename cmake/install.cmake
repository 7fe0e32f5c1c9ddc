# What `cmake --install` puts under the prefix: the programs, the solver with
# the library it links and their headers under include/velmora/, a CMake
# package (find_package(Velmora) -> Velmora::solver) and velmora.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Generic names like libcommon.a would collide in a shared prefix.
set_target_properties(solver PROPERTIES OUTPUT_NAME velmora_solver)
set_target_properties(common_core PROPERTIES OUTPUT_NAME velmora_common EXPORT_NAME common)
set_target_properties(jobs_core PROPERTIES OUTPUT_NAME velmora_jobs EXPORT_NAME jobs)
# The headers use std::span: a consumer compiles as C++20 whatever its own default.
target_compile_features(solver INTERFACE cxx_std_20)
target_compile_features(common_core INTERFACE cxx_std_20)
target_compile_features(jobs_core INTERFACE cxx_std_20)
# The libraries are static; the Python module and consumers' shared libraries link them.
set_target_properties(solver common_core jobs_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(velmora_programs Velmora_Recovery)
foreach(program Velmora_Calibration Velmora_Simulate Velmora_Score Velmora_Convert)
  if(TARGET ${program})
    list(APPEND velmora_programs ${program})
  endif()
endforeach()
install(TARGETS ${velmora_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(velmora_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
install(TARGETS solver common_core jobs_core EXPORT VelmoraTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Headers include each other by bare name, which resolves inside include/velmora/.
# The command line, the random unit's internals and the solver's build guard stay out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/solver/ ${PROJECT_SOURCE_DIR}/common/
        DESTINATION ${velmora_include_dir}
        FILES_MATCHING PATTERN "*.hpp"
        PATTERN "command_line.hpp" EXCLUDE PATTERN "common.hpp" EXCLUDE
        PATTERN "status_line.hpp" EXCLUDE
        PATTERN "rand_int.hpp" EXCLUDE
        PATTERN "ieee_arithmetic.hpp" EXCLUDE)
# The row engine's installed part (jobs_core): the programs' side stays out.
install(FILES ${PROJECT_SOURCE_DIR}/jobs/file_bridge.hpp ${PROJECT_SOURCE_DIR}/jobs/row_engine.hpp
        ${PROJECT_SOURCE_DIR}/jobs/sweep_lines.hpp ${PROJECT_SOURCE_DIR}/jobs/work_memory.hpp
        ${PROJECT_SOURCE_DIR}/jobs/velmora_package.hpp DESTINATION ${velmora_include_dir})

set(velmora_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${velmora_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake INSTALL_DESTINATION ${velmora_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake ${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
        DESTINATION ${velmora_cmake_dir})

# velmora.pc finds the prefix from its own place, so the tree may be installed
# with --prefix anywhere or moved after installing.
set(velmora_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH velmora_pc_to_prefix /prefix/${velmora_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" velmora_pc_to_prefix "${velmora_pc_to_prefix}")
set(velmora_pc_hwy "")
if(VELMORA_SIMD)
  set(velmora_pc_hwy " libhwy")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora.pc.in ${PROJECT_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmora.pc DESTINATION ${velmora_pc_dir})

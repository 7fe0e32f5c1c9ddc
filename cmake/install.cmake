# What `cmake --install` puts under the prefix: the programs, the solver, the
# files and the random source both link, their headers under include/velmora/,
# a CMake package (find_package(Velmora) -> Velmora::solver, Velmora::common,
# Velmora::random) and velmora.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Generic names like libcommon.a would collide in a shared prefix.
set_target_properties(solver PROPERTIES OUTPUT_NAME velmora_solver)
set_target_properties(common_core PROPERTIES OUTPUT_NAME velmora_common EXPORT_NAME common)
set_target_properties(random PROPERTIES OUTPUT_NAME velmora_random)
set_target_properties(jobs_core PROPERTIES OUTPUT_NAME velmora_jobs EXPORT_NAME jobs)
set_target_properties(block_engine PROPERTIES OUTPUT_NAME velmora_block EXPORT_NAME block)
# The headers use std::span: a consumer compiles as C++20 whatever its own default.
target_compile_features(solver INTERFACE cxx_std_20)
target_compile_features(common_core INTERFACE cxx_std_20)
target_compile_features(random INTERFACE cxx_std_20)
target_compile_features(jobs_core INTERFACE cxx_std_20)
target_compile_features(block_engine INTERFACE cxx_std_20)
# The libraries are static; the Python module and consumers' shared libraries link them.
set_target_properties(solver common_core random jobs_core block_engine PROPERTIES
                      POSITION_INDEPENDENT_CODE ON)

set(velmora_programs Velmora_Recovery)
foreach(program Velmora_Calibration Velmora_Simulate Velmora_Score Velmora_Convert)
  if(TARGET ${program})
    list(APPEND velmora_programs ${program})
  endif()
endforeach()
install(TARGETS ${velmora_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(velmora_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
install(TARGETS solver common_core random jobs_core block_engine EXPORT VelmoraTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Headers include each other by bare name, which resolves inside include/velmora/.
# Named one by one: each compiles on its own against the installed tree and
# declares only what the installed libraries define (or defines it inline).
# Left out: the command line and the HDF5 and MATLAB files (libraries that are
# not installed), the test recorders, the random unit's internals, the Bessel
# fit's coefficients and interval forms, the solver's build guard and its sweep
# loop (a template for the solver's own update rules), and the programs' side
# of the row engine.
set(velmora_solver_headers bessel_ratio cgamp cgamp_mean_removed cgb channel_batch cpr
    learn modulus pattern_view pseudo_observation scaled_norm solve_row step_control
    sweep_sink sweep_snapshot velmora)
set(velmora_common_headers checkpoint_file checkpoint_lock fit_warning layout_hint output_files
    pattern_check problem_digest problem_file random solver_settings report_file engine learn_names result_file settings signals start_rows text_input)
set(velmora_jobs_headers file_bridge row_engine sweep_lines work_memory velmora_package)
set(velmora_block_headers dense_pattern solve_rows_block)
foreach(unit solver common jobs block)
  list(TRANSFORM velmora_${unit}_headers PREPEND ${PROJECT_SOURCE_DIR}/${unit}/)
  list(TRANSFORM velmora_${unit}_headers APPEND .hpp)
endforeach()
install(FILES ${velmora_solver_headers} ${velmora_common_headers} ${velmora_jobs_headers}
              ${velmora_block_headers}
        DESTINATION ${velmora_include_dir})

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
# The single-threaded OpenBLAS sits outside the default library path.
set(velmora_pc_openblas "")
foreach(dir ${OPENBLAS_SERIAL_LIBRARY_DIRS})
  string(APPEND velmora_pc_openblas "-L${dir} ")
endforeach()
string(APPEND velmora_pc_openblas "-lopenblas")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora.pc.in ${PROJECT_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmora.pc DESTINATION ${velmora_pc_dir})

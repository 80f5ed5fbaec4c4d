# Installs the build into a fresh prefix, then configures, builds and runs the consumer
# project against it, out of tree.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DGENERATOR=... -DCXX=...
#         [-DFLAGS=...] -P check.cmake
foreach(name BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "check.cmake needs -D${name}=...")
  endif()
endforeach()

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Only what was installed is found: the prefix, never this tree.
set(ENV{PKG_CONFIG_PATH} "")
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
list(JOIN pc_dirs ":" pc_path)
set(ENV{PKG_CONFIG_PATH} "${pc_path}")
step(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
     -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
     -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
foreach(program consumer_cmake consumer_pkgconfig)
  step(${WORK_DIR}/build/${program})
  message(STATUS "${program}: ${output}")
endforeach()

step(${prefix}/bin/tolvex --version)
message(STATUS "installed command: ${output}")
# Formats other than OBJ go through the installed mesh reader (libexec/tolvex).
file(WRITE ${WORK_DIR}/tetrahedron.off "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n")
step(${prefix}/bin/tolvex -q ${WORK_DIR}/tetrahedron.off -o ${WORK_DIR}/tetrahedron_hulls.obj)
if(NOT EXISTS ${WORK_DIR}/tetrahedron_hulls.obj)
  message(FATAL_ERROR "the installed command wrote no hulls for an OFF file")
endif()
message(STATUS "installed command read an OFF file")
file(REMOVE_RECURSE ${WORK_DIR})

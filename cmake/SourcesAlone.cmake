# Every source compiles alone. A unity batch (Layers.cmake) hands a source
# whatever the sources before it included, and the precompiled header
# (Pch.cmake) whatever it holds, so a missing include builds with one batch
# size and fails with another. For each target built in batches or with a
# precompiled header this adds a shadow object library over the same sources
# with the same flags and usage requirements, one compiler run per source
# (syntax only: parsing and template instantiation, no code), and
# `zz_sources_alone` builds them all. The `sources_alone` test
# (tools/layers/sources_alone.py) builds those of the sources that recent
# changes reach: all of them cost about twice the whole build.
# Header self-compiles are tests/layers' zz_header_check.

# Every target of `dir` and the folders below it.
function(zz_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    zz_collect_targets(${subdir} sub)
    list(APPEND targets ${sub})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zz_add_sources_alone_check)
  zz_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(shadows)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$" OR
       target STREQUAL "zz_header_check")
      continue()
    endif()
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(pch ${target} PRECOMPILE_HEADERS)
    get_target_property(pch_from ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT unity AND NOT pch AND NOT pch_from)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(alone)
    foreach(source ${sources})
      if(NOT source MATCHES "\\.(cpp|cc|cxx|c)$" OR source MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${source})
        set(source ${source_dir}/${source})
      endif()
      # Generated sources (moc, configured files) are the build's own.
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} NORMALIZE generated)
      if(NOT generated)
        list(APPEND alone ${source})
      endif()
    endforeach()
    if(NOT alone)
      continue()
    endif()
    set(shadow zz_alone_${target})
    add_library(${shadow} OBJECT EXCLUDE_FROM_ALL ${alone})
    set_target_properties(${shadow} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF UNITY_BUILD OFF
                          C_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax_only.sh
                          CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax_only.sh)
    # The target's own flags with those its links hand it, as evaluated for
    # the target itself (the imported targets it links are its folder's
    # alone). Qt's headers insist on position-independent code.
    target_include_directories(${shadow} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${shadow} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_compile_options(${shadow} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS> -fPIC -fsyntax-only)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      get_target_property(binary_dir ${target} BINARY_DIR)
      target_include_directories(${shadow} PRIVATE ${binary_dir}/${target}_autogen/include)
    endif()
    # After the target itself, so that its moc output and generated headers exist.
    add_dependencies(${shadow} ${target})
    list(APPEND shadows ${shadow})
  endforeach()
  add_custom_target(zz_sources_alone)
  if(shadows)
    add_dependencies(zz_sources_alone ${shadows})
  endif()
endfunction()

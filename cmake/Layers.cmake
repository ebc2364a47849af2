# Unity builds: a target's sources compile in batches, one compiler run per
# batch, so the headers they share are parsed and their inline code built once
# per batch instead of once per source (about half the processor time of the
# libraries and suites). A file-local name (anonymous namespace or static) must
# therefore be unique in its target: a same-named type or variable fails the
# build, an overloaded function could take another source's calls, and the
# file_local_names test (scripts/file-local-clashes.py) lists both. A new .cpp
# in a folder joins its target's batches without edits (the globs).
# ZZ_UNITY=OFF compiles every source alone.
# One batch per target (ZZ_UNITY_BATCH 0) costs least in a clean build, and
# it is what every build makes unless its folder is configured otherwise:
# the README's commands and CI build the same tree. Under ccache, where an
# edited source recompiles its whole batch, a developer may configure a
# folder of their own with smaller batches (-DZZ_UNITY_BATCH=8); the
# sources_alone test (cmake/SourcesAlone.cmake) keeps every batch size
# building.
option(ZZ_UNITY "Compile each library's and suite's sources in batches" ON)
set(ZZ_UNITY_BATCH 0 CACHE STRING "Sources per unity batch (0: one batch per target)")
function(zz_unity target)
  if(ZZ_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZZ_UNITY_BATCH})
    # GCC takes every batched source for a header and warns of a test fixture
    # in an anonymous namespace that a TEST_F outside it derives from.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# One static library per layer folder; sources are the folder's own .cpp files.
function(zz_add_layer target)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT L_SOURCES)
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  zz_unity(${target})
  # The shared precompiled headers (cmake/Pch.cmake): the widget kind where
  # the layer links widgets, the Qt kind for the other Qt layers. The voip
  # libraries have no Qt, and a standard-library PCH measured no faster there.
  set(pch zz_pch_qt)
  foreach(dep ${L_DEPS} ${L_PRIVATE_DEPS})
    if(dep MATCHES "^Qt6::(Widgets|OpenGLWidgets|WebEngineWidgets)$" OR
       (dep MATCHES "^desktop_" AND NOT dep STREQUAL "desktop_viewhelpers"))
      set(pch zz_pch_qt_widgets)
    endif()
  endforeach()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(pch STREQUAL "zz_pch_qt_widgets" OR NOT folder MATCHES "^voip/")
    zz_use_pch(${target} ${pch})
    # Programs built on the layer take the same kind (zz_add_bench).
    set_target_properties(${target} PROPERTIES ZZ_PCH_KIND ${pch})
  endif()
endfunction()

# One GoogleTest executable per test folder (all *.cpp in it unless SOURCES is
# given), discovered by ctest. Tests run under a QCoreApplication (tests/support),
# or a QApplication on the offscreen platform with WIDGETS. LABELS label every
# test of the executable. The tests that SERIAL (a GoogleTest filter) matches
# run with no other test beside them: those whose outcome hangs on what a fixed
# wall-clock time gets done.
function(zz_add_test name)
  cmake_parse_arguments(T "WIDGETS" "SERIAL" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  zz_unity(${name})
  if(T_WIDGETS)
    target_link_libraries(${name} PRIVATE ${T_DEPS} zz_widget_test_support)
    zz_use_pch(${name} zz_pch_test_widgets)
  else()
    target_link_libraries(${name} PRIVATE ${T_DEPS} zz_test_support)
    zz_use_pch(${name} zz_pch_test)
  endif()
  if(T_SERIAL)
    zz_discover_tests(${name} FILTER "${T_SERIAL}" RUN_SERIAL LABELS ${T_LABELS})
    zz_discover_tests(${name} FILTER "-${T_SERIAL}" LABELS ${T_LABELS})
  else()
    zz_discover_tests(${name} LABELS ${T_LABELS})
  endif()
endfunction()

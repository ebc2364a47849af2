# How the tests are registered with ctest beyond zz_add_test (Layers.cmake).
#
# ZZ_TIME_SCALE (a positive number, 1 unless set; taken from the environment
# variable of that name at the first configure): every limit of the suite is
# multiplied by it on a slow machine. It scales the tests' ctest timeouts here
# and goes into every test's environment, where the tests scale their own
# waits by it (tests/support/TestSupport.h, tests/support/limits.py).
set(zz_time_scale_default 1)
if(DEFINED ENV{ZZ_TIME_SCALE} AND NOT "$ENV{ZZ_TIME_SCALE}" STREQUAL "")
  set(zz_time_scale_default $ENV{ZZ_TIME_SCALE})
endif()
set(ZZ_TIME_SCALE ${zz_time_scale_default} CACHE STRING "Factor on every limit of the tests (slow machines)")
if(NOT ZZ_TIME_SCALE MATCHES "^([0-9]+)(\\.([0-9]+))?$" OR ZZ_TIME_SCALE MATCHES "^0*(\\.0*)?$")
  message(FATAL_ERROR "ZZ_TIME_SCALE must be a positive number, not '${ZZ_TIME_SCALE}'")
endif()
# The factor in thousandths, for CMake's integer arithmetic.
string(REGEX MATCH "^([0-9]+)(\\.([0-9]*))?$" zz_match "${ZZ_TIME_SCALE}")
set(zz_fraction "${CMAKE_MATCH_3}000")
string(SUBSTRING "${zz_fraction}" 0 3 zz_fraction)
math(EXPR ZZ_TIME_SCALE_MILLI "${CMAKE_MATCH_1} * 1000 + 1${zz_fraction} - 1000")

# `seconds` times the factor, rounded up.
function(zz_scaled_seconds out seconds)
  math(EXPR scaled "(${seconds} * ${ZZ_TIME_SCALE_MILLI} + 999) / 1000")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# An entry that starts a real application, a client or a web engine (labelled
# end-to-end or webview) takes a slot of the machine's "app" resource unless
# it names its own groups: scripts/test.sh gives ctest as many slots as the
# machine carries, so no more of them run at once, whatever -j is. The
# test_resources check holds every entry to it.
function(zz_app_resource_groups out labels groups)
  if(NOT groups AND ("end-to-end" IN_LIST labels OR "webview" IN_LIST labels))
    set(groups app:1)
  endif()
  set(${out} ${groups} PARENT_SCOPE)
endfunction()

# set_tests_properties(TESTS... PROPERTIES NAME VALUE ...) with the timeout
# scaled and the factor added to the environment. Values may be lists.
set(zz_test_property_names LABELS ENVIRONMENT TIMEOUT COST SKIP_RETURN_CODE RUN_SERIAL RESOURCE_LOCK
    RESOURCE_GROUPS PROCESSORS DEPENDS WORKING_DIRECTORY FIXTURES_SETUP FIXTURES_CLEANUP FIXTURES_REQUIRED
    WILL_FAIL PASS_REGULAR_EXPRESSION FAIL_REGULAR_EXPRESSION)
function(zz_set_tests_properties)
  cmake_parse_arguments(P "" "" "PROPERTIES" ${ARGN})
  cmake_parse_arguments(V "" "" "${zz_test_property_names}" ${P_PROPERTIES})
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zz_set_tests_properties: unknown property in ${V_UNPARSED_ARGUMENTS}")
  endif()
  set(tests ${P_UNPARSED_ARGUMENTS})
  if(DEFINED V_TIMEOUT)
    zz_scaled_seconds(V_TIMEOUT ${V_TIMEOUT})
  endif()
  list(APPEND V_ENVIRONMENT "ZZ_TIME_SCALE=${ZZ_TIME_SCALE}")
  zz_app_resource_groups(V_RESOURCE_GROUPS "${V_LABELS}" "${V_RESOURCE_GROUPS}")
  if(NOT V_RESOURCE_GROUPS)
    unset(V_RESOURCE_GROUPS)
  endif()
  foreach(name ${zz_test_property_names})
    if(DEFINED V_${name})
      set_property(TEST ${tests} PROPERTY ${name} ${V_${name}})
    endif()
  endforeach()
endfunction()

# GoogleTest's cases of `target` as ctest entries, found when ctest starts
# (gtest_discover_tests), with the properties given: TIMEOUT (scaled),
# LABELS, ENVIRONMENT (ZZ_TIME_SCALE added), RESOURCE_GROUPS, RUN_SERIAL.
# The properties go on in a file of their own that ctest reads after the
# cases are found, as gtest_discover_tests keeps only the first item of a
# property that holds a list. FILTER: the cases (a GoogleTest filter); NAME:
# a prefix of the entries' names.
function(zz_discover_tests target)
  cmake_parse_arguments(D "RUN_SERIAL" "TIMEOUT;FILTER;NAME;RESOURCE_GROUPS" "LABELS;ENVIRONMENT" ${ARGN})
  get_property(count TARGET ${target} PROPERTY ZZ_DISCOVERIES)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY ZZ_DISCOVERIES ${count})
  set(list_name "${target}_cases_${count}")
  set(options)
  if(D_FILTER)
    list(APPEND options TEST_FILTER "${D_FILTER}")
  endif()
  if(D_NAME)
    list(APPEND options TEST_PREFIX "${D_NAME}.")
  endif()
  zz_scaled_seconds(discovery 120)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${discovery} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       NO_PRETTY_TYPES TEST_LIST ${list_name} ${options})
  list(APPEND D_ENVIRONMENT "ZZ_TIME_SCALE=${ZZ_TIME_SCALE}")
  set(properties "ENVIRONMENT [==[${D_ENVIRONMENT}]==]")
  if(D_LABELS)
    string(APPEND properties " LABELS [==[${D_LABELS}]==]")
  endif()
  if(D_TIMEOUT)
    zz_scaled_seconds(timeout ${D_TIMEOUT})
    string(APPEND properties " TIMEOUT ${timeout}")
  endif()
  zz_app_resource_groups(D_RESOURCE_GROUPS "${D_LABELS}" "${D_RESOURCE_GROUPS}")
  if(D_RESOURCE_GROUPS)
    string(APPEND properties " RESOURCE_GROUPS [==[${D_RESOURCE_GROUPS}]==]")
  endif()
  if(D_RUN_SERIAL)
    string(APPEND properties " RUN_SERIAL ON")
  endif()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${list_name}_properties.cmake")
  file(WRITE "${file}" "foreach(name IN LISTS ${list_name})\n"
                       "  set_tests_properties(\"\${name}\" PROPERTIES ${properties})\n"
                       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# The GoogleTest program of an end-to-end check of the windowed application
# (the application in the test process with its web engine, servers and
# peers): each case an entry of its own with its own TIMEOUT, so that a slow
# case fails alone and no entry adds up the others' minutes. Each takes one
# slot of the machine's "app" resource (scripts/test.sh gives ctest as many
# as the machine carries), so that no more of them run at once, whatever -j
# is. DISPLAY: each case on a virtual X display of its own, of SCREEN size
# (WxHxD) when given. FILTER: the cases (a GoogleTest filter); NAME: the
# entries' prefix (default the program's name).
function(zz_add_app_check target)
  cmake_parse_arguments(C "DISPLAY" "SCREEN;TIMEOUT;FILTER;NAME" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT C_NAME)
    set(C_NAME ${target})
  endif()
  if(NOT C_TIMEOUT)
    set(C_TIMEOUT 300)
  endif()
  set(environment ${C_ENVIRONMENT} "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox" "QTWEBENGINE_DISABLE_SANDBOX=1")
  set(labels slow webview end-to-end ${C_LABELS})
  if(C_DISPLAY)
    # Listing the cases runs the program too, so it goes through the same script.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${ZZ_VIRTUAL_DISPLAY})
    list(APPEND environment "ZZ_TEST_QPA=xcb")
    list(APPEND labels display)
    if(C_SCREEN)
      list(APPEND environment "ZZ_VIRTUAL_SCREEN=${C_SCREEN}")
    endif()
  endif()
  set(filter)
  if(C_FILTER)
    set(filter FILTER ${C_FILTER})
  endif()
  zz_discover_tests(${target} NAME ${C_NAME} ${filter} TIMEOUT ${C_TIMEOUT} RESOURCE_GROUPS app:1
                    LABELS ${labels} ENVIRONMENT ${environment})
endfunction()

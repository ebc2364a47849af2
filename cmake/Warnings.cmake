# Every compile runs through keep_diagnostics.sh first, before ccache or a
# launcher given on the command line (cmake/Toolchain.cmake): it keeps the
# compiler's output beside each object, where the compiler_warnings test
# (tools/warnings/check_warnings.py) finds the warnings of the whole build. The
# build itself never fails on a warning, so that the README's first command
# builds for a user whose compiler warns on something new; the test command
# (scripts/test.sh, CI) fails in that test. The sources_alone shadows keep
# their own launcher (cmake/syntax_only.sh).
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/keep_diagnostics.sh ${CMAKE_${lang}_COMPILER_LAUNCHER})
endforeach()

# One target per family of the own protocol's readers; run with a corpus
# folder as docs/fuzzing.md shows.
foreach(family contactlist messages calls catalogue)
  zz_add_fuzz(imclient_${family}_fuzz
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imclient_readers_fuzz.cpp DEPS zz_fuzz_imclient_support)
  string(TOUPPER ${family} family_upper)
  target_compile_definitions(imclient_${family}_fuzz PRIVATE READER_FAMILY_${family_upper})
endforeach()

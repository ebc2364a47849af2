# The RTF reader on arbitrary bytes, and the writer on whatever it reads.
zz_add_fuzz(rtf_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtf_reader.cpp DEPS platform_rtf
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/rtf_corpus)

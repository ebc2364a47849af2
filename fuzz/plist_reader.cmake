# The property-list readers (binary, XML, keyed archives) on arbitrary bytes.
zz_add_fuzz(plist_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/plist_reader.cpp DEPS platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/plist)

# Binary property-list codec against libplist on a ~10 MB file of contacts.
pkg_check_modules(LIBPLIST IMPORTED_TARGET libplist-2.0)
if(LIBPLIST_FOUND)
  zz_add_bench(plist_codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/plist_codec.cpp DEPS platform PkgConfig::LIBPLIST)
else()
  message(STATUS "libplist-2.0 not found: plist_codec benchmark skipped")
endif()

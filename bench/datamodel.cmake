# An account's contact list of 10,000 contacts: built from its stored form and saved back.
zz_add_bench(datamodel_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/datamodel_bench.cpp DEPS datamodel)

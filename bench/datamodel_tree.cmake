# The merged contact list and the contact-list tree of 10,000 contacts in 5 accounts.
zz_add_bench(datamodel_tree_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/datamodel_tree_bench.cpp DEPS datamodel_gui)

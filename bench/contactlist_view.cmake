# The contact-list view over 10,000 contacts in 5 accounts: filtering and painting.
zz_add_bench(contactlist_view_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/contactlist_view_bench.cpp
             DEPS desktop_viewcontrollers)

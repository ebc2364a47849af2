# Profile and search replies of both services to the contact windows' texts,
# through the clients of fresh accounts.
zz_add_fuzz(contact_rows_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/contact_rows.cpp
            DEPS oscarclient desktop_profile_rows zz_fuzz_imclient_support)

# The own protocol's framing and connection-level handling, and the IMC wire values.
zz_add_fuzz(imclient_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imclient_fuzz.cpp DEPS zz_fuzz_imclient_support)

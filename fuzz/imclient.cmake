zz_add_fuzz(imclient_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imclient_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/ImClient/ConnectionTestSupport.cpp
  DEPS imclient)

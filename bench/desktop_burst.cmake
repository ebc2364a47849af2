# A burst of incoming messages through the running application: notices sent,
# the longest hold of the event loop, keep-alive gaps (dbusmock and the
# own-protocol test server, as the window tests use them).
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus Test)
# The bus and the server are the window suite's libraries where the tests are built.
if(TARGET zz_private_bus AND TARGET zz_vesk_server)
  set(burst_sources)
  set(burst_support zz_private_bus zz_vesk_server)
else()
  set(burst_sources ${CMAKE_SOURCE_DIR}/tests/Classes/Desktop/WindowControllers/PrivateBus.cpp
                    ${CMAKE_SOURCE_DIR}/tests/ImClient/VeskServer.cpp
                    ${CMAKE_SOURCE_DIR}/tests/support/TestPeer.cpp
                    ${CMAKE_SOURCE_DIR}/tests/support/TestSupport.cpp)
  set(burst_support)
endif()
zz_add_bench(desktop_burst_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_burst_bench.cpp ${burst_sources}
  DEPS desktop_windowcontrollers desktop_chatmessages ${burst_support} Qt6::DBus Qt6::Test)
target_include_directories(desktop_burst_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests
                           ${CMAKE_SOURCE_DIR}/tests/Classes/Desktop/WindowControllers)
target_compile_definitions(desktop_burst_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources"
                           ZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")

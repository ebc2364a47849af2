# A burst of incoming messages through the running application: notices sent,
# the longest hold of the event loop, keep-alive gaps (dbusmock and the
# own-protocol test server, as the window tests use them).
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus Test)
zz_add_bench(desktop_burst_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_burst_bench.cpp
          ${CMAKE_SOURCE_DIR}/tests/Classes/Desktop/WindowControllers/PrivateBus.cpp
          ${CMAKE_SOURCE_DIR}/tests/ImClient/VeskServer.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TestPeer.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TestSupport.cpp
  DEPS desktop_windowcontrollers desktop_chatmessages Qt6::DBus Qt6::Test)
target_include_directories(desktop_burst_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests
                           ${CMAKE_SOURCE_DIR}/tests/Classes/Desktop/WindowControllers)
target_compile_definitions(desktop_burst_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources"
                           ZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")

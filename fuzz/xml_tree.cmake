# Server alerts and conference lists arrive as XML from the network.
zz_add_fuzz(fuzz_xml_tree SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_tree.cpp DEPS datamodel)

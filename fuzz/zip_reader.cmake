# Zip reader: archives from memory through a QBuffer.
ryx_fuzz_target(NAME fuzz_zip_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_zip_reader.cpp LIBS ryx_client_common)

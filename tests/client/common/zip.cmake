# Zip writer and reader, checked against Python's zipfile/zlib and Info-ZIP; file download
# against nginx and a Python server on 127.0.0.1.
# Debian's interpreter: the one scripts/setup installs, and quick to start.
find_program(RYX_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT RYX_PYTHON3)
  find_program(RYX_PYTHON3 python3 REQUIRED)
endif()
foreach(t test_ryx_zip_writer test_ryx_zip_reader test_ryx_zip_extract test_ryx_download)
  ryx_add_test(NAME ${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LIBS ryx_client_common)
  # The program itself, for the tests it runs again in a mount namespace of their own
  # (under the emulator, its wrapper).
  target_compile_definitions(${t} PRIVATE RYX_ZIP_TOOL="${CMAKE_CURRENT_LIST_DIR}/zip_tool.py"
                                          RYX_PYTHON3="${RYX_PYTHON3}" RYX_TEST_PROGRAM="$<TARGET_FILE:${t}>")
endforeach()
# Qt's HTTP thread held back at its redirect race (the program interposes two Qt calls), and
# the redirect server.
target_sources(test_ryx_download PRIVATE ${CMAKE_CURRENT_LIST_DIR}/http_delegate_hold.cpp)
target_link_libraries(test_ryx_download PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(test_ryx_download PRIVATE
                           RYX_DOWNLOAD_SERVER="${CMAKE_CURRENT_LIST_DIR}/download_server.py")

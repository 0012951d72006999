# Emulated on armhf, the SPHINCS+ and qTESLA p-III files take one to two minutes each.
ryx_add_test(NAME test_ryx_kat_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_kat_files.cpp
             LIBS ryx_kyber ryx_newhope ryx_sphincsplus ryx_dilithium ryx_picnic ryx_qtesla ryx_falcon ryx_test_kat
                  OpenSSL::Crypto TIMEOUT 300)

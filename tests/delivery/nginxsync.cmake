# kestrova-sync against Debian's nginx over HTTPS and HTTP/2 with a CA made at test time,
# serving publications kestrova-publish makes: the happy paths and a table of faults
# (nginx_sync_test.py). Needs nginx and openssl (tools/setup-debian.sh); skipped without.
if(NOT KESTROVA_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND TARGET kestrova-sync AND TARGET kestrova-publish)
    add_test(NAME nginx_sync_test
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/nginx_sync_test.py
            --sync $<TARGET_FILE:kestrova-sync> --publish $<TARGET_FILE:kestrova-publish>)
    set_tests_properties(nginx_sync_test PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()

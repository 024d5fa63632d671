# kestrova-sync against Debian's nginx over HTTPS and HTTP/2 with a CA made at test time,
# serving publications kestrova-publish makes: the happy paths and a table of faults
# (nginx_sync_test.py). Needs nginx and openssl (tools/setup-debian.sh); skipped without.
if(NOT KESTROVA_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND TARGET kestrova-sync AND TARGET kestrova-publish)
    add_test(NAME nginx_sync_test
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/nginx_sync_test.py
            --sync $<TARGET_FILE:kestrova-sync> --publish $<TARGET_FILE:kestrova-publish>)
    set_tests_properties(nginx_sync_test PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()

# The real viewer on the content link kestrova-sync keeps, fed by nginx: versions switched on
# screen and faults that leave the last good one there (viewer_sync_test.py). Reads the screen
# of an Xvfb of its own with fbsample; one viewer at a time, as the other viewer tests.
if(NOT KESTROVA_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND TARGET kestrova-sync AND TARGET kestrova-publish
   AND TARGET kestrova-viewer AND TARGET kestrova-predicate AND TARGET fbsample)
    add_test(NAME viewer_sync_test
        COMMAND ${PROJECT_SOURCE_DIR}/tests/with-private-journal.sh ${CMAKE_CURRENT_LIST_DIR}/viewer_sync_test.py
            --viewer $<TARGET_FILE:kestrova-viewer> --sync $<TARGET_FILE:kestrova-sync>
            --publish $<TARGET_FILE:kestrova-publish> --predicate $<TARGET_FILE:kestrova-predicate>
            --fbsample $<TARGET_FILE:fbsample>)
    set_tests_properties(viewer_sync_test PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()

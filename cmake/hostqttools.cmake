# The host's Qt code generators for a cross build: Qt's CMake packages define each tool's
# target only where it does not exist yet, so these are the ones the build runs.
foreach(tool IN ITEMS qmake moc rcc uic qdbusxml2cpp qdbuscpp2xml qmlcachegen qmlimportscanner)
    if(NOT TARGET Qt5::${tool})
        if(NOT EXISTS /usr/lib/qt5/bin/${tool})
            message(FATAL_ERROR "The host's Qt tool /usr/lib/qt5/bin/${tool} is missing")
        endif()
        add_executable(Qt5::${tool} IMPORTED GLOBAL)
        set_target_properties(Qt5::${tool} PROPERTIES IMPORTED_LOCATION /usr/lib/qt5/bin/${tool})
    endif()
endforeach()

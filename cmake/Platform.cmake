# Platform code sits behind one header, with one body for each platform:
#   brindock_platform_sources(<target> <name>...)
# adds <name>_win.cpp when building for Windows and <name>_unix.cpp otherwise, from the folder of
# the calling CMakeLists.txt.
function(brindock_platform_sources target)
    if(WIN32)
        set(suffix _win.cpp)
    else()
        set(suffix _unix.cpp)
    endif()
    foreach(name IN LISTS ARGN)
        target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}${suffix})
    endforeach()
endfunction()

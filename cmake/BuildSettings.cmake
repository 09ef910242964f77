# brindock_build_settings: the one set of compile settings that every target of the project links
# (the program, its libraries, the tests, tools and benchmarks). CI builds with BRINDOCK_WERROR=ON, which
# makes every warning an error.
add_library(brindock_build_settings INTERFACE)

if(MSVC)
    target_compile_options(brindock_build_settings INTERFACE /W4 $<$<BOOL:${BRINDOCK_WERROR}>:/WX>)
else()
    target_compile_options(brindock_build_settings INTERFACE
        -Wall -Wextra -Wpedantic
        -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
        $<$<BOOL:${BRINDOCK_WERROR}>:-Werror>)
endif()

# Qt's strictness: no implicit conversion between QString and 8-bit strings (every such conversion
# names its encoding), no narrowing in the arguments of a connection, and none of the API that Qt
# deprecated up to 6.4 (QT_DISABLE_DEPRECATED_BEFORE is Qt 6.4's name, ..._UP_TO the later one).
# Test programs and benchmarks (target property BRINDOCK_TEST_CODE) write their expected texts as
# plain literals: for them QT_RESTRICTED_CAST_FROM_ASCII lets a string literal (UTF-8) become a QString
# and still refuses a char pointer or a QByteArray.
set(brindock_test_code $<BOOL:$<TARGET_PROPERTY:BRINDOCK_TEST_CODE>>)
target_compile_definitions(brindock_build_settings INTERFACE
    $<IF:${brindock_test_code},QT_RESTRICTED_CAST_FROM_ASCII,QT_NO_CAST_FROM_ASCII>
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_DISABLE_DEPRECATED_BEFORE=0x060400
    QT_DISABLE_DEPRECATED_UP_TO=0x060400)

# brindock_test_code(<target>...): marks test programs and benchmarks (see above).
function(brindock_test_code)
    set_target_properties(${ARGN} PROPERTIES BRINDOCK_TEST_CODE ON)
endfunction()

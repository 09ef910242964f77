# Every target of the project compiles with the same warnings; CI turns them into errors.
function(brindock_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${BRINDOCK_WERROR}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${BRINDOCK_WERROR}>:-Werror>)
    endif()
endfunction()

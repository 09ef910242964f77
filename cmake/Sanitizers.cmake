# BRINDOCK_SANITIZE=ON builds every target of the project with AddressSanitizer (with LeakSanitizer)
# and UndefinedBehaviorSanitizer; undefined behaviour ends the program as a memory fault does.
option(BRINDOCK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BRINDOCK_SANITIZE)
    if(MSVC)
        message(FATAL_ERROR "BRINDOCK_SANITIZE needs gcc or clang")
    endif()
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # For the few tests whose figures mean nothing in such a build (resident memory counts the
    # sanitizer's shadow memory and its quarantine of freed blocks).
    add_compile_definitions(BRINDOCK_SANITIZE)
endif()

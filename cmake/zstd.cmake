# libzstd, the product's one third-party library (deltas), as two link targets:
#   zstd_decoder  only the decoder: the core, so Update.exe
#   zstd_full     decoder and compressor: patchkit's delta maker and the tests
# Linux: Debian's libzstd-dev (one library serves both). Windows: static libraries that
# scripts/zstd-mingw (run by scripts/setup) cross-builds from Debian's source package into the
# cache, a decoder-only one and a full one for each MinGW-w64 target.
if(WIN32)
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(UPDATE_CACHE_HOME "$ENV{XDG_CACHE_HOME}")
    else()
        set(UPDATE_CACHE_HOME "$ENV{HOME}/.cache")
    endif()
    set(UPDATE_ZSTD_MINGW_DIR "${UPDATE_CACHE_HOME}/update-exe/zstd-mingw/${UPDATE_MINGW_TRIPLET}"
        CACHE PATH "libzstd cross-built for this MinGW-w64 target: include/, decoder/libzstd.a, full/libzstd.a")
    foreach(variant decoder full)
        set(library "${UPDATE_ZSTD_MINGW_DIR}/${variant}/libzstd.a")
        if(NOT EXISTS "${library}" OR NOT EXISTS "${UPDATE_ZSTD_MINGW_DIR}/include/zstd.h")
            message(FATAL_ERROR "libzstd for ${UPDATE_MINGW_TRIPLET} (${variant}) is missing: "
                "${library}. Run bash scripts/setup, which builds it from Debian's source package.")
        endif()
        add_library(zstd_${variant} STATIC IMPORTED)
        set_target_properties(zstd_${variant} PROPERTIES IMPORTED_LOCATION "${library}"
            INTERFACE_INCLUDE_DIRECTORIES "${UPDATE_ZSTD_MINGW_DIR}/include")
    endforeach()
else()
    find_path(UPDATE_ZSTD_INCLUDE_DIR zstd.h)
    find_library(UPDATE_ZSTD_LIBRARY zstd)
    if(NOT UPDATE_ZSTD_INCLUDE_DIR OR NOT UPDATE_ZSTD_LIBRARY)
        message(FATAL_ERROR "libzstd is missing: install Debian's libzstd-dev (bash scripts/setup does).")
    endif()
    foreach(variant decoder full)
        add_library(zstd_${variant} UNKNOWN IMPORTED)
        set_target_properties(zstd_${variant} PROPERTIES IMPORTED_LOCATION "${UPDATE_ZSTD_LIBRARY}"
            INTERFACE_INCLUDE_DIRECTORIES "${UPDATE_ZSTD_INCLUDE_DIR}")
    endforeach()
endif()

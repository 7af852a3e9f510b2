# Update.exe carries libzstd's decoder and none of its compressor: no symbol of the compressor
# (ZSTD_compress*, ZSTD_createCCtx, ZSTD_CCtx_*) is defined in the built, unstripped program.
#   cmake -DNM=... -DPROGRAM=... -P zstd_decoder_only.cmake
execute_process(COMMAND ${NM} --defined-only ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]* _?(ZSTD_compress[A-Za-z0-9_]*|ZSTD_createCCtx|ZSTD_CCtx_[A-Za-z0-9_]*)\n" found "${symbols}")
if(found)
    message(FATAL_ERROR "${PROGRAM} holds libzstd's compressor:\n${found}")
endif()

# Writes the host library texts into one C++ source, each as a raw string literal under its symbol.
# Called with -DOUTPUT=<file.cpp> -DINPUTS=<file=symbol|file=symbol|...>.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(body "")
foreach(input IN LISTS inputs)
    string(REPLACE "=" ";" pair "${input}")
    list(GET pair 0 file)
    list(GET pair 1 symbol)
    file(READ "${file}" content)
    if(content MATCHES "\\)tlhost\"")
        message(FATAL_ERROR "${file} contains the raw string delimiter")
    endif()
    string(APPEND body "extern const char ${symbol}[];\nconst char ${symbol}[] = R\"tlhost(${content})tlhost\";\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
    "// Generated from the host texts in exchange/ by the build; do not edit.\n"
    "namespace tl::exchange {\n${body}} // namespace tl::exchange\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

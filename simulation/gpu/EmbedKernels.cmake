# Writes the kernel files, in the order given, into one C++ source as a raw string literal.
# Called with -DOUTPUT=<file.cpp> -DINPUTS=<a.cl|b.cl|...>.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(text "")
foreach(input IN LISTS inputs)
    file(READ "${input}" content)
    get_filename_component(name "${input}" NAME)
    string(APPEND text "// ---- ${name}\n${content}\n")
endforeach()
if(text MATCHES "\\)tlcl\"")
    message(FATAL_ERROR "kernel text contains the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
    "// Generated from simulation/gpu/kernels by the build; do not edit.\n"
    "namespace tl::simulation {\n"
    "extern const char cSolverKernelText[];\n"
    "const char cSolverKernelText[] = R\"tlcl(${text})tlcl\";\n"
    "} // namespace tl::simulation\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# Writes the PEM bundle INPUT as a byte array into the C++ source OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Break the array into lines so the generated file stays readable to tools.
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated at build time from ${INPUT}; do not edit.
#include \"platform/ca_bundle.h\"

namespace zorv::platform {

namespace {
constexpr char bundle[${byte_count}] = {
${bytes}
};
}

std::span<char const> embedded_ca_bundle()
{
    return { bundle, sizeof bundle };
}

}
")
